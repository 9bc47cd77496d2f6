// The capture file: frames written and read back, the line and its rate,
// files damaged, cut short, of another link type or huge, a disk that fills
// up mid-block, the splitter of a line listened to, and the adapter to the
// driver's tap.

#include "bus/capture/Capture.h"
#include "bus/capture/LineSplitter.h"
#include "bus/capture/TapAdapter.h"
#include "bus/status/ZltStatus.h"
#include "bus/diag/FrameDecoder.h"
#include "bus/diag/LinkMonitor.h"
#include "bus/protocol/Commands.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace zlt;
using namespace zlt::capture;
using diag::Direction;
using diag::Verdict;

// Registers the byte vector as a metatype so it can be a QTest data column: the "bytes" column of
// the bad-file table needs it.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

// The base time of every frame in the session, in microseconds: a whole number of seconds times
// one million, so frame offsets below read directly as microseconds after it.
constexpr int64_t kStart = 1700000000LL * 1000000;

// Builds an encoded request frame: each value is appended to the payload by putValue in order,
// then encodeFrame wraps the address, sequence and command byte around it.
std::vector<uint8_t> request(uint8_t address, uint8_t sequence, protocol::Command command,
                             std::vector<int32_t> values = {})
{
    std::vector<uint8_t> payload;
    for (int32_t v : values)
        protocol::putValue(payload, v);
    return protocol::encodeFrame({protocol::FrameKind::Request, address, sequence, uint8_t(command), payload});
}

// Same as request() but with the Reply kind and a command byte of 0, so a reply on its own carries
// no command.
std::vector<uint8_t> reply(uint8_t address, uint8_t sequence, std::vector<int32_t> values = {})
{
    std::vector<uint8_t> payload;
    for (int32_t v : values)
        protocol::putValue(payload, v);
    return protocol::encodeFrame({protocol::FrameKind::Reply, address, sequence, 0, payload});
}

// Copies at most the frame buffer's capacity of bytes. The 80-byte noise keeps only what fits,
// while `length` keeps the size heard. The default length of 0 becomes the stored size.
CaptureFrame frameOf(int64_t timeUs, Direction direction, Verdict verdict, const std::vector<uint8_t> &bytes,
                     uint32_t length = 0)
{
    CaptureFrame f;
    f.timeUs = timeUs;
    f.direction = direction;
    f.verdict = verdict;
    f.size = uint8_t(std::min(bytes.size(), f.bytes.size()));
    std::copy_n(bytes.begin(), f.size, f.bytes.begin());
    // The length is never below the stored size: a caller's length can only raise it.
    f.length = std::max<uint32_t>(length, f.size);
    return f;
}

// A session with every kind of frame the tap records.
std::vector<CaptureFrame> session()
{
    // A good reply with one bit of byte 5 flipped, recorded as a CRC error.
    std::vector<uint8_t> flipped = reply(3, 2, {77});
    flipped[5] ^= 0x10;
    // A reply cut to its first 5 bytes, recorded as a framing error.
    std::vector<uint8_t> cut = reply(3, 3, {77});
    cut.resize(5);
    // Eighty bytes repeating 0x01, 0x12, 0x23, 0x34, 0x45. This is longer than the frame buffer,
    // so it exercises the size/length split.
    std::vector<uint8_t> noise(80);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(0x11 * (i % 5) + 1);
    // Thirteen frames covering every verdict. Index 9 sets address 15 to 115200 baud and index 11
    // resets address 15. The reader is expected to report 115200 for the two frames after the baud
    // change, then 9600 again after the reset.
    return {
        frameOf(kStart, Direction::Sent, Verdict::Good, request(3, 1, protocol::Command::T7GetPosition)),
        frameOf(kStart + 2901, Direction::Received, Verdict::Good, reply(3, 1, {123456})),
        frameOf(kStart + 5000, Direction::Sent, Verdict::Good, request(3, 2, protocol::Command::T7GetPosition)),
        frameOf(kStart + 7000, Direction::Received, Verdict::CrcError, flipped),
        frameOf(kStart + 9000, Direction::Received, Verdict::Framing, cut),
        frameOf(kStart + 9100, Direction::Received, Verdict::Framing, {0x5A, 0x13, 0x00, 0x70}),
        frameOf(kStart + 9200, Direction::Received, Verdict::Noise, noise, 80),
        frameOf(kStart + 9300, Direction::Received, Verdict::Stale, reply(3, 1, {5})),
        frameOf(kStart + 9400, Direction::Received, Verdict::WrongAddress, reply(4, 2, {6})),
        frameOf(kStart + 10000, Direction::Sent, Verdict::Good, request(15, 4, protocol::Command::SetBaudRate, {115200})),
        frameOf(kStart + 40000, Direction::Sent, Verdict::Good, request(3, 5, protocol::Command::Identify)),
        frameOf(kStart + 41000, Direction::Sent, Verdict::Good, request(15, 6, protocol::Command::Reset)),
        frameOf(kStart + 70000, Direction::Sent, Verdict::Good, request(3, 7, protocol::Command::Identify)),
    };
}

