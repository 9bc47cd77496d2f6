// Captures in Debian's tshark: a known session, faults and all, read back
// with the dissector of the source tree and compared field by field with our
// own decoder; the extcap program listed by tshark -D and capturing with
// tshark -i. tshark runs under a temporary HOME, with the extcap program in
// that user's personal extcap folder.

#include "CtlCommands.h"
#include "support/BusdProcess.h"
#include "support/CtlRun.h"
#include "support/PseudoTerminal.h"

#include "bus/capture/Capture.h"
#include "bus/capture/TapAdapter.h"
#include "bus/diag/FrameDecoder.h"
#include "bus/drivers/SerialBus.h"
#include "bus/protocol/Commands.h"
#include "sim/server/BusServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

using namespace zlt;
using capture::CaptureFrame;
using diag::Direction;
using diag::Verdict;

namespace {

// One packet of tshark's PDML: every field of the dissector by name, in order.
struct Field {
    // The `show` attribute: the field's value as tshark displays it.
    QString show;
    // The `showname` attribute: the field's full display line, label included.
    QString showname;
};
using Packet = std::multimap<QString, Field>;

// Returns the values of every field with this name, in the order the dissector added them. A
// multimap keeps equal keys in insertion order, so repeated fields like zlt.value stay ordered.
QStringList shows(const Packet &packet, const QString &name)
{
    QStringList values;
    const auto [from, to] = packet.equal_range(name);
    for (auto it = from; it != to; ++it)
        values << it->second.show;
    return values;
}

// Every `<packet>` start tag opens a new entry. Because `QXmlStreamReader` visits nested elements
// as well, fields at any depth are collected, but only those named "zlt.*". Fields that appear
// before the first packet are ignored.
std::vector<Packet> parsePdml(const QByteArray &xml, QString &error)
{
    std::vector<Packet> packets;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("packet"))
            packets.emplace_back();
        else if (reader.name() == QLatin1String("field") && !packets.empty()) {
            const QString name = reader.attributes().value(QLatin1String("name")).toString();
            if (name.startsWith(QLatin1String("zlt.")))
                packets.back().emplace(name, Field{reader.attributes().value(QLatin1String("show")).toString(),
                                                   reader.attributes().value(QLatin1String("showname")).toString()});
        }
    }
    // On malformed XML, the packets parsed up to that point are still returned along with the
    // error.
    if (reader.hasError())
        error = reader.errorString();
    return packets;
}

// Same loop as the reader in the line tests, but without the line per frame. A read error leaves
// the frames read before it in the result.
std::vector<CaptureFrame> readFrames(const QString &path, std::string &error)
{
    std::vector<CaptureFrame> frames;
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    capture::FileSource source(fd);
    capture::CaptureReader reader(source);
    CaptureFrame frame;
    capture::CaptureReader::Item item;
    while ((item = reader.next(frame)) == capture::CaptureReader::Item::Frame)
        frames.push_back(frame);
    if (item == capture::CaptureReader::Item::Error)
        error = reader.error();
    ::close(fd);
    return frames;
}

// Builds a frame as the tap would record it. Because the verdict is computed from the bytes, the
// frame is marked the same way a captured one would be. `size` equals `length`, so the frame is
// never cut short.
CaptureFrame frameOf(int64_t timeUs, Direction direction, const std::vector<uint8_t> &bytes)
{
    CaptureFrame f;
    f.timeUs = timeUs;
    f.direction = direction;
    f.verdict = capture::verdictOfBytes(bytes.data(), bytes.size(), uint32_t(bytes.size()));
    f.size = uint8_t(bytes.size());
    f.length = f.size;
    std::copy(bytes.begin(), bytes.end(), f.bytes.begin());
    return f;
}

