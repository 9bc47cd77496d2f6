// The diagnostics beside the drivers: counters that match the faults put on
// the line, the ring of tapped frames, and the decoder of our protocol.

#include "bus/status/ZltStatus.h"
#include "bus/diag/Diagnostics.h"
#include "bus/diag/FrameDecoder.h"
#include "bus/diag/StatsText.h"
#include "bus/drivers/LibraryDriver.h"
#include "bus/drivers/SerialBus.h"
#include "bus/drivers/SwitchableBus.h"
#include "bus/protocol/Commands.h"
#include "sim/SimulatedBus.h"
#include "support/BusdProcess.h"

#include <QFile>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using namespace zlt;
using zlt::test::controlAnswer;
using zlt::test::startServer;
using namespace zlt::diag;

namespace {

TappedFrame tapped(Direction direction, const std::vector<uint8_t> &bytes, Verdict verdict = Verdict::Good)
{
    TappedFrame t;
    t.direction = direction;
    t.verdict = verdict;
    t.size = uint8_t(bytes.size());
    t.count = uint32_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), t.bytes.begin());
    return t;
}

// The rows "| `XX` | NAME | ..." of the section of docs/protocol.md that starts with `heading`.
QList<QPair<int, QString>> documentedCodes(const QString &heading)
{
    QFile file(ZLT_PROTOCOL_DOC);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype from = text.indexOf(heading);
    const qsizetype to = text.indexOf("\n## ", from + 1);
    const QRegularExpression row(R"(^\| `([0-9A-F]{2})` \| ([^|]+?) \|)", QRegularExpression::MultilineOption);
    QList<QPair<int, QString>> codes;
    auto it = row.globalMatch(text.mid(from, to - from));
    while (it.hasNext()) {
        const auto m = it.next();
        codes.append({m.captured(1).toInt(nullptr, 16), m.captured(2)});
    }
    return codes;
}


// A line whose far end the test scripts: a pseudo-terminal on which one T7 at
// address 3 answers the scan and Identify, and answers T7GetPosition with one
// write holding a copy of the reply with a bit flipped, then the good reply.
class ScriptedLine {
public:
    ScriptedLine()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0
            || ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_path = name;
        // Held open and raw so nothing is echoed before the driver opens it.
        m_keeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        termios tio{};
        if (m_keeper >= 0 && tcgetattr(m_keeper, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_keeper, TCSANOW, &tio);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedLine()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_keeper, m_master})
            if (fd >= 0)
                ::close(fd);
    }
    const std::string &path() const { return m_path; }
    std::vector<uint8_t> damaged, good;   // what the position read was answered with

private:
    void reply(const protocol::Frame &request, std::vector<int32_t> values, bool withDamagedCopy)
    {
        protocol::Frame frame{protocol::FrameKind::Reply, 3, request.sequence, 0, {}};
        for (int32_t v : values)
            protocol::putValue(frame.payload, v);
        std::vector<uint8_t> bytes = protocol::encodeFrame(frame);
        if (withDamagedCopy) {
            good = bytes;
            // A flipped payload bit whose frame holds no second start byte,
            // where the parser would look for another frame.
            for (int bit = 0; bit < 32; ++bit) {
                damaged = bytes;
                damaged[4 + size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
                if (std::count(damaged.begin(), damaged.end(), uint8_t(protocol::FrameKind::Reply)) == 1)
                    break;
            }
            bytes.insert(bytes.begin(), damaged.begin(), damaged.end());
        }
        // Never sooner than a reply in slot 3 could end on the line.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)!::write(m_master, bytes.data(), bytes.size());
    }

    void serve()
    {
        protocol::FrameParser parser(protocol::FrameKind::Request);
        uint8_t buffer[256];
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            parser.feed(buffer, size_t(n));
            while (auto request = parser.next()) {
                const auto command = protocol::Command(request->code);
                if (command == protocol::Command::IdentifyAll
                    || (command == protocol::Command::Identify && request->address == 3))
                    reply(*request, {2, 4711, 0x0105}, false);
                else if (command == protocol::Command::T7GetPosition && request->address == 3)
                    reply(*request, {4242}, true);
            }
        }
    }

    int m_master = -1;
    int m_keeper = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A serial bus scanned on a new zlt-busd line with `devices` at 115200
