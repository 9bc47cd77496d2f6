#pragma once

#include <QString>
#include <QStringList>

namespace zlt {

inline const QString kDefaultPort = QStringLiteral("/dev/ttyUSB0");

// What the command line asks for.
struct Options {
    enum class Bus { DefaultPort, Port, Simulate, Library };
    Bus bus = Bus::DefaultPort;
    QString port = kDefaultPort;
    int baud = 9600;
    QString busFile;      // --simulate FILE; empty for the built-in bus
    QString libraryPath;  // --driver PATH
    bool demo = false;
    bool help = false;
    bool version = false;
    QString error;        // one line; set when the command line is wrong
};

// Parses the arguments after the program name.
Options parseCommandLine(const QStringList &arguments);

QString usageText();

} // namespace zlt
