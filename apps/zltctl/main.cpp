// zltctl: the ZLT bus from the command line, for scripts and headless benches.

#include "CtlCommands.h"

#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    zlt::ctl::installStopSignals();
    QTextStream out(stdout);
    QTextStream err(stderr);
    return zlt::ctl::runProgram(arguments, out, err);
}
