/*
 * Tests for the command-line parser and for splitting a multi-port command line. parseCommandLine
 * turns an argument list into an Options value holding the bus choice, port, baud rate, simulation
 * file, demo, help, version, workspace, read-only and no-restore settings, plus an error text when
 * the arguments are refused. usageText builds the help text, and splitByPort cuts one argument
 * list into one list per --port. ZLT_PORT is unset before the tests run; only
 * portFromTheEnvironment sets it, and it unsets it again before its checks.
 */
#include "cli/CommandLine.h"

#include <QTest>

using namespace zlt;

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void help();
    void portFromTheEnvironment();
    void workspace();
    void splitByPort_data();
    void splitByPort();
};

// The enum is registered with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Options::Bus)

void TestCommandLine::initTestCase()
{
    // Several parse rows expect the port "auto", which an inherited ZLT_PORT would change.
    qunsetenv("ZLT_PORT");
}

void TestCommandLine::parses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Options::Bus>("bus");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("demo");
    // With no options, the bus is DefaultPort, the port is "auto" and the baud rate is 9600.
    QTest::newRow("no option: the search") << QStringList{} << Options::Bus::DefaultPort << "auto" << 9600 << "" << false;
    QTest::newRow("built-in simulation") << QStringList{"--simulate"} << Options::Bus::Simulate << "/dev/ttyUSB0" << 9600 << "" << false;
    // A word right after --simulate is taken as its file; the port field keeps "/dev/ttyUSB0".
    QTest::newRow("simulation from file") << QStringList{"--simulate", "bus.txt"} << Options::Bus::Simulate << "/dev/ttyUSB0" << 9600 << "bus.txt" << false;
    QTest::newRow("port and baud") << QStringList{"--port", "/dev/pts/4", "--baud", "115200"} << Options::Bus::Port << "/dev/pts/4" << 115200 << "" << false;
    QTest::newRow("baud on default port") << QStringList{"--baud", "19200"} << Options::Bus::DefaultPort << "auto" << 19200 << "" << false;
    QTest::newRow("demo") << QStringList{"--demo"} << Options::Bus::DefaultPort << "auto" << 9600 << "" << true;
    // Values may also be joined to their option with '='.
    QTest::newRow("joined values") << QStringList{"--port=/dev/pts/4", "--baud=115200"} << Options::Bus::Port << "/dev/pts/4" << 115200 << "" << false;
    QTest::newRow("simulation file joined") << QStringList{"--simulate=bus.txt"} << Options::Bus::Simulate << "/dev/ttyUSB0" << 9600 << "bus.txt" << false;
    // A single dash is accepted like a double one.
    QTest::newRow("single dash") << QStringList{"-simulate", "bus.txt"} << Options::Bus::Simulate << "/dev/ttyUSB0" << 9600 << "bus.txt" << false;
}

void TestCommandLine::parses()
{
    QFETCH(QStringList, args);
    const Options o = parseCommandLine(args);
    QCOMPARE(o.error, QString());
    // QTEST compares each Options field with the data column of the given name.
    QTEST(o.bus, "bus");
    QTEST(o.port, "port");
    QTEST(o.baud, "baud");
    QTEST(o.busFile, "file");
    QTEST(o.demo, "demo");
}