// Writes the frames into memory through a CaptureWriter: begin() with the line first, then one
// write() per frame. Any failure ends the run with qFatal, since every caller needs a valid file
// to start from.
std::vector<uint8_t> written(const std::vector<CaptureFrame> &frames, const Line &line)
{
    MemorySink sink;
    CaptureWriter writer(sink, "test");
    std::string error;
    if (!writer.begin(line, error))
        qFatal("%s", error.c_str());
    for (const CaptureFrame &f : frames)
        if (!writer.write(f, error))
            qFatal("%s", error.c_str());
    return sink.bytes;
}

// The outcome of reading a file. `lines` runs parallel to `frames` and holds the line in effect
// when each frame was read.
struct ReadBack {
    std::vector<CaptureFrame> frames;
    std::vector<Line> lines;
    std::string error;   // empty: read to its end
};

// Pulls items until one is not a Frame. An Error keeps its message; anything else ends the read
// with `error` left empty.
ReadBack readAll(ByteSource &source)
{
    ReadBack r;
    CaptureReader reader(source);
    CaptureFrame f;
    for (;;) {
        const auto item = reader.next(f);
        if (item == CaptureReader::Item::Frame) {
            r.frames.push_back(f);
            r.lines.push_back(reader.line());
            continue;
        }
        if (item == CaptureReader::Item::Error)
            r.error = reader.error();
        return r;
    }
}

// Reads a byte vector through a MemorySource.
ReadBack readAll(const std::vector<uint8_t> &bytes)
{
    MemorySource source(bytes.data(), bytes.size());
    return readAll(source);
}

// The 32-bit little-endian word 4 bytes into the block at `at`, which is the pcapng block's total
// length.
size_t blockLength(const std::vector<uint8_t> &bytes, size_t at)
{
    return size_t(bytes[at + 4]) | size_t(bytes[at + 5]) << 8 | size_t(bytes[at + 6]) << 16 | size_t(bytes[at + 7]) << 24;
}

// Overwrites four bytes at `at` with `value` in little-endian order.
void put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

} // namespace