// Decimal numbers from our decoder's values text ("1, -2", "unverified: 0.5").
QStringList numbersOf(const std::string &values)
{
    QString text = QString::fromStdString(values);
    text.remove(QStringLiteral("unverified: "));
    QStringList numbers;
    for (const QString &part : text.split(QStringLiteral(", "), Qt::SkipEmptyParts))
        if (!part.contains(QLatin1String("odd bytes")))
            numbers << part;
    return numbers;
}

} // namespace

class TestCaptureWireshark : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Looks up tshark on PATH.
        m_tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
        if (m_tshark.isEmpty())
            QFAIL("tshark is not installed (scripts/install-deps.sh installs it)");
    }

    // A session on zlt-busd with every kind of fault, a command of each model
    // and frames nobody asked for or answered: tshark with the dissector shows
    // each frame as our decoder reads it, pairs requests and replies, and
    // marks the damage and the missing.
    void dissectorAgreesWithOurDecoder()
    {
        auto devices = test::makeBus(sim::BusDescription::defaultBusText());
        // Serves the bus on a pseudo-terminal inside this process, so faults can be added directly
        // with `addFault` instead of through zlt-busd's control.
        sim::BusServer server(*devices, sim::BusServer::Options{1, false, 115200});
        std::string error;
        QVERIFY2(server.openPseudoTerminal(error), error.c_str());
        server.start();
        SerialBus driver(server.path(), 115200);
        SerialBus::Timing timing = driver.timing();
        timing.marginMs = 300;
        driver.setTiming(timing);
        const QString faults = m_home.filePath(QStringLiteral("faults.pcapng"));
        int left = 3;
        // The faults are added on the first call only, while `left` still equals 3. The hook
        // returns true three times and then false, which ends monitor.
        const ctl::WatchHooks hooks{{}, [&](int) {
                                        if (left == 3)
                                            for (const char *text : {"flip@3x1", "truncate@0x1", "noise@13=4x1",
                                                                     "silence@10x1", "wrong-address@3x1"}) {
                                                sim::WireFault fault;
                                                sim::WireFault::parse(text, fault, error);
                                                server.addFault(fault);
                                            }
                                        return left-- > 0;
                                    }};
        QCOMPARE(test::runOn(driver, QStringLiteral("capture %1 -- monitor").arg(faults), hooks).code, 0);
        const QString settings = m_home.filePath(QStringLiteral("settings.pcapng"));
        // A second session, config save --all, sends commands of every model on the default bus.
        const test::Result saved = test::runOn(
            driver, QStringLiteral("capture %1 -- config save --all %2").arg(settings, m_home.filePath(QStringLiteral("bus.json"))));
        QCOMPARE(saved.err, QString());

        // One capture: both sessions, then a reply nobody asked for and a request nobody answers.
        std::vector<CaptureFrame> frames = readFrames(faults, error);
        QCOMPARE(error, std::string());
        const std::vector<CaptureFrame> more = readFrames(settings, error);
        frames.insert(frames.end(), more.begin(), more.end());
        // The two added frames are timed 1000 µs and 2000 µs after the last captured frame, so
        // they stay last in time order.
        const int64_t end = frames.back().timeUs;
        std::vector<uint8_t> payload;
        protocol::putValue(payload, 77);
        frames.push_back(frameOf(end + 1000, Direction::Received,
                                 protocol::encodeFrame({protocol::FrameKind::Reply, 7, 9, 0, payload})));
        frames.push_back(frameOf(end + 2000, Direction::Sent,
                                 protocol::encodeFrame({protocol::FrameKind::Request, 3, 10, 0x12, {}})));
        const QString path = m_home.filePath(QStringLiteral("session.pcapng"));
        {
            // This scope ends before tshark runs. The writer and the file are destroyed and the
            // data written to disk, so tshark reads a complete capture.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            capture::FileSink sink(file.handle());
            capture::CaptureWriter writer(sink, "test");
            QVERIFY(writer.begin(capture::Line{server.path(), 115200}, error));
            for (const CaptureFrame &f : frames)
                QVERIFY(writer.write(f, error));
        }

        const std::vector<Packet> packets = dissect(path);
        QCOMPARE(packets.size(), frames.size());
        diag::FrameDecoder decoder;
        std::map<int, size_t> lastRequest;   // sequence number -> the index of its last good request
        std::set<size_t> answered;           // requests whose first reply was seen
        std::set<QString> damageSeen;
        for (size_t i = 0; i < frames.size(); ++i) {
            const CaptureFrame &f = frames[i];
            const Packet &p = packets[i];
            // Our own decoder reads each frame, converted to the tapped form it takes,
            // independently of tshark.
            const diag::DecodedFrame d = decoder.decode(capture::toTapped(f));
            const QString where = QStringLiteral("frame %1 (%2 %3)").arg(i + 1).arg(QString::fromStdString(d.name),
                                                                                    QString::fromStdString(d.hex));
            // A noise frame has no header fields, so the only check is that tshark marks it as
            // noise with its bytes and shows no address.
            if (f.verdict == Verdict::Noise) {
                QVERIFY2(p.count(QStringLiteral("zlt.noise")) == 1 && p.count(QStringLiteral("zlt.noise_bytes")) == 1,
                         qPrintable(where));
                QVERIFY2(p.count(QStringLiteral("zlt.addr")) == 0, qPrintable(where));
                damageSeen.insert(QStringLiteral("noise"));
                continue;
            }
            QCOMPARE(shows(p, QStringLiteral("zlt.addr")), QStringList{QString::number(d.address)});
            QCOMPARE(shows(p, QStringLiteral("zlt.seq")), QStringList{QString::number(d.sequence)});
            // "good" here means only that the frame is neither a CRC error nor cut short. A frame
            // with a wrong address still counts as good and shows crc_ok 1.
            const bool good = f.verdict != Verdict::CrcError && f.verdict != Verdict::Framing;
            QCOMPARE(shows(p, QStringLiteral("zlt.crc_ok")), QStringList{good ? QStringLiteral("1") : QStringLiteral("0")});
            if (!good) {
                const char *mark = f.verdict == Verdict::CrcError ? "zlt.bad_crc" : "zlt.cut_short";
                QVERIFY2(p.count(QLatin1String(mark)) == 1, qPrintable(where));
                damageSeen.insert(QLatin1String(mark));
            }
            if (f.direction == Direction::Sent) {
                // The command by its code and by the name our decoder gives it.
                const QString name = QString::fromStdString(diag::commandName(f.bytes[2]));
                const auto cmd = p.find(QStringLiteral("zlt.cmd"));
                // The showname must read "Command: NAME " followed by more text. The trailing
                // space stops a name that is a prefix of a longer one from matching.
                QVERIFY2(cmd != p.end() && cmd->second.showname.startsWith(QStringLiteral("Command: ") + name + u' '),
                         qPrintable(where));
                if (good)
                    lastRequest[d.sequence] = i;
            } else {
                // tshark shows the status in hexadecimal, so it is parsed in base 16 and compared
                // with byte 2 of the reply.
                QCOMPARE(shows(p, QStringLiteral("zlt.status")).value(0).toInt(nullptr, 16), int(f.bytes[2]));
                // Paired with the last good request of its number, as our decoder reads it.
                const auto asked = lastRequest.find(d.sequence);
                // The low four bits of byte 1 are taken as the address. The value is -1 when no
                // good request with this sequence number has been seen, so the reply is not
                // paired.
                const int askedAddress = asked == lastRequest.end() ? -1 : frames[asked->second].bytes[1] & 0x0F;
                // For example, a good request with sequence 4 to address 3 at index 10 and its
                // reply at index 11 give request_in "11" on the reply and response_in "12" on the
                // request, because frame numbers count from 1. A request to address 15 pairs with
                // a reply from any address.
                if (good && f.verdict == Verdict::Good && (askedAddress == d.address || askedAddress == 15)) {
                    QVERIFY2(shows(p, QStringLiteral("zlt.request_in")) == QStringList{QString::number(asked->second + 1)},
                             qPrintable(where));
                    // `insert` returns false for a request that was already answered, so
                    // response_in is checked only against the first reply.
                    if (answered.insert(asked->second).second)
                        QCOMPARE(shows(packets[asked->second], QStringLiteral("zlt.response_in")),
                                 QStringList{QString::number(i + 1)});
                    const double rtt = shows(p, QStringLiteral("zlt.time")).value(0).toDouble();
                    // zlt.time is in seconds and frame times are in microseconds. For example,
                    // 0.004213 s becomes 4213, which must equal the difference between the two
                    // frames' timeUs.
                    QCOMPARE(qRound64(rtt * 1e6), f.timeUs - frames[asked->second].timeUs);
                    QVERIFY2(d.name.find("(" + diag::commandName(frames[asked->second].bytes[2]) + ")") != std::string::npos,
                             qPrintable(where));
                }
            }
            // The values, in order: integers exactly, floats as our decoder prints them.
            const QStringList ours = numbersOf(d.values);
            QStringList theirs = shows(p, QStringLiteral("zlt.value"));
            const QStringList floats = shows(p, QStringLiteral("zlt.value_float"));
            // tshark shows floats with more digits than our decoder prints. Reformatting them with
            // %g, so that "0.500000" becomes "0.5", lets the two lists be compared as text.
            if (!floats.isEmpty()) {
                theirs.clear();
                for (const QString &v : floats)
                    theirs << QString::asprintf("%g", v.toDouble());
            }
            QVERIFY2(theirs == ours, qPrintable(where + u' ' + theirs.join(u',') + u'/' + ours.join(u',')));
        }
        // Every kind of trouble was there and marked.
        QCOMPARE(damageSeen, (std::set<QString>{QStringLiteral("noise"), QStringLiteral("zlt.bad_crc"),
                                                QStringLiteral("zlt.cut_short")}));
        // The second-to-last frame is the added unsolicited reply and the last is the added
        // request that nobody answers, as appended above.
        QCOMPARE(packets[frames.size() - 2].count(QStringLiteral("zlt.no_request")), size_t(1));
        QCOMPARE(packets[frames.size() - 1].count(QStringLiteral("zlt.no_reply")), size_t(1));
        // The silence: the W6's read went unanswered and was sent again.
        bool unanswered = false;
        for (size_t i = 0; i < frames.size(); ++i)
            unanswered = unanswered || ((frames[i].bytes[1] & 0x0F) == 10 && packets[i].count(QStringLiteral("zlt.no_reply")));
        QVERIFY(unanswered);
        // Filters on the documented fields.
        const QByteArray damaged = runTshark({QStringLiteral("-r"), path, QStringLiteral("-Y"), QStringLiteral("zlt.crc_ok == 0"),
                                              QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                                              QStringLiteral("frame.number")});
        int expectedDamaged = 0;
        for (const CaptureFrame &f : frames)
            expectedDamaged += f.verdict == Verdict::CrcError || f.verdict == Verdict::Framing;
        // tshark ends each field line with a newline, so splitting gives one empty element too
        // many. For example, "3\n7\n" splits into three parts, which means two damaged frames.
        QCOMPARE(damaged.split('\n').size() - 1, expectedDamaged);
        server.stop();
    }

    // Files tshark cannot read whole: it says so, the frames before the damage
    // are dissected, and nothing crashes.
    void damagedFilesAreReportedByTshark()
    {
        const std::vector<uint8_t> request = protocol::encodeFrame({protocol::FrameKind::Request, 3, 1, 0x14, {}});
        capture::MemorySink sink;
        capture::CaptureWriter writer(sink, "test");
        std::string error;
        writer.begin(capture::Line{"/dev/ttyUSB0", 9600}, error);
        // Three identical requests, with timestamps 1 µs apart.
        for (int i = 0; i < 3; ++i)
            writer.write(frameOf(1700000000000000 + i, Direction::Sent, request), error);
        const QString path = m_home.filePath(QStringLiteral("cut.pcapng"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Dropping the last 7 bytes leaves the third frame's block incomplete, so only two frames
        // can be dissected.
        file.write(reinterpret_cast<const char *>(sink.bytes.data()), qsizetype(sink.bytes.size() - 7));
        file.close();
        QProcess tshark;
        tshark.setProcessEnvironment(environment());
        tshark.start(m_tshark, {QStringLiteral("-r"), path, QStringLiteral("-X"), QStringLiteral("lua_script:") + ZLT_DISSECTOR});
        QVERIFY(tshark.waitForFinished(60000));
        QCOMPARE(tshark.exitStatus(), QProcess::NormalExit);
        // The nonzero exit code shows that tshark reported the damage instead of treating the file
        // as complete.
        QVERIFY(tshark.exitCode() != 0);
        const QString out = QString::fromUtf8(tshark.readAllStandardOutput());
        QCOMPARE(out.count(QLatin1String("T7 get position")), 2);
        QVERIFY2(QString::fromUtf8(tshark.readAllStandardError()).contains(QLatin1String("cut short")), qPrintable(out));

        // A gigabyte of nothing after a good start (sparse): an error at once, not a long read.
        const QString huge = m_home.filePath(QStringLiteral("huge.pcapng"));
        QFile big(huge);
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(reinterpret_cast<const char *>(sink.bytes.data()), qsizetype(sink.bytes.size()));
        // A sparse extension to 1 GiB after the three whole frames. All three are still dissected,
        // and the trailing zeros end the read with an error.
        QVERIFY(big.resize(qint64(1) << 30));
        big.close();
        // The same QProcess is started again and keeps the temporary-HOME environment set above.
        tshark.start(m_tshark, {QStringLiteral("-r"), huge, QStringLiteral("-X"), QStringLiteral("lua_script:") + ZLT_DISSECTOR});
        QVERIFY(tshark.waitForFinished(60000));
        QCOMPARE(tshark.exitStatus(), QProcess::NormalExit);
        QVERIFY(tshark.exitCode() != 0);
        QCOMPARE(QString::fromUtf8(tshark.readAllStandardOutput()).count(QLatin1String("T7 get position")), 3);
    }

    // The extcap program in the user's extcap folder: tshark -D lists the
    // lines, tshark -i captures from one through zltctl, polling, and listens
    // to another without a word on stderr that Wireshark would take for an error.
    void extcapListsAndCaptures()
    {
        QProcess busd;
        const QString line = test::startServer(busd, {});
        QVERIFY(!line.isEmpty());
        test::SilentLine quiet;
        const QString folder = m_home.filePath(QStringLiteral(".config/wireshark/extcap"));
        QVERIFY(QDir().mkpath(folder));
        // `QFile::copy` fails if the target already exists, so any copy left over from an earlier
        // run is removed first.
        QFile::remove(folder + QStringLiteral("/zlt-extcap"));
        QVERIFY(QFile::copy(ZLT_EXTCAP_PATH, folder + QStringLiteral("/zlt-extcap")));
        QProcessEnvironment env = environment();
        // Both paths are joined with a colon, so the extcap program offers the served line and the
        // silent pseudo-terminal.
        env.insert(QStringLiteral("ZLT_PORT_SEARCH"), line + u':' + quiet.slave());
        env.insert(QStringLiteral("ZLT_ZLTCTL"), ZLTCTL_PATH);

        // For example, "/dev/pts/5" becomes "zlt__dev_pts_5": lowercased, with every slash turned
        // into an underscore.
        auto nameOf = [](const QString &path) { return QStringLiteral("zlt_") + path.toLower().replace(u'/', u'_'); };
        const QString name = nameOf(line);
        const QString listed = QString::fromUtf8(runTshark({QStringLiteral("-D")}, env));
        QVERIFY2(listed.contains(QStringLiteral("%1 (ZLT bus on %2)").arg(name, line)), qPrintable(listed));
        QVERIFY2(listed.contains(QStringLiteral("%1 (ZLT bus on %2)").arg(nameOf(quiet.slave()), quiet.slave())),
                 qPrintable(listed));

        const QString out = m_home.filePath(QStringLiteral("live.pcapng"));
        QProcess tshark;
        tshark.setProcessEnvironment(env);
        // The rate is set through the extcap option for this interface, and `-c 12` makes tshark
        // stop after twelve packets.
        tshark.start(m_tshark, {QStringLiteral("-i"), name, QStringLiteral("-o"),
                                QStringLiteral("extcap.%1.rate:9600").arg(name), QStringLiteral("-c"),
                                QStringLiteral("12"), QStringLiteral("-w"), out});
        QVERIFY(tshark.waitForFinished(60000));
        QVERIFY2(tshark.exitCode() == 0, tshark.readAllStandardError().constData());
        std::string error;
        const std::vector<CaptureFrame> frames = readFrames(out, error);
        QCOMPARE(error, std::string());
        QCOMPARE(frames.size(), size_t(12));
        QCOMPARE(frames[0].bytes[2], uint8_t(protocol::Command::IdentifyAll));
        // Whole frames (a busy machine may make the master take one for stale, never damage one).
        for (const CaptureFrame &f : frames)
            QCOMPARE(capture::verdictOfBytes(f.bytes.data(), f.size, f.length), Verdict::Good);

        const QString listen = nameOf(quiet.slave());
        // Listen mode on the silent line for one second. Nothing arrives, so any "Error" on stderr
        // could only come from the program itself.
        tshark.start(m_tshark, {QStringLiteral("-i"), listen, QStringLiteral("-o"),
                                QStringLiteral("extcap.%1.mode:listen").arg(listen), QStringLiteral("-a"),
                                QStringLiteral("duration:1"), QStringLiteral("-w"), m_home.filePath(QStringLiteral("quiet.pcapng"))});
        QVERIFY(tshark.waitForFinished(60000));
        const QString said = QString::fromUtf8(tshark.readAllStandardError());
        QVERIFY2(tshark.exitCode() == 0 && !said.contains(QLatin1String("Error")), qPrintable(said));
        busd.terminate();
        busd.waitForFinished(10000);
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        // Without XDG_CONFIG_HOME, tshark's personal configuration falls back to $HOME/.config.
        // That is where the extcap folder is created.
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        return env;
    }

    QByteArray runTshark(const QStringList &arguments, const QProcessEnvironment &env = {})
    {
        QProcess tshark;
        // An empty environment selects the temporary-HOME default. A caller's environment is used
        // exactly as given, so it must already carry HOME.
        tshark.setProcessEnvironment(env.isEmpty() ? environment() : env);
        // The dissector is loaded on every run, ahead of the caller's arguments.
        tshark.start(m_tshark, QStringList{QStringLiteral("-X"), QStringLiteral("lua_script:") + ZLT_DISSECTOR} + arguments);
        // A failed or timed-out run is only logged as a warning, and whatever stdout holds is
        // still returned. The caller's own comparisons then show the failure.
        if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0)
            qWarning("tshark %s: %s", qPrintable(arguments.join(u' ')), tshark.readAllStandardError().constData());
        return tshark.readAllStandardOutput();
    }

    std::vector<Packet> dissect(const QString &path)
    {
        QString error;
        const std::vector<Packet> packets
            = parsePdml(runTshark({QStringLiteral("-2"), QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("pdml")}), error);
        if (!error.isEmpty())
            qWarning("PDML: %s", qPrintable(error));
        return packets;
    }

    QTemporaryDir m_home;
    QString m_tshark;
};

QTEST_GUILESS_MAIN(TestCaptureWireshark)
#include "tst_capture_wireshark.moc"