void TestCommandLine::refuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown option") << QStringList{"--fast"} << "unknown option '--fast' (try --help)";
    QTest::newRow("port without path") << QStringList{"--port"} << "option --port needs a device path";
    // Only the five listed rates are accepted.
    QTest::newRow("bad baud") << QStringList{"--baud", "14400"} << "invalid baud rate '14400' (use 9600, 19200, 38400, 57600 or 115200)";
    QTest::newRow("two buses") << QStringList{"--simulate", "--port", "/dev/ttyS0"} << "choose one of --simulate, --port and --driver";
    QTest::newRow("two simulations") << QStringList{"--simulate", "--simulate"} << "choose one of --simulate, --port and --driver";
    // A word that starts with a dash is not taken as the port's path.
    QTest::newRow("port followed by an option") << QStringList{"--port", "--demo"} << "option --port needs a device path";
    QTest::newRow("driver without path") << QStringList{"--driver"} << "option --driver needs the path of a driver library";
    QTest::newRow("short unknown option") << QStringList{"-x"} << "unknown option '-x' (try --help)";
    QTest::newRow("joined unknown option") << QStringList{"--colour=red"} << "unknown option '--colour' (try --help)";
    QTest::newRow("a word, not an option") << QStringList{"bus.txt"} << "unexpected argument 'bus.txt' (try --help)";
    // A bare word is refused unless it directly follows --simulate.
    QTest::newRow("file after another option") << QStringList{"--demo", "bus.txt"} << "unexpected argument 'bus.txt' (try --help)";
    QTest::newRow("demo with a bus") << QStringList{"--demo", "--simulate"} << "--demo runs without a bus; it cannot be combined with --simulate, --port or --driver";
    QTest::newRow("baud with simulation") << QStringList{"--simulate", "--baud", "9600"} << "--baud applies to a serial port only";
    // --read-only is refused without --workspace, and --workspace is refused without a non-empty
    // file name, joined or not.
    QTest::newRow("read-only alone") << QStringList{"--read-only"} << "--read-only goes with --workspace FILE";
    QTest::newRow("workspace without file") << QStringList{"--workspace"} << "option --workspace needs a workspace file";
    QTest::newRow("workspace with empty name") << QStringList{"--workspace="} << "option --workspace needs a workspace file";
    // One row is added per bus option, each placed after --workspace; addRow names the row by the
    // option's first word, and every row expects the same message.
    for (const QStringList &bus : {QStringList{"--port", "/dev/ttyS0"}, QStringList{"--simulate"}, QStringList{"--demo"},
                                   QStringList{"--baud", "19200"}, QStringList{"--driver", "lib.so"}})
        QTest::addRow("workspace with %s", qPrintable(bus.first()))
            << QStringList{"--workspace", "bench.json"} + bus
            << "--workspace opens the lines it names; it cannot be combined with --simulate, --port, --driver, --baud "
               "or --demo";
}

void TestCommandLine::refuses()
{
    QFETCH(QStringList, args);
    QTEST(parseCommandLine(args).error, "error");
}