// Tests of the capture file: round trips, the standard pcapng fields, damaged or cut files, full
// disks, the line splitter and the tap adapter.
class TestCaptureFile : public QObject {
    Q_OBJECT

private slots:
    // Every kind of frame comes back as it went, and the line follows the
    // rate changes the traffic makes: 115200 after Set baud rate, 9600 after Reset.
    void framesAndLinesReadBack()
    {
        const std::vector<CaptureFrame> frames = session();
        const ReadBack r = readAll(written(frames, Line{"/dev/ttyUSB0", 9600}));
        QCOMPARE(r.error, std::string());
        QCOMPARE(r.frames.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            // Each frame must compare equal to what was written; the index is named on failure.
            QVERIFY2(r.frames[i] == frames[i], qPrintable(QStringLiteral("frame %1").arg(i)));
            // The line reported for frames 0 to 9 is 9600. Frame 9 is the baud-rate request
            // itself, so the new rate applies from frame 10. Frames 10 and 11 are at 115200, and
            // frame 12 follows the reset at 9600.
            const int32_t rate = i <= 9 ? 9600 : i == 10 || i == 11 ? 115200 : 9600;
            QCOMPARE(r.lines[i], (Line{"/dev/ttyUSB0", rate}));
        }
        // The noise longer than a frame keeps its first bytes and its length.
        QCOMPARE(r.frames[6].size, uint8_t(protocol::kMaxFrameSize));
        QCOMPARE(r.frames[6].length, 80u);
    }

    // What a reader without our conventions sees: the bytes, the direction,
    // the damage flags and the verdict as a comment, the line described.
    void packetsCarryTheStandardFields()
    {
        const std::vector<uint8_t> bytes = written(session(), Line{"/dev/ttyUSB0", 9600});
        MemorySource source(bytes.data(), bytes.size());
        PcapngReader reader(source);
        std::vector<Packet> packets;
        std::vector<Interface> interfaces;
        // Reads every block. An Error fails the test, packets are collected, and any other item
        // counts as a new interface, taken from the end of interfaces().
        for (auto item = reader.next(); item != PcapngReader::Item::End; item = reader.next()) {
            QVERIFY2(item != PcapngReader::Item::Error, reader.error().c_str());
            if (item == PcapngReader::Item::Packet)
                packets.push_back(reader.packet());
            else
                interfaces.push_back(reader.interfaces().back());
        }
        // Three interfaces, one for each rate the line passes through: 9600, then 115200, then
        // 9600 again.
        QCOMPARE(interfaces.size(), size_t(3));
        QCOMPARE(interfaces[0].linkType, kLinkType);
        QCOMPARE(interfaces[0].name, std::string("/dev/ttyUSB0"));
        QCOMPARE(interfaces[0].description, std::string("ZLT bus on /dev/ttyUSB0, 9600 baud"));
        QCOMPARE(interfaces[0].speed, uint64_t(9600));
        QCOMPARE(interfaces[1].speed, uint64_t(115200));
        // Packet indices match session indices. Direction becomes the inbound/outbound flag, and
        // each damage verdict adds its own flag.
        QCOMPARE(packets[0].flags, flags::kOutbound);
        QCOMPARE(packets[1].flags, flags::kInbound);
        QCOMPARE(packets[1].timeUs, kStart + 2901);
        QCOMPARE(packets[3].flags, flags::kInbound | flags::kCrcError);
        QCOMPARE(packets[3].comment, std::string("CRC error"));
        QCOMPARE(packets[4].flags, flags::kInbound | flags::kTooShort);
        QCOMPARE(packets[5].flags, flags::kInbound | flags::kTooLong);
        QCOMPARE(packets[6].flags, flags::kInbound | flags::kSymbolError);
        // The packet records the 80 bytes heard as its original length, even though fewer bytes
        // are stored.
        QCOMPARE(packets[6].originalLength, 80u);
        QCOMPARE(packets[7].comment, std::string("stale"));
        // A good frame carries no comment.
        QCOMPARE(packets[0].comment, std::string());
    }

