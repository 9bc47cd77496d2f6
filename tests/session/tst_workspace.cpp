// Workspace files: written and read back from another folder, refused or
// opened in part on bad input, and saved lines found again on a made-up
// device tree by USB serial number, by-id name and path.

#include "session/Workspace.h"

#include <QDir>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

using namespace zlt;
using namespace zlt::workspace;

namespace {

// Joins the problems with settings::problemLines; the expected strings below put one problem on
// each line, separated by "\n", so every comparison in this file is made against this joined text,
// and a clean read must give an empty string.
QString problemText(const std::vector<Problem> &problems)
{
    return settings::problemLines(problems);
}

// Returns false when the file cannot be opened or when write() reports fewer bytes than given, or
// -1; an empty text writes zero bytes and still counts as written, which is how the empty device
// nodes further down are made.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

// Qt Test runs each private slot as a test function; badInput_data supplies the rows of badInput,
// and the moc output included at the end of the file supplies the slot table.
class TestWorkspace : public QObject {
    Q_OBJECT

private slots:
    void roundTripFromAnotherFolder();
    void badInput_data();
    void badInput();
    void linesFoundOnAnotherMachine();
};

// Written in one folder, moved with its recordings to another and read there:
// the same workspace, its recording paths under the new folder; a path
// outside the folder stays as it was.
void TestWorkspace::roundTripFromAnotherFolder()
{
    // The file is written in first and read in second, and outside holds a recording that belongs
    // to neither; all three folders are removed when the function returns.
    QTemporaryDir first, second, outside;
    QVERIFY(first.isValid() && second.isValid() && outside.isValid());
    // Both folders get rec: reading checks that a recording's folder exists, so without rec in
    // second the read would report a problem and the empty-problems comparison would fail.
    QVERIFY(QDir(first.path()).mkpath(QStringLiteral("rec")));
    QVERIFY(QDir(second.path()).mkpath(QStringLiteral("rec")));

    Workspace saved;
    // A named line with every identifying field and rate 38400, and a network line that holds only
    // its URL and 9600; the empty braces leave fields default, so the round trip must keep empty
    // fields empty.
    saved.lines = {Line{QStringLiteral("bench A"), QStringLiteral("usb-FTDI_FT232R_A5XK3RJT-if00-port0"),
                        QStringLiteral("A5XK3RJT"), QStringLiteral("/dev/ttyUSB0"), 38400},
                   Line{{}, {}, {}, QStringLiteral("tcp://127.0.0.1:4001?margin=50"), 9600}};
    Window t7{0, 3, QStringLiteral("T7"), 1234, {}};
    // The state mixes QRect, text, bool, whole and fractional numbers; the later QCOMPARE of the
    // maps compares QVariants, so each value must come back with its type as well as its value.
    // Slash keys such as plot/span are the nested objects of the file ("plot": {"span": ...}), as
    // the problem paths in badInput show. The recording file is an absolute path under first,
    // which the writer must store relative to the workspace's folder.
    t7.state = {{QStringLiteral("geometry"), QRect(10, 20, 300, 200)},
                {QStringLiteral("state"), QStringLiteral("maximized")},
                {QStringLiteral("linear"), true},
                {QStringLiteral("recording/interval"), 250},
                {QStringLiteral("recording/file"), first.filePath(QStringLiteral("rec/t7.txt"))},
                {QStringLiteral("recording/everyInterval"), true},
                {QStringLiteral("recording/everyChange"), false},
                {QStringLiteral("plot/open"), true},
                {QStringLiteral("plot/geometry"), QRect(-40, 0, 640, 480)},
                {QStringLiteral("plot/span"), 600},
                {QStringLiteral("plot/paused"), false},
                {QStringLiteral("plot/axes"), 1},
                {QStringLiteral("units/channel1/kind"), QStringLiteral("custom")},
                {QStringLiteral("units/channel1/scale"), 0.25},
                {QStringLiteral("units/channel1/offset"), -3.5},
                {QStringLiteral("units/channel1/unit"), QStringLiteral("mm")}};
    Window qc4{1, 0, QStringLiteral("QC4"), 77, {}};
    // This recording lies outside first, so it cannot be made relative and must be written and
    // read back as the same absolute path.
    qc4.state = {{QStringLiteral("recording/file"), outside.filePath(QStringLiteral("qc4.txt"))},
                 {QStringLiteral("units/channel4/kind"), QStringLiteral("degrees")}};
    saved.windows = {t7, qc4};
    // One view of each kind the reader accepts; the statistics view has no settings, so an empty
    // map must survive too.
    saved.views = {View{QStringLiteral("traffic"),
                        {{QStringLiteral("geometry"), QRect(0, 0, 500, 300)},
                         {QStringLiteral("address"), 3},
                         {QStringLiteral("hex"), true},
                         {QStringLiteral("paused"), false}}},
                   View{QStringLiteral("statistics"), {}}};

    QString error;
    QVERIFY2(writeWorkspace(first.filePath(QStringLiteral("bench.json")), saved, error), qPrintable(error));
    QFile written(first.filePath(QStringLiteral("bench.json")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // Pins the written layout: an indented object whose first key is format_version with the value
    // 1; the bytes are printed on failure.
    QVERIFY2(bytes.startsWith("{\n    \"format_version\": 1,\n"), bytes.constData());
    QVERIFY(bytes.contains("\"file\": \"rec/t7.txt\""));
    QVERIFY(bytes.contains(("\"file\": \"" + outside.filePath(QStringLiteral("qc4.txt")) + "\"").toUtf8()));
    // No byte may name first, so nothing in the file ties it to the folder it was written in; t7's
    // recording appears only as "rec/t7.txt".
    QVERIFY(!bytes.contains(first.path().toUtf8()));

    // Only the bytes move to second; the read there must resolve "rec/t7.txt" against second,
    // where rec exists.
    QVERIFY(writeText(second.filePath(QStringLiteral("bench.json")), bytes));
    const ReadResult read = readWorkspace(second.filePath(QStringLiteral("bench.json")));
    // Compared as text so that, on failure, the problems themselves appear in the message.
    QCOMPARE(problemText(read.problems), QString());
    QVERIFY(read.workspace);
    Workspace expected = saved;
    // The expected copy has t7's recording rebased on second, giving <second>/rec/t7.txt; qc4's
    // outside path stays as saved.
    expected.windows[0].state[QStringLiteral("recording/file")] = second.filePath(QStringLiteral("rec/t7.txt"));
    // Lines, views and each window's state are compared apart before the whole, so a failure
    // points at the part that differs; the final == then covers the rest of each window.
    QCOMPARE(read.workspace->lines, expected.lines);
    QCOMPARE(read.workspace->views, expected.views);
    // size_t(2) matches the type of std::vector::size(), since QCOMPARE needs the same type on
    // both sides.
    QCOMPARE(read.workspace->windows.size(), size_t(2));
    QCOMPARE(read.workspace->windows[0].state, expected.windows[0].state);
    QCOMPARE(read.workspace->windows[1].state, expected.windows[1].state);
    QVERIFY(*read.workspace == expected);
}

void TestWorkspace::badInput_data()
{
    QTest::addColumn<QByteArray>("file");      // LINE and WINDOW stand for a good line and window
    QTest::addColumn<QString>("problems");     // one a line
    QTest::addColumn<int>("lines");            // kept; -1: the file is refused
    QTest::addColumn<int>("windows");

    const QByteArray line = R"({"port": "/dev/ttyUSB0"})";
    const QByteArray window = R"({"line": 0, "address": 1, "model": "QC4", "serial": 7})";
    // Builds a format_version 1 document from raw array contents: file(line, window) gives
    // {"format_version": 1, "lines": [{"port": "/dev/ttyUSB0"}], "windows": [<window>]}. The
    // optional more is spliced after the windows array and before the closing brace, so it has to
    // begin with a comma.
    const auto file = [&](const QByteArray &lines, const QByteArray &windows, const QByteArray &more = {}) {
        return QByteArray(R"({"format_version": 1, "lines": [)") + lines + R"(], "windows": [)" + windows + "]" + more
            + "}";
    };

    // The document stops inside the lines array; the expected text ends with ": ", so badInput
    // checks only this prefix and that no second problem follows it.
    QTest::newRow("not JSON") << QByteArray(R"({"format_version": 1, "lines": [)")
                              << QStringLiteral("not JSON: ") << -1 << 0;
    // The refused rows (-1) are a newer version, a missing lines key and lines of the wrong kind;
    // no workspace is returned for them.
    QTest::newRow("newer version") << QByteArray(R"({"format_version": 2, "lines": []})")
                                   << QStringLiteral("format_version: version 2 is newer than this program reads (1)")
                                   << -1 << 0;
    QTest::newRow("no lines") << QByteArray(R"({"format_version": 1, "windows": []})")
                              << QStringLiteral("lines: missing key") << -1 << 0;
    QTest::newRow("lines not a list") << QByteArray(R"({"format_version": 1, "lines": {}})")
                                      << QStringLiteral("lines: an object where a list is expected") << -1 << 0;
    // Whether a port exists is not the file's concern: the line is kept and no problem is given.
    QTest::newRow("port that does not exist is no problem of the file")
        << file(R"({"port": "/dev/ttyUSB9", "usb_serial": "X1"})", window) << QString() << 1 << 1;
    // The second of two lines on one port is kept, making 2 lines, but reported as left
    // disconnected; a shared usb_serial on different paths counts as the same port.
    QTest::newRow("same port twice")
        << file(line + ", " + line, window)
        << QStringLiteral("lines[1].port: the same port as lines[0]; this line is left disconnected") << 2 << 1;
    QTest::newRow("same adapter twice")
        << file(R"({"port": "/dev/ttyUSB0", "usb_serial": "A1"}, {"port": "/dev/ttyUSB1", "usb_serial": "A1"})", window)
        << QStringLiteral("lines[1].usb_serial: the same port as lines[0]; this line is left disconnected") << 2 << 1;
    QTest::newRow("URL that does not parse")
        << file(R"({"port": "tcp://bench"})", window)
        << QStringLiteral("lines[0].port: 'tcp://bench' is not a network line: ") << 1 << 1;
    QTest::newRow("rate of the wrong type")
        << file(R"({"port": "/dev/ttyUSB0", "baud_rate": "fast"})", window)
        << QStringLiteral("lines[0].baud_rate: a text where a whole number is expected") << 1 << 1;
    // A rate outside the five the bus takes is reported with the list and replaced by 9600, and
    // the line is kept.
    QTest::newRow("rate the bus has not")
        << file(R"({"port": "/dev/ttyUSB0", "baud_rate": 14400})", window)
        << QStringLiteral("lines[0].baud_rate: 14400 is not a rate of the bus (9600, 19200, 38400, 57600, 115200); "
                          "9600 is used")
        << 1 << 1;
    // Each of these rows adds a bad second window to the good one, yet the expected count stays 1:
    // a window that cannot be placed is dropped while the rest of the file is read.
    QTest::newRow("address of the wrong type")
        << file(line, window + R"(, {"line": 0, "address": "3", "model": "T7", "serial": 5})")
        << QStringLiteral("windows[1].address: a text where a whole number is expected") << 1 << 1;
    QTest::newRow("line that is not there")
        << file(line, window + R"(, {"line": 2, "address": 3, "model": "T7", "serial": 5})")
        << QStringLiteral("windows[1].line: 2 is outside 0..0") << 1 << 1;
    QTest::newRow("unknown model")
        << file(line, window + R"(, {"line": 0, "address": 3, "model": "T9", "serial": 5})")
        << QStringLiteral("windows[1].model: unknown model 'T9' (T7, QC4, VL3 or W6)") << 1 << 1;
    // A window whose remembered values are wrong is kept: each bad value gives its own problem, in
    // the order the reader checks them rather than the order of the keys in the text, and
    // plot.open and the rest of the geometry, being valid, give none.
    QTest::newRow("remembered values of the wrong type")
        << file(line, R"({"line": 0, "address": 1, "model": "QC4", "serial": 7, "linear": 1, "state": "hidden",)"
                      R"( "plot": {"span": 1.5, "open": true}, "geometry": {"x": 0, "y": 0, "width": 0, "height": 9},)"
                      R"( "units": {"channel2": {"kind": "furlongs"}, "channel5": {}}})")
        << QStringLiteral("windows[0].geometry.width: 0 is outside 1..100000\n"
                          "windows[0].state: 'hidden' is not one of normal, minimized, maximized\n"
                          "windows[0].linear: a number where true or false is expected\n"
                          "windows[0].plot.span: 1.5 is not a whole number\n"
                          "windows[0].units.channel5: unknown key\n"
                          "windows[0].units.channel2.kind: 'furlongs' is not one of counts, revolutions, degrees, "
                          "custom")
        << 1 << 1;
    QTest::newRow("recording folder gone, outside the workspace's folder")
        << file(line, R"({"line": 0, "address": 1, "model": "QC4", "serial": 7,)"
                      R"( "recording": {"file": "/nonexistent-zlt/rec/qc4.txt", "interval": 100}})")
        << QStringLiteral("windows[0].recording.file: the folder /nonexistent-zlt/rec of "
                          "'/nonexistent-zlt/rec/qc4.txt' does not exist")
        << 1 << 1;
    // A relative recording path is resolved against the folder handed to parseWorkspace; badInput
    // puts the temporary folder in place of FOLDER.
    QTest::newRow("recording folder gone, relative")
        << file(line, R"({"line": 0, "address": 1, "model": "QC4", "serial": 7, "recording": {"file": "gone/qc4.txt"}})")
        << QStringLiteral("windows[0].recording.file: the folder FOLDER/gone of 'gone/qc4.txt' does not exist") << 1 << 1;
    // more adds an unknown top-level key and a views list; the first traffic view is accepted,
    // each later fault is reported by its index, and the statistics view's settings are reported
    // key by key.
    QTest::newRow("unknown keys and a second view")
        << file(line, window,
                R"(, "colour": 1, "views": [{"kind": "traffic"}, {"kind": "traffic"}, {"kind": "sonar"},)"
                R"( {"kind": "statistics", "settings": {"paused": [], "address": 2.5}}])")
        << QStringLiteral("colour: unknown key\n"
                          "views[1].kind: a second traffic view\n"
                          "views[2].kind: 'sonar' is not one of statistics, traffic\n"
                          "views[3].settings.address: 2.5 is not a whole number\n"
                          "views[3].settings.paused: a list where a whole number, a text, or true or false is expected")
        << 1 << 1;
    // A key repeated within one line object is reported, and the line is still kept.
    QTest::newRow("key given twice")
        << file(R"({"port": "/dev/ttyUSB0", "port": "/dev/ttyUSB1"})", window)
        << QStringLiteral("lines[0].port: duplicated key") << 1 << 1;
}

// Each problem named with its key; a refused file gives no workspace, any
// other keeps every line and every window that can be placed.
void TestWorkspace::badInput()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, problems);
    QFETCH(int, lines);
    QFETCH(int, windows);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // parseWorkspace takes the bytes and the folder that relative paths resolve against, so no
    // file is written.
    const ReadResult read = parseWorkspace(file, folder.path());
    const QString expected = QString(problems).replace(QStringLiteral("FOLDER"), folder.path());
    const QString text = problemText(read.problems);
    // When only the prefix is compared, the text must also be a single line, so no other problem
    // slips through.
    if (expected.endsWith(QLatin1String(": ")))  // the rest is the parser's own words
        QVERIFY2(text.startsWith(expected) && !text.contains(u'\n'), qPrintable(text));
    else
        QCOMPARE(text, expected);
    // A workspace is returned exactly when the row expects lines, that is lines >= 0; the refused
    // rows stop here.
    QCOMPARE(read.workspace.has_value(), lines >= 0);
    if (!read.workspace)
        return;
    QCOMPARE(int(read.workspace->lines.size()), lines);
    QCOMPARE(int(read.workspace->windows.size()), windows);
    // The window of the good template comes through whole.
    QCOMPARE(read.workspace->windows.back().serial, 7);
}

// On the other machine the adapter that was ttyUSB0 is ttyUSB1 now, under a
// by-id name of its own: its USB serial number finds it. A by-id name finds
// the Arduino, a path the on-board port; a second line naming a port
// already taken, and a port that is not there, are left disconnected with a
// line each.
void TestWorkspace::linesFoundOnAnotherMachine()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    // Every expected path below is built from this canonical root, the same root that is passed to
    // listPorts.
    const QString root = QDir(tree.path()).canonicalPath();
    QDir dir(root);
    // Each row makes one port in a small copy of /dev and /sys under root: a device node, a sysfs
    // device directory with a class/tty link to it, and, where given, a USB serial file and a
    // /dev/serial/by-id link.
    const struct {
        const char *tty;
        const char *usb;     // the USB device above it, empty for an on-board port
        const char *serial;  // nullptr: no serial number
        const char *byId;    // nullptr: no by-id name
    } ports[] = {
        {"ttyUSB0", "devices/pci0/usb1/1-1", "B0000001", "usb-Prolific_PL2303-if00-port0"},
        {"ttyUSB1", "devices/pci0/usb1/1-2", "A5XK3RJT", "usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0"},
        {"ttyACM0", "devices/pci0/usb2/2-1", nullptr, "usb-Arduino_Uno-if00"},
        {"ttyS0", "", nullptr, nullptr},
    };
    QVERIFY(dir.mkpath(QStringLiteral("dev/serial/by-id")));
    for (const auto &p : ports) {
        const QString tty = QLatin1String(p.tty);
        QVERIFY(writeText(dir.filePath(QStringLiteral("dev/") + tty), {}));
        const QString usb = QLatin1String(p.usb);
        // A USB port sits in an interface directory under its USB device, so ttyUSB0 goes to
        // sys/devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0 and the device's idVendor and serial files are
        // two levels above the tty; an on-board port goes under platform/serial8250.
        const QString device = usb.isEmpty() ? QStringLiteral("sys/devices/platform/serial8250/") + tty
                                             : QStringLiteral("sys/%1/%2:1.0/%3").arg(usb, QDir(usb).dirName(), tty);
        QVERIFY(dir.mkpath(device));
        QVERIFY(dir.mkpath(QStringLiteral("sys/class/tty/") + tty));
        QVERIFY(QFile::link(dir.filePath(device), dir.filePath(QStringLiteral("sys/class/tty/%1/device").arg(tty))));
        QVERIFY(writeText(dir.filePath(QStringLiteral("sys/class/tty/%1/type").arg(tty)), "4\n"));
        if (!usb.isEmpty())
            QVERIFY(writeText(dir.filePath(QStringLiteral("sys/%1/idVendor").arg(usb)), "0403\n"));
        // ttyACM0 gets no serial file, so only its by-id name can find it, and ttyS0 has neither.
        if (p.serial)
            QVERIFY(writeText(dir.filePath(QStringLiteral("sys/%1/serial").arg(usb)), QByteArray(p.serial) + '\n'));
        if (p.byId)
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("dev/") + tty),
                                dir.filePath(QStringLiteral("dev/serial/by-id/") + QLatin1String(p.byId))));
    }
    const QString byId = root + QStringLiteral("/dev/serial/by-id/");

    Workspace saved;
    // Case by case: encoders' by-id name has gone and its old path ttyUSB0 is now another adapter,
    // so its USB serial finds ttyUSB1, reported by its by-id path; motors' path is gone but its
    // by-id name exists; the unnamed line has only a path; spare names the by-id port motors
    // already took; gone finds neither its serial nor its path; the network URL is passed through
    // as it is.
    const struct {
        Line line;
        Found found;
        QString port;
    } cases[] = {
        {{QStringLiteral("encoders"), QStringLiteral("usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0-old"),
          QStringLiteral("A5XK3RJT"), QStringLiteral("/dev/ttyUSB0"), 9600},
         Found::UsbSerial, byId + QStringLiteral("usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0")},
        {{QStringLiteral("motors"), QStringLiteral("usb-Arduino_Uno-if00"), {}, QStringLiteral("/dev/ttyACM7"), 9600},
         Found::ById, byId + QStringLiteral("usb-Arduino_Uno-if00")},
        {{{}, {}, {}, root + QStringLiteral("/dev/ttyS0"), 9600}, Found::Path, root + QStringLiteral("/dev/ttyS0")},
        {{QStringLiteral("spare"), {}, {}, byId + QStringLiteral("usb-Arduino_Uno-if00"), 9600}, Found::Not, {}},
        {{QStringLiteral("gone"), {}, QStringLiteral("C0FFEE"), root + QStringLiteral("/dev/ttyUSB7"), 9600},
         Found::Not, {}},
        {{{}, {}, {}, QStringLiteral("rfc2217://10.0.0.5:4001"), 9600}, Found::Network,
         QStringLiteral("rfc2217://10.0.0.5:4001")},
    };
    for (const auto &c : cases)
        saved.lines.push_back(c.line);

    // matchLines is expected to give one match per saved line, in saved order, which the index
    // loop relies on.
    const std::vector<LineMatch> matches = matchLines(saved, listPorts(root.toStdString()));
    QCOMPARE(matches.size(), std::size(cases));
    for (size_t i = 0; i < matches.size(); ++i) {
        // Found is compared as int, so a mismatch prints numbers.
        QCOMPARE(int(matches[i].found), int(cases[i].found));
        QCOMPARE(matches[i].port, cases[i].port);
    }
    // Only the two Not lines get a problem, each naming its index and name; the wording tells a
    // taken port from an absent one.
    QCOMPARE(problemText(unmatchedProblems(saved, matches)),
             QStringLiteral("lines[3] (spare): its port %1usb-Arduino_Uno-if00 is lines[1]'s\n"
                            "lines[4] (gone): no port with USB serial C0FFEE or path %2/dev/ttyUSB7")
                 .arg(byId, root));
}

QTEST_GUILESS_MAIN(TestWorkspace)
#include "tst_workspace.moc"