// baud, with slack for a server kept from the processor on a loaded machine;
// null when it could not be opened.
std::unique_ptr<SerialBus> slackBus(QProcess &server, const QString &devices)
{
    const QString path = startServer(server, {"--bus-text", devices, "--baud", "115200", "--turnaround", "1", "--control"});
    if (!path.startsWith("/dev/"))
        return nullptr;
    auto bus = std::make_unique<SerialBus>(path.toStdString(), 115200);
    SerialBus::Timing timing = bus->timing();
    timing.marginMs = 300;
    bus->setTiming(timing);
    return bus->InitializeZLT(0, 0) == ZLT_OK ? std::move(bus) : nullptr;
}

// A driver whose counters are an object it holds, not a base it derives
// from: it answers every device call with the call's address times ten.
class HeldTapsBus : public BusDriver {
public:
    struct Taps : Diagnostics {
        LinkMonitor link;
        LinkInfo linkInfo() const override { return LinkInfo{}; }
        LinkMonitor &monitor() override { return link; }
    } taps;

    HeldTapsBus()
    {
        taps.link.setCallLevel(true);
        observeWith(&taps.link);
    }
    Diagnostics *diagnostics() override { return &taps; }
    int carried = 0;

protected:
    void carry(Transaction &transaction) override
    {
        ++carried;
        transaction.out[0] = transaction.address() * 10;
        transaction.status = ZLT_OK;
    }
};

} // namespace