    // Files that are not what they should be: each read ends with an error
    // naming the trouble, after the frames that were whole.
    void badFilesAreReported_data()
    {
        QTest::addColumn<std::vector<uint8_t>>("bytes");
        QTest::addColumn<size_t>("framesBefore");
        QTest::addColumn<QString>("error");
        const std::vector<uint8_t> good = written(session(), Line{"/dev/ttyUSB0", 9600});
        // The section header starts the file, so its total length is the offset of the first
        // interface block.
        const size_t interface = blockLength(good, 0);
        // The first packet block follows the first interface block.
        const size_t firstPacket = interface + blockLength(good, interface);

        QTest::newRow("empty") << std::vector<uint8_t>{} << size_t(0) << "the file is empty";
        // The classic pcap magic number written little-endian, followed by version 2.4.
        QTest::newRow("pcap") << std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0} << size_t(0)
                              << "a pcap file, not pcapng";
        QTest::newRow("text") << std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}
                              << size_t(0) << "not a pcapng capture: it starts with 68 65 6C 6C";
        // Dropping the last 10 bytes breaks only the last block, so every frame but the last is
        // expected before the error.
        std::vector<uint8_t> cut(good.begin(), good.end() - 10);
        QTest::newRow("cut short") << cut << session().size() - 1 << "cut short";
        std::vector<uint8_t> trailer = good;
        // Flips a bit in the first packet block's trailing total length, so it no longer matches
        // the leading one.
        trailer[firstPacket + blockLength(good, firstPacket) - 4] ^= 0x04;   // the first packet's closing length
        QTest::newRow("lengths differ") << trailer << size_t(0) << "at the end (damaged)";
        std::vector<uint8_t> huge = good;
        // A total length of 0x40000000, which is the 1073741824 bytes the message must name.
        put32(huge, firstPacket + 4, 0x40000000);
        QTest::newRow("huge block") << huge << size_t(0) << "claims 1073741824 bytes";
        std::vector<uint8_t> ragged = good;
        // 43 is not a multiple of 4, and pcapng blocks are whole 32-bit words.
        put32(ragged, firstPacket + 4, 43);
        QTest::newRow("ragged length") << ragged << size_t(0) << "a length of 43 bytes is no whole block";
        std::vector<uint8_t> nobody = good;
        // In an enhanced packet block the interface id sits at offset 8. The file has only three
        // interfaces, so 7 names none.
        put32(nobody, firstPacket + 8, 7);
        QTest::newRow("unknown interface") << nobody << size_t(0) << "names interface 7";
        std::vector<uint8_t> spill = good;
        // Offset 20 of an enhanced packet block is its captured length. 200 bytes cannot fit
        // inside this block.
        put32(spill, firstPacket + 20, 200);
        QTest::newRow("packet past block") << spill << size_t(0) << "run past the block";
        std::vector<uint8_t> ethernet = good;
        // Offset 8 of an interface block is its 16-bit link type. A value of 1 replaces the ZLT
        // bus's type.
        ethernet[interface + 8] = 1;   // the interface's link type
        QTest::newRow("other link type") << ethernet << size_t(0)
                                         << "interface 0 (/dev/ttyUSB0) has link type 1, not the ZLT bus's 147";
        std::vector<uint8_t> version = good;
        // Offset 12 of the section header is the major version, just after the type, length and
        // byte-order magic.
        version[12] = 2;
        QTest::newRow("version 2") << version << size_t(0) << "version 2.0";
    }

    void badFilesAreReported()
    {
        QFETCH(std::vector<uint8_t>, bytes);
        QFETCH(size_t, framesBefore);
        QFETCH(QString, error);
        const ReadBack r = readAll(bytes);
        // The error only has to contain the expected text; exactly `framesBefore` whole frames
        // must come first.
        QVERIFY2(QString::fromStdString(r.error).contains(error), r.error.c_str());
        QCOMPARE(r.frames.size(), framesBefore);
    }

    // A file cut at every byte gives the frames of its whole blocks and then
    // ends, or says it was cut short; never more, never a frame changed.
    void everyCutIsReadSafely()
    {
        const std::vector<CaptureFrame> frames = session();
        const std::vector<uint8_t> good = written(frames, Line{"/dev/ttyUSB0", 9600});
        size_t lastFrames = 0;
        // Every prefix from 0 bytes up to one short of the whole file.
        for (size_t size = 0; size < good.size(); ++size) {
            const std::vector<uint8_t> part(good.begin(), good.begin() + long(size));
            const ReadBack r = readAll(part);
            // A strictly shorter file may not silently yield all the frames: it either reports an
            // error or has fewer frames.
            QVERIFY2(!r.error.empty() || r.frames.size() < frames.size(), qPrintable(QString::number(size)));
            // More bytes never yield fewer frames.
            QVERIFY(r.frames.size() >= lastFrames);
            for (size_t i = 0; i < r.frames.size(); ++i)
                QVERIFY(r.frames[i] == frames[i]);
            lastFrames = r.frames.size();
        }
    }

    // A section written big-endian, with a simple packet, is read as well.
    void bigEndianSectionIsRead()
    {
        std::vector<uint8_t> bytes;
        // Appends a 32-bit value most significant byte first.
        auto be32 = [&](uint32_t v) {
            for (int s = 24; s >= 0; s -= 8)
                bytes.push_back(uint8_t(v >> s));
        };
        // Section header, 28 bytes: type, length, byte-order magic, version 1.0, a section length
        // of all ones (unknown, 64 bits), and the trailing length.
        be32(block::kSectionHeader), be32(28), be32(0x1A2B3C4D), be32(0x00010000), be32(0xFFFFFFFF), be32(0xFFFFFFFF),
            be32(28);
        // Interface block, 20 bytes. In big-endian order the 16-bit link type comes first, so it
        // is shifted into the high half. The snap length is 0.
        be32(block::kInterface), be32(20), be32(uint32_t(kLinkType) << 16), be32(0), be32(20);
        const std::vector<uint8_t> frame = reply(2, 9, {-1});
        // Simple packet: 8 header bytes + 4 for the original length + 12 bytes of frame and
        // padding + 4 trailer bytes = 28. The two bytes added below pad the frame up to those 12.
        be32(block::kSimplePacket), be32(12 + 4 + 12), be32(uint32_t(frame.size()));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        bytes.resize(bytes.size() + 2);
        be32(28);
        const ReadBack r = readAll(bytes);
        QCOMPARE(r.error, std::string());
        QCOMPARE(r.frames.size(), size_t(1));
        // A simple packet has no flags; the reader is expected to treat it as a received, good
        // frame.
        QCOMPARE(r.frames[0].direction, Direction::Received);
        QCOMPARE(r.frames[0].verdict, Verdict::Good);
        QCOMPARE(std::vector<uint8_t>(r.frames[0].bytes.begin(), r.frames[0].bytes.begin() + r.frames[0].size), frame);
    }

    // A 1 GB file (sparse) after a good start: the reader stops at once at
    // the first block that is no block, and reads no more of it.
    void hugeFileStopsAtTheDamage()
    {
        QTemporaryDir dir;
        const QByteArray path = dir.filePath(QStringLiteral("huge.pcapng")).toLocal8Bit();
        const std::vector<uint8_t> good = written(session(), Line{"/dev/ttyUSB0", 9600});
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, good.data(), good.size()), ssize_t(good.size()));
        // Extends the file to 2^30 bytes. The gap after the good data reads as zeros without being
        // stored.
        QCOMPARE(::ftruncate(fd, off_t(1) << 30), 0);
        // Rewinds, since write() left the offset at the end of the good data.
        QCOMPARE(::lseek(fd, 0, SEEK_SET), off_t(0));
        FileSource source(fd);
        CaptureReader reader(source);
        CaptureFrame f;
        size_t frames = 0;
        CaptureReader::Item item;
        while ((item = reader.next(f)) == CaptureReader::Item::Frame)
            ++frames;
        ::close(fd);
        QCOMPARE(item, CaptureReader::Item::Error);
        QCOMPARE(frames, session().size());
        // The error must point at the first byte past the good data, where the zeros begin.
        QVERIFY2(reader.error().find("at byte " + std::to_string(good.size())) != std::string::npos,
                 reader.error().c_str());
    }

    // A disk that fills up in the middle of a block (a file size limit here)
    // leaves only whole blocks: the file reads to its end without an error,
    // with exactly the frames the writer reported written.
    void fullDiskKeepsWholeBlocks()
    {
        QTemporaryDir dir;
        const QByteArray path = dir.filePath(QStringLiteral("full.pcapng")).toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        // The current file size limit is saved so it can be restored before any check can return
        // early.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = 1000;   // not a multiple of any block size here
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        FileSink sink(fd);
        CaptureWriter writer(sink, "test");
        std::string error;
        bool ok = writer.begin(Line{"/dev/ttyUSB0", 9600}, error);
        const std::vector<CaptureFrame> frames = session();
        // Cycles over the first nine session frames, which leave out the rate changes, and stops
        // at the first failed write.
        for (size_t i = 0; ok && i < 1000; ++i)
            ok = writer.write(frames[i % 9], error);
        // The limit and signal handler are restored before the checks, because a failed QVERIFY
        // returns from the test at once.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!ok);
        QVERIFY2(error == "File too large", error.c_str());
        QVERIFY(writer.written() > 0);
        // The file is no larger than the limit.
        QVERIFY(::lseek(fd, 0, SEEK_END) <= 1000);
        QCOMPARE(::lseek(fd, 0, SEEK_SET), off_t(0));
        FileSource source(fd);
        const ReadBack r = readAll(source);
        ::close(fd);
        QCOMPARE(r.error, std::string());
        // The frames read back equal the writer's count, so no part of the failed block is left
        // behind.
        QCOMPARE(r.frames.size(), size_t(writer.written()));
    }

    // A line listened to: its bytes, fed in pieces of every size, split into
    // requests, replies, damaged frames and noise as the receivers see them.
    void splitterFindsTheFrames()
    {
        // Byte 6 flipped to make a CRC error; the cut reply keeps 6 bytes.
        std::vector<uint8_t> crc = reply(3, 2, {99});
        crc[6] ^= 0x01;
        std::vector<uint8_t> cut = reply(3, 3, {99});
        cut.resize(6);
        std::vector<uint8_t> stream;
        auto add = [&](const std::vector<uint8_t> &bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); };
        add(request(3, 1, protocol::Command::T7GetPosition));
        add(reply(3, 1, {0x5AA55AA5}));              // start bytes inside the payload
        add({0x00, 0xFF, 0x5A, 0x00, 0x7F});         // noise with a start byte and an impossible length
        add(request(3, 2, protocol::Command::T7GetPosition));
        add(crc);
        add(request(3, 3, protocol::Command::T7GetPosition));
        add(cut);                                    // cut short, the next request right behind it
        add(request(3, 4, protocol::Command::T7GetPosition));
        add(reply(3, 4, {1}));
        add(request(3, 5, protocol::Command::T7GetPosition));
        add({0x5A, 0x35, 0x00});                     // cut short when the line goes quiet

        const std::vector<std::pair<Verdict, Direction>> expected{
            {Verdict::Good, Direction::Sent},      {Verdict::Good, Direction::Received},
            {Verdict::Noise, Direction::Received}, {Verdict::Good, Direction::Sent},
            {Verdict::CrcError, Direction::Received}, {Verdict::Good, Direction::Sent},
            {Verdict::Framing, Direction::Received}, {Verdict::Good, Direction::Sent},
            {Verdict::Good, Direction::Received},  {Verdict::Good, Direction::Sent},
            {Verdict::Noise, Direction::Received},
        };
        // Feeding the stream 1, 3 or 7 bytes at a time, or all at once, must give the same frames.
        for (size_t piece : {size_t(1), size_t(3), size_t(7), stream.size()}) {
            LineSplitter splitter;
            std::vector<CaptureFrame> found;
            CaptureFrame f;
            for (size_t at = 0; at < stream.size(); at += piece) {
                // Each piece is stamped with the base time plus its byte offset.
                splitter.feed(stream.data() + at, std::min(piece, stream.size() - at), kStart + int64_t(at));
                while (splitter.next(f))
                    found.push_back(f);
            }
            // idle() closes the trailing 3 bytes, which come out as noise, the last expected
            // entry.
            splitter.idle();
            while (splitter.next(f))
                found.push_back(f);
            QCOMPARE(found.size(), expected.size());
            size_t bytes = 0;
            for (size_t i = 0; i < found.size(); ++i) {
                QVERIFY2(found[i].verdict == expected[i].first && found[i].direction == expected[i].second,
                         qPrintable(QStringLiteral("piece %1, frame %2: verdict %3").arg(piece).arg(i)
                                        .arg(int(found[i].verdict))));
                // Summing the lengths checks that no byte is lost or counted twice.
                bytes += found[i].length;
            }
            // Every byte heard is in exactly one piece.
            QCOMPARE(bytes, stream.size());
            // Seven frames are good and two are damaged (the CRC error and the cut reply); noise
            // counts as neither.
            QCOMPARE(splitter.stats().frames, uint64_t(7));
            QCOMPARE(splitter.stats().damaged, uint64_t(2));
            QCOMPARE(found[6].length, uint32_t(cut.size()));
            // Nothing is left buffered after idle().
            QCOMPARE(splitter.pending(), size_t(0));
        }
    }

    // The driver's tap through the adapter: what the line log recorded, with
    // its times counted from the monitor's start.
    void tapReaderGivesTheLineLog()
    {
        diag::LinkMonitor monitor;
        // A transaction recorded before the TapReader exists, so it must not show up in what the
        // tap takes.
        Transaction early(Op::T7GetPosition);
        early.line.begin(3);
        const std::vector<uint8_t> ask = request(3, 1, protocol::Command::T7GetPosition);
        early.line.sent(ask.data(), ask.size());
        early.line.end(ZLT_ERR_NO_ANSWER);
        monitor.record(early);

        TapReader tap(monitor);   // from here on
        Transaction read(Op::T7GetPosition);
        read.line.begin(3);
        read.line.sent(ask.data(), ask.size());
        const std::vector<uint8_t> noise{1, 2, 3};
        // Three bytes stored, with 300 given as the length heard.
        read.line.received(noise.data(), noise.size(), Verdict::Noise, 300);
        const std::vector<uint8_t> answer = reply(3, 1, {42});
        read.line.received(answer.data(), answer.size(), Verdict::Good);
        read.line.end(0);
        monitor.record(read);

        std::vector<CaptureFrame> frames;
        // take() returns 0 here and gives only the three frames of the later transaction.
        QCOMPARE(tap.take(frames), uint64_t(0));
        QCOMPARE(frames.size(), size_t(3));
        QCOMPARE(frames[0].direction, Direction::Sent);
        QCOMPARE(frames[1].verdict, Verdict::Noise);
        QCOMPARE(frames[1].length, 300u);
        QCOMPARE(frames[1].size, uint8_t(3));
        QCOMPARE(frames[2].verdict, Verdict::Good);
        QVERIFY(frames[0].timeUs >= monitor.startWallMs() * 1000);
        QVERIFY(frames[2].timeUs >= frames[0].timeUs);
        // Decoded as the monitor decodes its own frames.
        diag::FrameDecoder decoder;
        decoder.decode(toTapped(frames[0]));
        const diag::DecodedFrame d = decoder.decode(toTapped(frames[2]));
        QCOMPARE(d.name, std::string("ok (T7 get position)"));
        QCOMPARE(d.values, std::string("42"));
        // A second take adds no frames: the vector still holds three.
        QCOMPARE(tap.take(frames), uint64_t(0));
        QCOMPARE(frames.size(), size_t(3));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestCaptureFile)
#include "tst_capture_file.moc"
