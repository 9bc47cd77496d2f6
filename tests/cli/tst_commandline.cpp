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
};

Q_DECLARE_METATYPE(Options::Bus)

void TestCommandLine::initTestCase()
{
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
    QTest::newRow("no option: the search") << QStringList{} << Options::Bus::DefaultPort << "auto" << 9600 << "" << false;
    QTest::newRow("built-in simulation") << QStringList{"--simulate"} << Options::Bus::Simulate << "/dev/ttyUSB0" << 9600 << "" << false;
    QTest::newRow("simulation from file") << QStringList{"--simulate", "bus.txt"} << Options::Bus::Simulate << "/dev/ttyUSB0" << 9600 << "bus.txt" << false;
    QTest::newRow("port and baud") << QStringList{"--port", "/dev/pts/4", "--baud", "115200"} << Options::Bus::Port << "/dev/pts/4" << 115200 << "" << false;
    QTest::newRow("baud on default port") << QStringList{"--baud", "19200"} << Options::Bus::DefaultPort << "auto" << 19200 << "" << false;
    QTest::newRow("demo") << QStringList{"--demo"} << Options::Bus::DefaultPort << "auto" << 9600 << "" << true;
    QTest::newRow("joined values") << QStringList{"--port=/dev/pts/4", "--baud=115200"} << Options::Bus::Port << "/dev/pts/4" << 115200 << "" << false;
    QTest::newRow("simulation file joined") << QStringList{"--simulate=bus.txt"} << Options::Bus::Simulate << "/dev/ttyUSB0" << 9600 << "bus.txt" << false;
    QTest::newRow("single dash") << QStringList{"-simulate", "bus.txt"} << Options::Bus::Simulate << "/dev/ttyUSB0" << 9600 << "bus.txt" << false;
}

void TestCommandLine::parses()
{
    QFETCH(QStringList, args);
    const Options o = parseCommandLine(args);
    QCOMPARE(o.error, QString());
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
    QTest::newRow("bad baud") << QStringList{"--baud", "14400"} << "invalid baud rate '14400' (use 9600, 19200, 38400, 57600 or 115200)";
    QTest::newRow("two buses") << QStringList{"--simulate", "--port", "/dev/ttyS0"} << "choose one of --simulate, --port and --driver";
    QTest::newRow("two simulations") << QStringList{"--simulate", "--simulate"} << "choose one of --simulate, --port and --driver";
    QTest::newRow("port followed by an option") << QStringList{"--port", "--demo"} << "option --port needs a device path";
    QTest::newRow("driver without path") << QStringList{"--driver"} << "option --driver needs the path of a driver library";
    QTest::newRow("short unknown option") << QStringList{"-x"} << "unknown option '-x' (try --help)";
    QTest::newRow("joined unknown option") << QStringList{"--colour=red"} << "unknown option '--colour' (try --help)";
    QTest::newRow("a word, not an option") << QStringList{"bus.txt"} << "unexpected argument 'bus.txt' (try --help)";
    QTest::newRow("file after another option") << QStringList{"--demo", "bus.txt"} << "unexpected argument 'bus.txt' (try --help)";
    QTest::newRow("demo with a bus") << QStringList{"--demo", "--simulate"} << "--demo runs without a bus; it cannot be combined with --simulate, --port or --driver";
    QTest::newRow("baud with simulation") << QStringList{"--simulate", "--baud", "9600"} << "--baud applies to a serial port only";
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
    QVERIFY(parseCommandLine({QStringLiteral("-h")}).help);
    QVERIFY(parseCommandLine({QStringLiteral("--version")}).version);
    const QString text = usageText();
    QVERIFY2(text.startsWith(QLatin1String("Usage: zlt-explorer [OPTION]\n")), qPrintable(text));
    for (const char *option : {"--port <DEVICE>", "--baud <N>", "--simulate", "--driver <PATH>", "--demo", "-h, --help",
                               "--version", "--no-restore", "auto", "ZLT_PORT_SEARCH"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
}

// Without --port, ZLT_PORT names the port; --port wins over it.
void TestCommandLine::portFromTheEnvironment()
{
    qputenv("ZLT_PORT", "/dev/pts/9");
    const Options fromEnvironment = parseCommandLine({});
    const Options named = parseCommandLine({QStringLiteral("--port"), QStringLiteral("/dev/pts/4")});
    const Options restoreNot = parseCommandLine({QStringLiteral("--no-restore")});
    qunsetenv("ZLT_PORT");
    QCOMPARE(fromEnvironment.port, QStringLiteral("/dev/pts/9"));
    QCOMPARE(named.port, QStringLiteral("/dev/pts/4"));
    QVERIFY(restoreNot.noRestore);
    QVERIFY(!fromEnvironment.noRestore);
    QCOMPARE(restoreNot.port, QStringLiteral("/dev/pts/9"));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