// --help is made from the option table: every option is in it, with its value.
void TestCommandLine::help()
{
    Options o = parseCommandLine({QStringLiteral("--help")});
    QVERIFY(o.help);
    QCOMPARE(o.error, QString());
    // -h is accepted like --help, and --version sets its own flag.
    QVERIFY(parseCommandLine({QStringLiteral("-h")}).help);
    QVERIFY(parseCommandLine({QStringLiteral("--version")}).version);
    const QString text = usageText();
    QVERIFY2(text.startsWith(QLatin1String("Usage: zlt-explorer [OPTION]\n")), qPrintable(text));
    // Each option appears with its value placeholder, together with the "auto" port and the
    // ZLT_PORT_SEARCH variable.
    for (const char *option : {"--port <DEVICE>", "--baud <N>", "--simulate", "--driver <PATH>", "--demo", "-h, --help",
                               "--version", "--no-restore", "auto", "ZLT_PORT_SEARCH"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
}

// Without --port, ZLT_PORT names the port; --port wins over it.
void TestCommandLine::portFromTheEnvironment()
{
    // All three parses run before the variable is unset, so that a failing comparison, which
    // returns early, cannot leave ZLT_PORT set for later tests.
    qputenv("ZLT_PORT", "/dev/pts/9");
    const Options fromEnvironment = parseCommandLine({});
    const Options named = parseCommandLine({QStringLiteral("--port"), QStringLiteral("/dev/pts/4")});
    const Options restoreNot = parseCommandLine({QStringLiteral("--no-restore")});
    qunsetenv("ZLT_PORT");
    QCOMPARE(fromEnvironment.port, QStringLiteral("/dev/pts/9"));
    QCOMPARE(named.port, QStringLiteral("/dev/pts/4"));
    QVERIFY(restoreNot.noRestore);
    QVERIFY(!fromEnvironment.noRestore);
    // --no-restore does not stop the port from being read from the environment.
    QCOMPARE(restoreNot.port, QStringLiteral("/dev/pts/9"));
}


// --workspace FILE, alone or with --read-only; neither is set without it.
void TestCommandLine::workspace()
{
    const Options plain = parseCommandLine({});
    QCOMPARE(plain.workspace, QString());
    QVERIFY(!plain.readOnly);
    // The joined form is accepted and can go with --no-restore; read-only stays off.
    const Options opened = parseCommandLine({QStringLiteral("--workspace=bench.json"), QStringLiteral("--no-restore")});
    QCOMPARE(opened.error, QString());
    QCOMPARE(opened.workspace, QStringLiteral("bench.json"));
    QVERIFY(!opened.readOnly);
    // --read-only may come before --workspace.
    const Options readOnly = parseCommandLine({QStringLiteral("--read-only"), QStringLiteral("--workspace"),
                                               QStringLiteral("bench.json")});
    QCOMPARE(readOnly.error, QString());
    QCOMPARE(readOnly.workspace, QStringLiteral("bench.json"));
    QVERIFY(readOnly.readOnly);
    const QString text = usageText();
    QVERIFY2(text.contains(QLatin1String("--workspace <FILE>")) && text.contains(QLatin1String("--read-only")),
             qPrintable(text));
}

void TestCommandLine::splitByPort_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<QStringList>>("lines");
    // Everything from the first command word on is copied unchanged into each line, so this
    // "--port x" never starts a line of its own.
    const QStringList watch{"watch", "3", "--port", "x"};  // the command's own words are left alone
    QTest::newRow("one port") << (QStringList{"--port", "/dev/a", "--baud", "19200"} + watch)
                              << QList<QStringList>{QStringList{"--port", "/dev/a", "--baud", "19200"} + watch};
    QTest::newRow("no port") << watch << QList<QStringList>{watch};
    QTest::newRow("a rate each, other options kept")
        << (QStringList{"--json", "--port", "/dev/a", "--baud", "19200", "--port=/dev/b", "--baud=38400"} + watch)
        << QList<QStringList>{QStringList{"--json", "--port", "/dev/a", "--baud", "19200"} + watch,
                              QStringList{"--json", "--port=/dev/b", "--baud=38400"} + watch};
    QTest::newRow("a rate before the ports serves those without")
        << (QStringList{"--baud", "57600", "--port", "/dev/a", "-port", "/dev/b", "--baud", "9600", "--port",
                        "tcp://h:1"} + watch)
        << QList<QStringList>{QStringList{"--port", "/dev/a", "--baud", "57600"} + watch,
                              QStringList{"-port", "/dev/b", "--baud", "9600"} + watch,
                              QStringList{"--port", "tcp://h:1", "--baud", "57600"} + watch};
    // A --port followed by another option has no path, so the list is returned whole as a single
    // line.
    QTest::newRow("a port without its path is left whole")
        << QStringList{"--port", "/dev/a", "--port", "--port", "/dev/b", "scan"}
        << QList<QStringList>{{"--port", "/dev/a", "--port", "--port", "/dev/b", "scan"}};
    // Options other than --port and --baud, with their values, are copied into every line.
    QTest::newRow("simulation file kept with its option")
        << QStringList{"--simulate", "bus.txt", "--port", "/dev/a", "--port", "/dev/b", "scan"}
        << QList<QStringList>{{"--simulate", "bus.txt", "--port", "/dev/a", "scan"},
                              {"--simulate", "bus.txt", "--port", "/dev/b", "scan"}};
}

// One command line per --port, each with its own rate and everything else.
void TestCommandLine::splitByPort()
{
    QFETCH(QStringList, args);
    QFETCH(QList<QStringList>, lines);
    // The predicate marks where the command's own words begin; from there the arguments are no
    // longer split.
    const auto commandWord = [](const QString &word) { return word == QLatin1String("watch") || word == QLatin1String("scan"); };
    const std::vector<QStringList> split = zlt::splitByPort(args, busOptions(), commandWord);
    // The vector is copied into a QList so it can be compared with the data column.
    QCOMPARE(QList<QStringList>(split.begin(), split.end()), lines);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
