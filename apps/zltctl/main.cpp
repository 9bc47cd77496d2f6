// zltctl: the ZLT bus from the command line, for scripts and headless benches.

#include "CtlCommands.h"
#include "CtlOutput.h"

#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    zlt::ctl::installStopSignals();
    zlt::ctl::StandardOutput out;
    QTextStream err(stderr);
    int code = zlt::ctl::runProgram(arguments, out.stream(), err);
    QString error;
    if (!out.close(error) && code == zlt::ctl::ExitOk) {
        err << "zltctl: " << error << Qt::endl;
        code = zlt::ctl::ExitFailure;
    }
    return code;
}