class TestDiag : public QObject {
    Q_OBJECT

private slots:
    // One T7 read through zlt-busd with a fault on the line: the counters of
    // the address and of the bus name exactly what was injected.
    // A damaged reply read in one chunk with the good one after it: the ring
    // holds exactly the damaged frame's bytes, once, beside the good reply,
    // and nothing of the chunk besides.
    void damagedFrameIsTappedExactlyOnce()
    {
        ScriptedLine line;
        QVERIFY(!line.path().empty());
        SerialBus bus(line.path(), 115200);
        SerialBus::Timing timing = bus.timing();
        timing.marginMs = 300;
        bus.setTiming(timing);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_OK));
        FrameRing &ring = bus.monitor().frames();
        uint64_t cursor = ring.written();
        int32_t position = 0;
        QCOMPARE(bus.T7GetPosition(3, position), int32_t(ZLT_OK));
        QCOMPARE(position, 4242);

        std::vector<TappedFrame> frames;
        QCOMPARE(ring.readSince(cursor, frames), 0u);
        auto bytesOf = [](const TappedFrame &f) { return std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + f.size); };
        QCOMPARE(frames.size(), size_t(3));
        QCOMPARE(int(frames[0].direction), int(Direction::Sent));
        QCOMPARE(int(frames[1].direction), int(Direction::Received));
        QCOMPARE(int(frames[1].verdict), int(Verdict::CrcError));
        QCOMPARE(bytesOf(frames[1]), line.damaged);
        QCOMPARE(frames[1].count, uint32_t(line.damaged.size()));
        QCOMPARE(int(frames[2].verdict), int(Verdict::Good));
        QCOMPARE(bytesOf(frames[2]), line.good);
        const Statistics s = bus.monitor().statistics();
        QCOMPARE(s.address[3].crcErrors, 1u);
        QCOMPARE(s.address[3].retries, 0u);
    }

    void countersMatchInjectedFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        // timeouts, crc, wrong address, stale, retries, failures
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("clean line") << "" << int(ZLT_OK) << QList<int>{0, 0, 0, 0, 0, 0};
        QTest::newRow("one flipped bit") << "flip@3x1" << int(ZLT_OK) << QList<int>{0, 1, 0, 0, 1, 0};
        QTest::newRow("two flipped bits") << "flip@3x2" << int(ZLT_OK) << QList<int>{0, 2, 0, 0, 2, 0};
        QTest::newRow("one truncated reply") << "truncate@3x1" << int(ZLT_OK) << QList<int>{0, 1, 0, 0, 1, 0};
        QTest::newRow("one lost reply") << "silence@3x1" << int(ZLT_OK) << QList<int>{1, 0, 0, 0, 1, 0};
        QTest::newRow("one wrong address") << "wrong-address@3x1" << int(ZLT_OK) << QList<int>{0, 0, 1, 0, 1, 0};
        QTest::newRow("one late reply") << "late" << int(ZLT_OK) << QList<int>{1, 0, 0, 1, 1, 0};
        QTest::newRow("silent device") << "silence@3" << int(ZLT_ERR_NO_ANSWER) << QList<int>{3, 0, 0, 0, 2, 1};
        QTest::newRow("always flipped") << "flip@3" << int(ZLT_ERR_BAD_CRC) << QList<int>{0, 3, 0, 0, 2, 1};
    }

    void countersMatchInjectedFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QList<int>, expected);
        QProcess server;
        const QString path = startServer(server, {"--bus-text", "T7 1234 3 pos=100; QC4 1235 0", "--baud", "115200",
                                                  "--turnaround", "1", "--control"});
        QVERIFY2(path.startsWith("/dev/"), qPrintable(path));
        SerialBus bus(path.toStdString(), 115200);
        // Slack for a server kept from the processor on a loaded machine, the
        // scan's slots included: these counts are about what the driver makes
        // of each reply, not how soon it comes.
        SerialBus::Timing timing = bus.timing();
        timing.marginMs = 300;
        bus.setTiming(timing);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_OK));
        Diagnostics *diagnostics = diagnosticsOf(&bus);
        QVERIFY(diagnostics);
        diagnostics->monitor().reset();
        uint64_t cursor = diagnostics->monitor().frames().written();

        // Half a timeout late: it arrives in the middle of the retry's wait.
        if (fault == "late") {
            const int timeout = bus.timeoutMs(protocol::Command::T7GetPosition);
            fault = QString("late@3=%1x1").arg(timeout + timeout / 2);
        }
        if (!fault.isEmpty())
            QCOMPARE(controlAnswer(server, "fault " + fault.toUtf8()), QString("ok"));
        int32_t value = 0;
        QCOMPARE(bus.T7GetPosition(3, value), int32_t(status));

        const Statistics s = diagnostics->monitor().statistics();
        for (const Counters &c : {s.address[3], s.bus}) {
            const QList<int> got{int(c.timeouts), int(c.crcErrors), int(c.wrongAddress), int(c.stale),
                                 int(c.retries), int(c.failures)};
            QCOMPARE(got, expected);
            QCOMPARE(c.transactions, 1u);
            QCOMPARE(c.successes, status == ZLT_OK ? 1u : 0u);
        }
        QCOMPARE(s.address[0].transactions, 0u);
        if (status == ZLT_OK) {
            QCOMPARE(s.address[3].rtt.samples, 1u);
            QVERIFY(s.address[3].rtt.minUs > 0 && s.address[3].rtt.minUs == s.address[3].rtt.maxUs);
        }

        // The taps say the same: one request per attempt, and each damaged or
        // dropped reply with its verdict.
        std::vector<TappedFrame> frames;
        QCOMPARE(diagnostics->monitor().frames().readSince(cursor, frames), 0u);
        auto tally = [&](Direction d, Verdict v) {
            return int(std::count_if(frames.begin(), frames.end(),
                                     [&](const TappedFrame &f) { return f.direction == d && f.verdict == v; }));
        };
        QCOMPARE(tally(Direction::Sent, Verdict::Good), expected[4] + 1);
        QCOMPARE(tally(Direction::Received, Verdict::CrcError) + tally(Direction::Received, Verdict::Framing),
                 expected[1]);
        QCOMPARE(tally(Direction::Received, Verdict::WrongAddress), expected[2]);
        QCOMPARE(tally(Direction::Received, Verdict::Stale), expected[3]);
        QCOMPARE(tally(Direction::Received, Verdict::Good), status == ZLT_OK ? 1 : 0);

        const std::vector<std::string> lines = statsLines(s);
        QCOMPARE(int(lines.size()), 2);
        QVERIFY2(QString::fromStdString(lines[0]).startsWith(
                     QString("stats 3 transactions=1 timeouts=%1 crc_errors=%2 wrong_address=%3 stale=%4 retries=%5 "
                             "failures=%6 rtt_median_ms=")
                         .arg(expected[0]).arg(expected[1]).arg(expected[2]).arg(expected[3]).arg(expected[4])
                         .arg(expected[5])),
                 lines[0].c_str());
        QVERIFY(QString::fromStdString(lines[1]).startsWith("stats bus transactions=1 "));

        bus.CloseZLT();
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
    }

    // A request that got no answer has a row of its own (the request, which
    // attempt of how many, the wait it was allowed), for the readers that ask
    // for such rows; and a timeout with the late reply that follows it is one
    // line error with two parts.
    void unansweredRequestsHaveRows_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("unanswered");   // the attempts that got no answer
        QTest::addColumn<int>("late");
        QTest::addColumn<int>("lineErrors");
        QTest::newRow("late once") << "late" << int(ZLT_OK) << QList<int>{1} << 1 << 1;
        QTest::newRow("lost once") << "silence@3x1" << int(ZLT_OK) << QList<int>{1} << 0 << 1;
        QTest::newRow("silent") << "silence@3" << int(ZLT_ERR_NO_ANSWER) << QList<int>{1, 2, 3} << 0 << 3;
        QTest::newRow("damaged once") << "flip@3x1" << int(ZLT_OK) << QList<int>{} << 0 << 1;
    }

    void unansweredRequestsHaveRows()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QList<int>, unanswered);
        QProcess server;
        std::unique_ptr<SerialBus> opened = slackBus(server, "T7 1234 3 pos=100");
        QVERIFY(opened);
        SerialBus &bus = *opened;
        bus.monitor().reset();
        const uint64_t since = bus.monitor().statistics().lineErrorsSinceStart;
        uint64_t cursor = bus.monitor().frames().written();
        const int timeout = bus.timeoutMs(protocol::Command::T7GetPosition);
        if (fault == "late")
            fault = QString("late@3=%1x1").arg(timeout + timeout / 2);
        QCOMPARE(controlAnswer(server, "fault " + fault.toUtf8()), QString("ok"));
        int32_t value = 0;
        QCOMPARE(bus.T7GetPosition(3, value), int32_t(status));

        const Statistics s = bus.monitor().statistics();
        QCOMPARE(int(s.address[3].timeouts), int(unanswered.size()));
        QTEST(int(s.address[3].late), "late");
        QTEST(int(s.address[3].lineErrors()), "lineErrors");
        QTEST(int(s.bus.lineErrors()), "lineErrors");
        QTEST(int(s.lineErrorsSinceStart - since), "lineErrors");

        uint64_t plain = cursor;
        std::vector<TappedFrame> frames, rows;
        QCOMPARE(bus.monitor().frames().readSince(plain, frames), 0u);
        QCOMPARE(bus.monitor().frames().readSince(cursor, rows, FrameRing::Rows::WithUnanswered), 0u);
        QVERIFY(std::none_of(frames.begin(), frames.end(), [](const TappedFrame &f) { return f.verdict == Verdict::NoAnswer; }));
        QCOMPARE(rows.size(), frames.size() + size_t(unanswered.size()));
        QList<int> attempts;
        const TappedFrame *request = nullptr;
        FrameDecoder decoder;
        for (const TappedFrame &row : rows) {
            const DecodedFrame d = decoder.decode(row);
            if (row.verdict != Verdict::NoAnswer) {
                request = row.direction == Direction::Sent ? &row : request;
                continue;
            }
            attempts << row.attempt;
            QVERIFY(request);
            // The request it was, byte for byte, and what became of it.
            QCOMPARE(std::vector<uint8_t>(row.bytes.begin(), row.bytes.begin() + row.size),
                     std::vector<uint8_t>(request->bytes.begin(), request->bytes.begin() + request->size));
            QCOMPARE(d.address, 3);
            QCOMPARE(QString::fromStdString(d.name),
                     QString("no answer to T7 get position (attempt %1 of 3, waited %2 ms)").arg(row.attempt).arg(timeout));
            QCOMPARE(QString::fromStdString(verdictName(d.verdict)), QString("no answer"));
        }
        QCOMPARE(attempts, unanswered);

        bus.CloseZLT();
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
    }

    // A full ring overwrites its oldest frames; a reader that fell behind
    // gets the newest ones in order and learns how many it missed.
    void ringDropsOldestAndCountsThem()
    {
        FrameRing ring(4);
        uint64_t early = 0;
        std::vector<TappedFrame> got;
        for (int i = 0; i < 2; ++i) {
            TappedFrame f;
            f.timeUs = i;
            ring.push(f);
        }
        QCOMPARE(ring.readSince(early, got), 0u);
        QCOMPARE(int(got.size()), 2);
        for (int i = 2; i < 10; ++i) {
            TappedFrame f;
            f.timeUs = i;
            ring.push(f);
        }
        got.clear();
        QCOMPARE(ring.readSince(early, got), 4u);   // frames 2..5 were overwritten
        QCOMPARE(int(got.size()), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(got[size_t(i)].timeUs, int64_t(6 + i));
        QCOMPARE(ring.dropped(), 6u);
        QCOMPARE(ring.written(), 10u);

        uint64_t fresh = 0;   // a reader that starts late
        got.clear();
        QCOMPARE(ring.readSince(fresh, got), 6u);
        QCOMPARE(got.front().timeUs, int64_t(6));
        got.clear();
        QCOMPARE(ring.readSince(fresh, got), 0u);
        QVERIFY(got.empty());

        ring.clear();   // cleared frames are not missed frames
        uint64_t afterClear = 0;
        QCOMPARE(ring.readSince(afterClear, got), 0u);
        QVERIFY(got.empty());

        // A reader whose cursor came from another ring (a bus connected anew)
        // reads this one from its start, missing nothing.
        FrameRing other(4);
        TappedFrame f;
        f.timeUs = 42;
        other.push(f);
        uint64_t carried = fresh;   // 10, past the one frame written here
        got.clear();
        QCOMPARE(other.readSince(carried, got), 0u);
        QCOMPARE(int(got.size()), 1);
        QCOMPARE(got.front().timeUs, int64_t(42));
        QCOMPARE(carried, 1u);
    }

    // Every command and status byte of docs/protocol.md has its name in the
    // decoder, and a frame with it decodes to that name.
    void decoderNamesEveryDocumentedCode()
    {
        const auto commands = documentedCodes("## Commands");
        QCOMPARE(commands.size(), qsizetype(protocol::allCommands().size()));
        FrameDecoder decoder;
        for (const auto &[code, name] : commands) {
            QCOMPARE(QString::fromStdString(commandName(uint8_t(code))), name);
            const auto bytes = protocol::encodeFrame({protocol::FrameKind::Request, 4, 9, uint8_t(code), {}});
            const DecodedFrame d = decoder.decode(tapped(Direction::Sent, bytes));
            QCOMPARE(QString::fromStdString(d.name), name);
            QCOMPARE(d.address, 4);
            QCOMPARE(d.sequence, 9);
        }
        const auto statuses = documentedCodes("## Status byte");
        QCOMPARE(statuses.size(), qsizetype(11));
        for (const auto &[code, meaning] : statuses) {
            const QString name = QString::fromStdString(replyStatusName(uint8_t(code)));
            QVERIFY2(!name.isEmpty(), qPrintable(QString::number(code, 16)));
            const auto bytes = protocol::encodeFrame({protocol::FrameKind::Reply, 4, 9, uint8_t(code), {}});
            QCOMPARE(QString::fromStdString(decoder.decode(tapped(Direction::Received, bytes)).name),
                     name + " (W6 set initial motors)");  // the last request sent with sequence 9
        }
        QVERIFY(commandName(0x08).empty());
        QVERIFY(replyStatusName(0x0A).empty());
    }

    // Payload values as the command they belong to: floats for the VL3
    // positions, a reply read as the command it answers; damaged input as far as it goes.
    void decoderReadsValues()
    {
        using namespace protocol;
        FrameDecoder decoder;
        std::vector<uint8_t> payload;
        putValue(payload, 2);
        putValue(payload, -5);
        auto sent = decoder.decode(tapped(Direction::Sent, encodeFrame({FrameKind::Request, 0, 1, 0x26, payload})));
        QCOMPARE(QString::fromStdString(sent.name), QString("QC4 set position"));
        QCOMPARE(QString::fromStdString(sent.values), QString("2, -5"));
        decoder.decode(tapped(Direction::Sent, encodeFrame({FrameKind::Request, 13, 2, 0x34, {}})));
        payload.clear();
        putValue(payload, floatToBits(2.5f));
        const auto bytes = encodeFrame({FrameKind::Reply, 13, 2, 0x00, payload});
        auto reply = decoder.decode(tapped(Direction::Received, bytes));
        QCOMPARE(QString::fromStdString(reply.name), QString("ok (VL3 get position 1)"));
        QCOMPARE(QString::fromStdString(reply.values), QString("2.5"));
        QCOMPARE(QString::fromStdString(reply.hex).left(8), QString("5A 2D 00"));

        auto damaged = bytes;
        damaged.at(bytes.size() - 2) ^= 0x40;   // the CRC
        damaged.insert(damaged.begin(), {0x11, 0x22});   // noise before it
        auto bad = decoder.decode(tapped(Direction::Received, damaged, Verdict::CrcError));
        QCOMPARE(bad.address, 13);
        QCOMPARE(QString::fromStdString(verdictName(bad.verdict)), QString("CRC error"));
        const std::string line = FrameDecoder::line(bad, 0, true);
        // It says first that it failed its check, never "ok", and what it seems
        // to hold is marked unverified.
        QVERIFY2(QString::fromStdString(line).contains("<-  addr 13  seq 2  CRC error, unverified: reply to VL3 get "
                                                       "position 1  [unverified: 2.5]  CRC error  | 11 22 5A"),
                 line.c_str());
        auto cutReply = decoder.decode(tapped(Direction::Received, std::vector<uint8_t>(bytes.begin(), bytes.end() - 3),
                                              Verdict::Framing));
        QCOMPARE(QString::fromStdString(cutReply.name), QString("framing error, unverified: reply to VL3 get position 1"));
        QVERIFY2(QString::fromStdString(cutReply.values).startsWith("unverified: "), cutReply.values.c_str());
        auto damagedRequest = encodeFrame({FrameKind::Request, 3, 4, 0x15, {1, 0, 0, 0}});
        damagedRequest.back() ^= 0x01;
        auto badSent = decoder.decode(tapped(Direction::Sent, damagedRequest, Verdict::CrcError));
        QCOMPARE(QString::fromStdString(badSent.name), QString("CRC error, unverified: T7 set position"));
        QCOMPARE(QString::fromStdString(badSent.values), QString("unverified: 1"));

        auto cut = decoder.decode(tapped(Direction::Received, {0x5A, 0x03}, Verdict::Framing));
        QCOMPARE(cut.address, -1);
        TappedFrame noise;
        noise.direction = Direction::Received;
        noise.verdict = Verdict::Noise;
        noise.count = 7;
        QCOMPARE(QString::fromStdString(decoder.decode(noise).name), QString("7 bytes"));
    }

    // The simulated bus reports its calls as the frames they stand for, and
    // counts an unanswered call as a timeout.
    // A line names itself with its rate where the rate is the line's own: a
    // simulated bus's rate only paces it, a library says nothing of its line.
    void linkDescribesItself_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("text");
        QTest::newRow("serial") << int(LineKind::Serial) << "/dev/ttyUSB0" << 9600 << "/dev/ttyUSB0, 9600 baud";
        QTest::newRow("network") << int(LineKind::Network) << "tcp://127.0.0.1:4001" << 115200
                                 << "tcp://127.0.0.1:4001, 115200 baud";
        QTest::newRow("serial, rate unknown") << int(LineKind::Serial) << "/dev/ttyS0" << 0 << "/dev/ttyS0";
        QTest::newRow("simulated") << int(LineKind::Simulated) << "Simulated bus" << 9600 << "Simulated bus";
        QTest::newRow("library") << int(LineKind::Library) << "Driver library /x.so" << 0 << "Driver library /x.so";
    }

    void linkDescribesItself()
    {
        QFETCH(int, kind);
        QFETCH(QString, port);
        QFETCH(int, baud);
        LinkInfo link;
        link.kind = LineKind(kind);
        link.port = port.toStdString();
        link.baudRate = baud;
        QTEST(QString::fromStdString(link.describe()), "text");
    }

    void simulatedBusTapsItsCalls()
    {
        sim::SimulatedBus bus;
        QCOMPARE(bus.InitializeZLT(0, 1), int32_t(ZLT_OK));
        Diagnostics *diagnostics = diagnosticsOf(&bus);
        QVERIFY(diagnostics);
        QCOMPARE(QString::fromStdString(diagnostics->linkInfo().port), QString("Simulated bus"));
        QCOMPARE(diagnostics->linkInfo().kind, LineKind::Simulated);
        QVERIFY(diagnostics->linkInfo().open);
        QVERIFY(diagnostics->linkInfo().sinceOpenUs >= 0);
        uint64_t cursor = diagnostics->monitor().frames().written();
        diagnostics->monitor().reset();

        int32_t position = 0;
        QCOMPARE(bus.T7GetPosition(3, position), int32_t(ZLT_OK));
        bus.injectFault({"T7GetPosition", ZLT_ERR_NO_ANSWER, 3, 1, {}});
        QCOMPARE(bus.T7GetPosition(3, position), int32_t(ZLT_ERR_NO_ANSWER));
        QCOMPARE(bus.GetNumberOfDevices(), int32_t(bus.GetNumberOfDevices()));   // no traffic: not counted

        const Statistics s = diagnostics->monitor().statistics();
        QCOMPARE(s.address[3].transactions, 2u);
        QCOMPARE(s.address[3].successes, 1u);
        QCOMPARE(s.address[3].timeouts, 1u);
        QCOMPARE(s.address[3].failures, 1u);
        QCOMPARE(s.bus.transactions, 2u);

        std::vector<TappedFrame> frames;
        diagnostics->monitor().frames().readSince(cursor, frames);
        QCOMPARE(int(frames.size()), 3);   // request, reply, unanswered request
        FrameDecoder decoder;
        QCOMPARE(QString::fromStdString(decoder.decode(frames[0]).name), QString("T7 get position"));
        const DecodedFrame reply = decoder.decode(frames[1]);
        QCOMPARE(QString::fromStdString(reply.name), QString("ok (T7 get position)"));
        QCOMPARE(QString::fromStdString(reply.values), QString::number(position));
        QCOMPARE(reply.address, 3);
    }

    // A driver library gets call-level figures: each device call timed and
    // counted by its status.
    void libraryDriverCountsItsCalls()
    {
        QProcess server;
        const QString path = startServer(server, {"--bus-text", "T7 1234 3", "--baud", "115200", "--turnaround", "1"});
        QVERIFY2(path.startsWith("/dev/"), qPrintable(path));
        setenv("ZLT_PORT", path.toLocal8Bit().constData(), 1);
        setenv("ZLT_BAUD", "115200", 1);
        std::string error;
        auto library = LibraryDriver::load(ZLT_LIBRARY_PATH, error);
        QVERIFY2(library, error.c_str());
        Diagnostics *diagnostics = diagnosticsOf(library.get());
        QVERIFY(diagnostics);
        QVERIFY(!diagnostics->linkInfo().open);
        QVERIFY(!diagnostics->linkInfo().tapsFrames);
        QCOMPARE(library->InitializeZLT(0, 0), int32_t(ZLT_OK));
        QVERIFY(diagnostics->linkInfo().open);
        QVERIFY(QString::fromStdString(diagnostics->linkInfo().port).startsWith("Driver library "));
        QCOMPARE(diagnostics->linkInfo().kind, LineKind::Library);
        int32_t value = 0;
        QCOMPARE(library->T7GetPosition(3, value), int32_t(ZLT_OK));
        QCOMPARE(library->T7GetPosition(4, value), int32_t(ZLT_ERR_NO_ANSWER));
        const Statistics s = diagnostics->monitor().statistics();
        QCOMPARE(s.address[3].transactions, 1u);
        QCOMPARE(s.address[3].successes, 1u);
        QCOMPARE(s.address[3].rtt.samples, 1u);
        QVERIFY(s.address[3].rtt.medianUs > 0);
        QCOMPARE(s.address[4].timeouts, 1u);
        QCOMPARE(s.address[4].failures, 1u);
        QCOMPARE(s.bus.transactions, 2u);
        library->CloseZLT();
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
    }

    // The switchable front counts each call once, with the monitor of the
    // driver it holds now, and carries it to that driver once.
    void frontCountsWithTheHeldDriversMonitor()
    {
        auto first = std::make_unique<HeldTapsBus>();
        HeldTapsBus *held = first.get();
        SwitchableBus front(std::move(first), "first");
        Diagnostics *diagnostics = diagnosticsOf(&front);
        QVERIFY(diagnostics);
        int32_t position = 0;
        QCOMPARE(front.T7GetPosition(3, position), int32_t(ZLT_OK));
        QCOMPARE(position, 30);
        QCOMPARE(front.T7GetPosition(4, position), int32_t(ZLT_OK));
        QCOMPARE(held->carried, 2);
        QCOMPARE(&diagnostics->monitor(), &held->taps.link);
        QCOMPARE(held->taps.link.statistics().bus.transactions, 2u);
        QCOMPARE(held->taps.link.statistics().address[3].transactions, 1u);

        auto old = front.replace(std::make_unique<HeldTapsBus>(), "second");
        QCOMPARE(front.T7GetPosition(5, position), int32_t(ZLT_OK));
        QCOMPARE(position, 50);
        QCOMPARE(held->taps.link.statistics().bus.transactions, 2u);   // the old driver's counters stay
        QCOMPARE(diagnostics->monitor().statistics().bus.transactions, 1u);
        QVERIFY(&diagnostics->monitor() != &held->taps.link);
    }

    void resetKeepsTheSinceStartErrorCount()
    {
        sim::SimulatedBus bus;
        QCOMPARE(bus.InitializeZLT(0, 1), int32_t(ZLT_OK));
        bus.injectFault({"T7GetPosition", ZLT_ERR_NO_ANSWER, 3, 2, {}});
        int32_t position = 0;
        bus.T7GetPosition(3, position);
        bus.T7GetPosition(3, position);
        bus.monitor().reset();
        const Statistics s = bus.monitor().statistics();
        QCOMPARE(s.bus.timeouts, 0u);
        QCOMPARE(s.bus.transactions, 0u);
        QCOMPARE(s.lineErrorsSinceStart, 2u);
    }
};

QTEST_GUILESS_MAIN(TestDiag)
#include "tst_diag.moc"
