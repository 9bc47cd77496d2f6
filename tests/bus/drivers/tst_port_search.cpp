// The port search: candidates from ZLT_PORT_SEARCH, each port tried at every
// rate, busy, missing and silent ports skipped with what each gave.

#include "bus/status/ZltStatus.h"
#include "bus/drivers/PortSearch.h"
#include "bus/drivers/DriverFactory.h"
#include "bus/drivers/SerialBus.h"

#include "support/BusdProcess.h"
#include "support/PseudoTerminal.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace zlt;
using zlt::test::SilentLine;
using zlt::test::startServer;

namespace {

// Holds a port as another program of ours does: open, with the exclusive lock.
class PortHolder {
public:
    explicit PortHolder(const QString &path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        m_held = m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~PortHolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// A terminal's settings as another program left them, read and kept through
// a descriptor of the test's own (a terminal's settings belong to it, not to
// the descriptor that set them).
class TerminalSettings {
public:
    explicit TerminalSettings(const QString &path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~TerminalSettings()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // As a shell leaves a terminal: lines, echo, 19200 baud.
    bool setCooked()
    {
        termios tio{};
        if (m_fd < 0 || tcgetattr(m_fd, &tio) != 0)
            return false;
        tio.c_lflag |= ICANON | ECHO | ISIG;
        tio.c_iflag |= ICRNL | IXON;
        tio.c_oflag |= OPOST | ONLCR;
        return cfsetispeed(&tio, B19200) == 0 && cfsetospeed(&tio, B19200) == 0 && tcsetattr(m_fd, TCSANOW, &tio) == 0;
    }
    // The flags, the speeds and the read timing, as text to compare.
    QString now() const
    {
        termios tio{};
        if (m_fd < 0 || tcgetattr(m_fd, &tio) != 0)
            return QStringLiteral("unreadable");
        return QStringLiteral("iflag %1 oflag %2 cflag %3 lflag %4 speed %5/%6 min %7 time %8")
            .arg(tio.c_iflag, 0, 16).arg(tio.c_oflag, 0, 16).arg(tio.c_cflag, 0, 16).arg(tio.c_lflag, 0, 16)
            .arg(cfgetispeed(&tio)).arg(cfgetospeed(&tio)).arg(tio.c_cc[VMIN]).arg(tio.c_cc[VTIME]);
    }

private:
    int m_fd = -1;
};

// A made-up tree of the files the search reads to tell consoles and session
// terminals: /proc/consoles, /sys/class/tty/console/active with each name's
// dev file, and /proc/PID/stat of some processes.
class SystemTree {
public:
    bool valid() const { return m_root.isValid(); }
    std::string root() const { return m_root.path().toStdString(); }
    bool write(const QString &path, const QByteArray &text)
    {
        const QString file = m_root.filePath(path);
        return QDir().mkpath(QFileInfo(file).absolutePath()) && test::writeFile(file, text);
    }
    // "MAJOR:MINOR" of the terminal at `path`.
    static QByteArray numbers(const QString &path)
    {
        struct stat info {};
        if (::stat(path.toLocal8Bit().constData(), &info) != 0)
            return "0:0";
        return QByteArray::number(major(info.st_rdev)) + ':' + QByteArray::number(minor(info.st_rdev));
    }
    // A process whose controlling terminal has the number of `path` (as the
    // kernel encodes it in field 7), with the file `open` as its standard input.
    bool addSession(int pid, const QString &command, const QString &path, const QString &open)
    {
        struct stat info {};
        if (::stat(path.toLocal8Bit().constData(), &info) != 0)
            return false;
        const unsigned maj = major(info.st_rdev), min = minor(info.st_rdev);
        const unsigned tty = (min & 0xff) | (maj << 8) | ((min & ~0xffu) << 12);
        return write(QStringLiteral("proc/%1/stat").arg(pid),
                     QStringLiteral("%1 (%2) S 1 %1 %1 %3 %1 4194560 0 0 0 0\n").arg(pid).arg(command).arg(tty).toUtf8())
            && QDir(m_root.path()).mkpath(QStringLiteral("proc/%1/fd").arg(pid))
            && QFile::link(open, m_root.filePath(QStringLiteral("proc/%1/fd/0").arg(pid)));
    }
    bool addSession(int pid, const QString &command, const QString &path) { return addSession(pid, command, path, path); }

private:
    QTemporaryDir m_root;
};

// ZLT_PORT_SEARCH for the length of a test.
class SearchList {
public:
    explicit SearchList(const QStringList &paths) { qputenv("ZLT_PORT_SEARCH", paths.join(u':').toLocal8Bit()); }
    ~SearchList() { qunsetenv("ZLT_PORT_SEARCH"); }
};

QStringList rows(const std::vector<PortTry> &tries)
{
    QStringList lines;
    for (const PortTry &t : tries)
        lines << QString::fromStdString(t.port + ": " + t.result);
    return lines;
}

std::unique_ptr<SerialBus> searchingBus()
{
    auto bus = std::make_unique<SerialBus>(kPortSearchName);
    SerialBus::Timing timing;
    timing.marginMs = 5;  // a pseudo-terminal answers at once
    bus->setTiming(timing);
    return bus;
}

} // namespace

class tst_PortSearch : public QObject {
    Q_OBJECT

private slots:
    void searchFindsTheBusAmongMissingSilentAndBusyPorts();
    void failedSearchListsEveryPortTried();
    void preferredPortIsTriedFirst();
    void onePortReportsWhatItGave();
    void patternsAndDuplicates();
    void portsKnowWhichAreInUse();
    void libraryTakesAuto();
    void adapterFoundByItsUsbSerial();
    void probedPortsGetTheirSettingsBack_data();
    void probedPortsGetTheirSettingsBack();
    void consolesAndSessionTerminalsAreTold_data();
    void consolesAndSessionTerminalsAreTold();
    void searchLeavesConsolesAndSessionTerminalsAlone();
    void searchSaysWhereItStopped();
};

void tst_PortSearch::searchFindsTheBusAmongMissingSilentAndBusyPorts()
{
    QProcess busy, fast;
    const QString busyPath = startServer(busy, {});
    const QString fastPath = startServer(fast, {QStringLiteral("--baud"), QStringLiteral("38400"),
                                                QStringLiteral("--bus-text"), QStringLiteral("T7 4321 3; QC4 4322 0")});
    QVERIFY(!busyPath.isEmpty() && !fastPath.isEmpty());
    SilentLine silent;
    QVERIFY(!silent.slave().isEmpty());
    PortHolder holder(busyPath);
    QVERIFY(holder.held());
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyUSB9"));

    SearchList list({missing, silent.slave(), busyPath, fastPath});
    auto bus = searchingBus();
    QVERIFY(bus->searches());
    QCOMPARE(bus->InitializeZLT(0, 1), int32_t(ZLT_OK));
    QCOMPARE(QString::fromStdString(bus->portName()), fastPath);
    QCOMPARE(bus->baudRate(), 38400);
    QCOMPARE(bus->GetNumberOfDevices(), 2);
    QCOMPARE(rows(bus->lastSearch()), QStringList({missing + ": no such file",
                                                    silent.slave() + ": no device answered at any rate",
                                                    busyPath + ": in use by another program",
                                                    fastPath + ": 2 devices at 38400 baud"}));
    // The bus found is the one in use: its T7 reads.
    int32_t position = 0;
    QCOMPARE(bus->T7GetPosition(3, position), int32_t(ZLT_OK));
    bus->CloseZLT();
    busy.kill();
    fast.kill();
    busy.waitForFinished();
    fast.waitForFinished();
}

void tst_PortSearch::failedSearchListsEveryPortTried()
{
    SilentLine silent;
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyACM0"));
    QFile plain(dir.filePath(QStringLiteral("notatty")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    SearchList list({missing, plain.fileName(), silent.slave()});
    auto bus = searchingBus();
    QCOMPARE(bus->InitializeZLT(0, 1), int32_t(ZLT_ERR_NO_DEVICES));
    QCOMPARE(rows(bus->lastSearch()), QStringList({missing + ": no such file",
                                                    plain.fileName() + ": not a serial port",
                                                    silent.slave() + ": no device answered at any rate"}));
    char text[kErrorTextSize];
    bus->GetLastErrorText(text);
    const QString error = QString::fromLatin1(text);
    QVERIFY2(error.contains(QStringLiteral("3 ports searched")) && error.contains(missing + ": no such file"),
             qPrintable(error));
    QCOMPARE(bus->IsInitialized(), 0);

    // Nothing at all to search: the report says what was looked for.
    const QString pattern = dir.filePath(QStringLiteral("ttyNONE*"));
    SearchList none({pattern});
    QCOMPARE(bus->InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
    QCOMPARE(rows(bus->lastSearch()), QStringList{pattern + QStringLiteral(": no serial port found")});
}

void tst_PortSearch::preferredPortIsTriedFirst()
{
    QProcess first, second;
    const QString firstPath = startServer(first, {});
    const QString secondPath = startServer(second, {QStringLiteral("--bus-text"), QStringLiteral("T7 777 5")});
    QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty());
    SearchList list({firstPath, secondPath});
    auto bus = searchingBus();
    bus->setPreferredPorts({secondPath.toStdString()});
    QCOMPARE(bus->InitializeZLT(0, 1), int32_t(ZLT_OK));
    QCOMPARE(QString::fromStdString(bus->portName()), secondPath);
    QCOMPARE(rows(bus->lastSearch()), QStringList{secondPath + ": 1 device at 9600 baud"});
    bus->CloseZLT();
    // A port named outright is not searched, whatever is preferred.
    SerialBus named(firstPath.toStdString());
    named.setPreferredPorts({secondPath.toStdString()});
    QVERIFY(!named.searches());
    QCOMPARE(named.InitializeZLT(0, 1), int32_t(ZLT_OK));
    QCOMPARE(QString::fromStdString(named.portName()), firstPath);
    named.CloseZLT();
    first.kill();
    second.kill();
    first.waitForFinished();
    second.waitForFinished();
}

void tst_PortSearch::onePortReportsWhatItGave()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyUSB0"));
    SerialBus bus(missing.toStdString());
    QCOMPARE(bus.InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
    QCOMPARE(rows(bus.lastSearch()), QStringList{missing + ": no such file"});
}

void tst_PortSearch::patternsAndDuplicates()
{
    QCOMPARE(searchPatterns(nullptr).front(), std::string("/dev/serial/by-id/*"));
    QCOMPARE(searchPatterns("").size(), size_t(4));
    QCOMPARE(searchPatterns("/a::/b*:"), (std::vector<std::string>{"/a", "/b*"}));

    // Two names of one terminal: listed once, under the name met first.
    SilentLine a, b;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("adapter-if00"));
    QVERIFY(QFile::link(a.slave(), link));
    std::vector<PortInfo> ports =
        findPorts({link.toStdString(), a.slave().toStdString(), b.slave().toStdString()}, false);
    QCOMPARE(ports.size(), size_t(2));
    QCOMPARE(QString::fromStdString(ports[0].path), link);
    QCOMPARE(QString::fromStdString(ports[0].device), a.slave());
    QCOMPARE(QString::fromStdString(ports[1].path), b.slave());

    // A pattern's matches come sorted; a plain path is kept even when missing.
    QFile::link(b.slave(), dir.filePath(QStringLiteral("z-second")));
    QFile::link(a.slave(), dir.filePath(QStringLiteral("m-first")));
    const QString missing = dir.filePath(QStringLiteral("gone"));
    ports = findPorts({dir.filePath(QStringLiteral("[mz]-*")).toStdString(), missing.toStdString()}, true);
    QCOMPARE(ports.size(), size_t(3));
    QCOMPARE(QString::fromStdString(ports[0].path), dir.filePath(QStringLiteral("m-first")));
    QCOMPARE(QString::fromStdString(ports[1].path), dir.filePath(QStringLiteral("z-second")));
    QCOMPARE(QString::fromStdString(ports[2].problem), QStringLiteral("no such file"));
}

void tst_PortSearch::portsKnowWhichAreInUse()
{
    SilentLine line;
    bool inUse = true;
    QCOMPARE(QString::fromStdString(portProblem(line.slave().toStdString(), inUse)), QString());
    QVERIFY(!inUse);
    {
        PortHolder holder(line.slave());
        QVERIFY(holder.held());
        QCOMPARE(QString::fromStdString(portProblem(line.slave().toStdString(), inUse)),
                 QStringLiteral("in use by another program"));
        QVERIFY(inUse);
        const std::vector<PortInfo> ports = findPorts({line.slave().toStdString()}, true);
        QCOMPARE(ports.size(), size_t(1));
        QVERIFY(ports[0].inUse);
        // Our own port refuses it the same way.
        SerialBus bus(line.slave().toStdString());
        QCOMPARE(bus.InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
        QCOMPARE(rows(bus.lastSearch()), QStringList{line.slave() + ": in use by another program"});
    }
    // Released, it is free again, and the probe itself did not keep it.
    QCOMPARE(QString::fromStdString(portProblem(line.slave().toStdString(), inUse)), QString());
    PortHolder after(line.slave());
    QVERIFY(after.held());
}

// libzltdrv with ZLT_PORT=auto searches the same way.
void tst_PortSearch::libraryTakesAuto()
{
    QProcess server;
    const QString path = startServer(server, {QStringLiteral("--baud"), QStringLiteral("19200")});
    QVERIFY(!path.isEmpty());
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyACM3"));
    SearchList list({missing, path});
    qputenv("ZLT_PORT", "auto");
    std::string error;
    auto driver = loadLibraryDriver(ZLT_LIBRARY_PATH, error);
    QVERIFY2(driver, error.c_str());
    const int32_t status = driver->InitializeZLT(0, 1);
    const int32_t count = driver->GetNumberOfDevices();
    driver->CloseZLT();

    qputenv("ZLT_PORT_SEARCH", missing.toLocal8Bit());
    const int32_t none = driver->InitializeZLT(0, 1);
    char text[kErrorTextSize];
    driver->GetLastErrorText(text);
    qunsetenv("ZLT_PORT");
    QCOMPARE(status, int32_t(ZLT_OK));
    QCOMPARE(count, 4);
    QCOMPARE(none, int32_t(ZLT_ERR_NO_DEVICES));
    QVERIFY2(QString::fromLatin1(text).contains(missing + QStringLiteral(": no such file")), text);
    server.kill();
    server.waitForFinished();
}

void tst_PortSearch::adapterFoundByItsUsbSerial()
{
    // A device tree as the kernel shows it: each terminal's "device" link leads
    // into the USB device that holds the serial number, some levels up.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString sys = root.filePath(QStringLiteral("sys"));
    const struct {
        const char *tty;
        const char *usb;     // the USB device's directory, empty for an on-board port
        const char *serial;  // its serial number file, nullptr for none
    } tree[] = {{"ttyUSB0", "devices/pci0/usb1/1-1", "A5XK3RJT"},
                {"ttyUSB1", "devices/pci0/usb1/1-2", nullptr},
                {"ttyACM3", "devices/pci0/usb2/2-4", "7F00019"},
                {"ttyS0", "", nullptr}};
    for (const auto &t : tree) {
        const QString usb = QString::fromLatin1(t.usb);
        const QString device = usb.isEmpty() ? QStringLiteral("devices/platform/serial8250/%1").arg(t.tty)
                                             : usb + QStringLiteral("/%1:1.0/%2").arg(QFileInfo(usb).fileName(), t.tty);
        QVERIFY(QDir(sys).mkpath(device));
        QVERIFY(QDir(sys).mkpath(QStringLiteral("class/tty/%1").arg(t.tty)));
        QVERIFY(QFile::link(QDir(sys).filePath(device), sys + QStringLiteral("/class/tty/%1/device").arg(t.tty)));
        if (usb.isEmpty())
            continue;
        for (const auto &[name, text] : {std::pair{"idVendor", "0403"}, std::pair{"serial", t.serial}}) {
            if (!text)
                continue;
            QFile file(QDir(sys).filePath(usb + u'/' + QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(text) + '\n');
        }
    }
    const std::string sysRoot = sys.toStdString();
    QCOMPARE(usbSerialOf("/dev/ttyUSB0", sysRoot), std::string("A5XK3RJT"));
    QCOMPARE(usbSerialOf("/dev/ttyACM3", sysRoot), std::string("7F00019"));
    QCOMPARE(usbSerialOf("/dev/ttyUSB1", sysRoot), std::string());  // an adapter without a serial number
    QCOMPARE(usbSerialOf("/dev/ttyS0", sysRoot), std::string());    // not a USB adapter
    QCOMPARE(usbSerialOf("/dev/ttyUSB9", sysRoot), std::string());  // not there

    QCOMPARE(terminalWithUsbSerial("7F00019", sysRoot, "/dev"), std::string("/dev/ttyACM3"));
    QCOMPARE(terminalWithUsbSerial("A5XK3RJT", sysRoot, "/dev"), std::string("/dev/ttyUSB0"));
    QCOMPARE(terminalWithUsbSerial("0000", sysRoot, "/dev"), std::string());
    QCOMPARE(terminalWithUsbSerial("", sysRoot, "/dev"), std::string());
}

// A port the search tried, or one opened by name, has its settings back once
// it is closed: the driver's raw mode and rates do not stay behind.
void tst_PortSearch::probedPortsGetTheirSettingsBack_data()
{
    QTest::addColumn<bool>("searched");  // else opened by name, its bus found and closed
    QTest::newRow("searched, nothing answers at any rate") << true;
    QTest::newRow("opened by name and closed") << false;
}

void tst_PortSearch::probedPortsGetTheirSettingsBack()
{
    QFETCH(bool, searched);
    SilentLine silent;
    QProcess server;
    const QString path = searched ? silent.slave() : startServer(server, {QStringLiteral("--no-pacing")});
    QVERIFY(!path.isEmpty());
    TerminalSettings settings(path);
    QVERIFY(settings.setCooked());
    const QString before = settings.now();
    if (searched) {
        SearchList list({path});
        auto bus = searchingBus();
        QCOMPARE(bus->InitializeZLT(0, 1), int32_t(ZLT_ERR_NO_DEVICES));
        QCOMPARE(rows(bus->lastSearch()), QStringList{path + ": no device answered at any rate"});
    } else {
        SerialBus bus(path.toStdString(), 9600);
        SerialBus::Timing timing = bus.timing();
        timing.marginMs = 300;  // a server kept from the processor on a loaded machine
        bus.setTiming(timing);
        QCOMPARE(bus.InitializeZLT(0, 1), int32_t(ZLT_OK));
        QVERIFY(settings.now() != before);  // raw while it is open
        bus.CloseZLT();
    }
    QCOMPARE(settings.now(), before);
    if (!searched) {
        server.kill();
        server.waitForFinished();
    }
}

// Consoles by the kernel's lists (by name or by device number) and the
// controlling terminals of processes, in a made-up tree.
void tst_PortSearch::consolesAndSessionTerminalsAreTold_data()
{
    QTest::addColumn<QString>("port");     // a path, or "session" / "free" for a pseudo-terminal
    QTest::addColumn<QString>("reason");
    QTest::newRow("console listed by name") << "/dev/ttyS0" << "console, not searched";
    QTest::newRow("active console by name") << "/dev/ttyS1" << "console, not searched";
    QTest::newRow("console by device number") << "numbered" << "console, not searched";
    QTest::newRow("a session's terminal") << "session" << "terminal of a session, not searched";
    QTest::newRow("a pseudo-terminal of its number in a container") << "elsewhere" << "";
    QTest::newRow("another on-board port") << "/dev/ttyS2" << "";
    QTest::newRow("a free terminal") << "free" << "";
}

void tst_PortSearch::consolesAndSessionTerminalsAreTold()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    SilentLine numbered, session, free, elsewhere;
    SystemTree tree;
    QVERIFY(tree.valid());
    QVERIFY(tree.write("proc/consoles", "ttyS0                -W- (EC p a)    4:64\n"
                                        "ttyX9                -W- (E  p  )    " + SystemTree::numbers(numbered.slave()) + "\n"));
    QVERIFY(tree.write("sys/class/tty/console/active", "tty0 ttyS1\n"));
    QVERIFY(tree.write("sys/class/tty/ttyS1/dev", "4:65\n"));
    QVERIFY(tree.addSession(4242, QStringLiteral("agetty"), session.slave()));
    QVERIFY(tree.addSession(4243, QStringLiteral("odd (name) here"), QStringLiteral("/dev/null")));
    // The number of `elsewhere`, but another file open: a terminal of another devpts mount.
    QVERIFY(tree.addSession(4245, QStringLiteral("dpkg"), elsewhere.slave(), free.slave()));
    QVERIFY(tree.write("proc/4244/stat", "4244 (kworker/0:1) I 2 0 0 0 -1 69238880\n"));
    const QString path = port == "numbered" ? numbered.slave()
                         : port == "session" ? session.slave()
                         : port == "free"    ? free.slave()
                         : port == "elsewhere" ? elsewhere.slave()
                                             : port;
    QCOMPARE(QString::fromStdString(notSearchedReason(path.toStdString(), tree.root())), reason);
}

// The search never opens a console or a session's terminal, and says why; zltctl
// ports and the Connect dialog read the same from findPorts.
void tst_PortSearch::searchLeavesConsolesAndSessionTerminalsAlone()
{
    QProcess server;
    const QString busPath = startServer(server, {QStringLiteral("--no-pacing")});
    QVERIFY(!busPath.isEmpty());
    SilentLine session;
    // Held, so that a probe would find it "in use by another program".
    PortHolder holder(session.slave());
    QVERIFY(holder.held());
    SystemTree tree;
    QVERIFY(tree.addSession(77, QStringLiteral("bash"), session.slave()));

    const std::vector<PortInfo> ports = findPorts({session.slave().toStdString(), busPath.toStdString()}, true, tree.root());
    QCOMPARE(ports.size(), size_t(2));
    QCOMPARE(QString::fromStdString(ports[0].problem), QStringLiteral("terminal of a session, not searched"));
    QVERIFY(ports[0].notSearched && !ports[0].inUse);
    QVERIFY(!ports[1].notSearched);

    SearchList list({session.slave(), busPath});
    auto bus = searchingBus();
    bus->setSystemRoot(tree.root());
    bus->setPreferredPorts({session.slave().toStdString()});
    QCOMPARE(bus->InitializeZLT(0, 1), int32_t(ZLT_OK));
    QCOMPARE(rows(bus->lastSearch()), QStringList({session.slave() + ": terminal of a session, not searched",
                                                    busPath + ": 4 devices at 9600 baud"}));
    bus->CloseZLT();
    server.kill();
    server.waitForFinished();
}

// A search list longer than a search tries says how many ports it left.
void tst_PortSearch::searchSaysWhereItStopped()
{
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 70; ++i)
        paths << dir.filePath(QStringLiteral("ttyUSB%1").arg(i));
    SearchList list(paths);
    auto bus = searchingBus();
    QCOMPARE(bus->InitializeZLT(0, 1), int32_t(ZLT_ERR_NO_DEVICES));
    const QStringList tried = rows(bus->lastSearch());
    QCOMPARE(tried.size(), 65);
    QCOMPARE(tried[63], paths[63] + ": no such file");
    QCOMPARE(tried[64], QStringLiteral("6 more ports: not searched (a search tries at most 64)"));
    char text[kErrorTextSize];
    bus->GetLastErrorText(text);
    QVERIFY2(QString::fromLatin1(text).contains(QStringLiteral("and 6 more ports not searched (a search tries at most 64)")), text);
}

QTEST_GUILESS_MAIN(tst_PortSearch)
#include "tst_port_search.moc"
