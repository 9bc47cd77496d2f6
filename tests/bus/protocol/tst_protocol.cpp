// Framing, CRC and the command table of the wire protocol.

#include "bus/status/ZltStatus.h"
#include "bus/protocol/Commands.h"
#include "bus/protocol/Crc16.h"
#include "bus/protocol/Frame.h"
#include "bus/transaction/Operations.h"

#include <QtTest>

using namespace zlt;
using namespace zlt::protocol;

using Bytes = std::vector<uint8_t>;
// Registering the byte vector and its list as metatypes lets QTest::addColumn and QFETCH carry
// them in the data-driven tests below.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(QList<Bytes>)

namespace {

// Builds a request whose code byte is the command and whose payload holds each value in turn, as
// putValue writes it.
Frame request(uint8_t address, uint8_t sequence, Command command, std::initializer_list<int32_t> values = {})
{
    Frame f{FrameKind::Request, address, sequence, uint8_t(command), {}};
    for (int32_t v : values)
        putValue(f.payload, v);
    return f;
}

// A reply always carries WireStatus::Ok in its code byte, so it stands for a successful answer.
Frame reply(uint8_t address, uint8_t sequence, std::initializer_list<int32_t> values = {})
{
    Frame f{FrameKind::Reply, address, sequence, uint8_t(WireStatus::Ok), {}};
    for (int32_t v : values)
        putValue(f.payload, v);
    return f;
}

// Joins the parts in order; empty parts add nothing, which the noise cases rely on.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every frame the parser finds in `bytes`, fed in pieces of `chunk` bytes, then the line going idle.
std::vector<Frame> parseAll(FrameKind kind, const Bytes &bytes, size_t chunk = 0, FrameParser::Stats *stats = nullptr)
{
    FrameParser parser(kind);
    std::vector<Frame> found;
    // A chunk of 0 feeds the whole buffer at once; the max keeps the step at least 1 even for an
    // empty buffer.
    const size_t step = chunk ? chunk : std::max<size_t>(bytes.size(), 1);
    for (size_t at = 0; at < bytes.size(); at += step) {
        parser.feed(bytes.data() + at, std::min(step, bytes.size() - at));
        // Frames are drained after every feed, because a frame can be completed by any piece, not
        // only the last.
        while (auto f = parser.next())
            found.push_back(*f);
    }
    // Going idle hands out what the parser still holds, and a frame cut short there is dropped
    // rather than returned, as truncatedFrameIsDropped checks.
    for (Frame &f : parser.flushIdle())
        found.push_back(f);
    if (stats)
        *stats = parser.stats();
    return found;
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void crcCheckValue()
    {
        const char text[] = "123456789";
        // The nine ASCII digits are the usual check input, and one expected value pins down
        // polynomial, start value and bit order together.
        QCOMPARE(crc16(reinterpret_cast<const uint8_t *>(text), 9), uint16_t(0xEA82));
    }

    void frameLayout()
    {
        // A request for the T7 position at address 3, sequence 5; the CRC goes low byte first.
        const Bytes bytes = encodeFrame(request(3, 5, Command::T7GetPosition));
        // Four header bytes and two CRC bytes: T7GetPosition sends no values, so the payload is
        // empty.
        QCOMPARE(bytes.size(), size_t(6));
        // Start byte 0xA5 marks a request; 0x53 packs sequence 5 in the high nibble and address 3
        // in the low one; 0x14 is the command code and 0x00 the payload length.
        QCOMPARE(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xA5, 0x53, 0x14, 0x00}));
        const uint16_t crc = crc16(bytes.data(), 4);
        QCOMPARE(bytes[4], uint8_t(crc & 0xFF));
        QCOMPARE(bytes[5], uint8_t(crc >> 8));

        const Bytes answer = encodeFrame(reply(3, 5, {-2}));
        // A reply starts with 0x5A, its code byte is the status (0 for Ok), the length is 4, and
        // -2 goes out little-endian in two's complement as FE FF FF FF.
        QCOMPARE(Bytes(answer.begin(), answer.begin() + 8), (Bytes{0x5A, 0x53, 0x00, 0x04, 0xFE, 0xFF, 0xFF, 0xFF}));
    }

    void everyCommandRoundTrips_data()
    {
        QTest::addColumn<int>("code");
        for (const CommandInfo &info : allCommands())
            QTest::newRow(info.name) << int(info.command);
    }

    void everyCommandRoundTrips()
    {
        QFETCH(int, code);
        const CommandInfo *info = commandInfo(uint8_t(code));
        QVERIFY(info);
        // Every command must fit a frame both ways, so no entry in the table can ask for more
        // values than the line carries.
        QVERIFY(requestSize(*info) <= kMaxFrameSize && replySize(*info) <= kMaxFrameSize);
        // Device commands get a real address, 14, and the rest the broadcast address, so each is
        // framed as it would be sent.
        const uint8_t address = info->addressing == Addressing::Device ? 14 : kBroadcastAddress;

        Frame req{FrameKind::Request, address, 9, uint8_t(code), {}};
        // 0x81020304 has its top bit set, so the values are negative and the byte order is
        // visible; adding i keeps each value distinct.
        for (int i = 0; i < info->requestValues; ++i)
            putValue(req.payload, int32_t(0x81020304) + i);
        Frame rep{FrameKind::Reply, address, 9, uint8_t(WireStatus::Ok), {}};
        for (int i = 0; i < info->replyValues; ++i)
            putValue(rep.payload, -1000 * i - 7);

        const auto requests = parseAll(FrameKind::Request, encodeFrame(req));
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0], req);
        // The table lookup returns the same entry, so the decoded code byte maps back to this
        // command.
        QCOMPARE(commandInfo(requests[0].code), info);
        const auto replies = parseAll(FrameKind::Reply, encodeFrame(rep));
        QCOMPARE(replies.size(), size_t(1));
        QCOMPARE(replies[0], rep);
        for (int i = 0; i < info->replyValues; ++i)
            QCOMPARE(getValue(replies[0].payload, size_t(i)), -1000 * i - 7);
        // A parser of the other direction sees nothing in it.
        QVERIFY(parseAll(FrameKind::Reply, encodeFrame(req)).empty());
    }

    // The list of driver operations and the command table agree: every
    // operation on the line names its command, and a device operation's
    // values after the address travel in the request, its out-values in the reply.
    void operationsMatchTheirCommands()
    {
        for (const OperationInfo &op : kOperations) {
            if (!op.onLine()) {
                // An operation that never reaches the line must carry the kLocal marker instead of
                // a command.
                QVERIFY2(op.command == kLocal, op.name);
                continue;
            }
            const CommandInfo &command = commandInfo(op.command);
            QCOMPARE(QString(command.name), QString(op.name));
            if (op.scope != Scope::Device)
                continue;
            QVERIFY2(command.addressing == Addressing::Device, op.name);
            // The first input of a device operation is its address, which travels in the header,
            // so only the rest are request values.
            QCOMPARE(int(command.requestValues), op.inputs - 1);
            QCOMPARE(int(command.replyValues), int(op.outputs));
        }
    }

    void addressAndSequenceNibbles()
    {
        for (uint8_t address = 0; address < 16; ++address)
            for (uint8_t sequence = 0; sequence < 16; ++sequence) {
                // All 256 pairs of address and sequence nibbles must come back unchanged.
                const auto found = parseAll(FrameKind::Request, encodeFrame(request(address, sequence, Command::Identify)));
                QCOMPARE(found.size(), size_t(1));
                QCOMPARE(found[0].address, address);
                QCOMPARE(found[0].sequence, sequence);
            }
        // 16 does not fit in a nibble, so encodeFrame refuses it by returning no bytes at all.
        QVERIFY(encodeFrame(request(16, 0, Command::Identify)).empty());
        QVERIFY(encodeFrame(request(0, 16, Command::Identify)).empty());
    }

    // A single flipped bit anywhere, start byte to CRC, is never taken for a
    // frame, and the good frame sent after it (the retry) is still found.
    void flippedBitIsRejected()
    {
        const Frame original = reply(13, 7, {0x12345678, -1});
        const Bytes good = encodeFrame(original);
        const Frame retry = reply(13, 8, {0x12345678, -1});
        for (size_t bit = 0; bit < good.size() * 8; ++bit) {
            Bytes damaged = good;
            // Flips one bit: bit 13, for example, is bit 5 of byte 1.
            damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
            FrameParser::Stats stats;
            QVERIFY2(parseAll(FrameKind::Reply, damaged, 0, &stats).empty(), qPrintable(QString("bit %1").arg(bit)));
            // Every rejection is counted under at least one of CRC error, truncation or discarded
            // bytes.
            QVERIFY(stats.crcErrors + stats.truncated + stats.discarded > 0);
            // The retry has sequence 8, so finding it proves the parser resynchronised after the
            // damage instead of recovering the original.
            const auto found = parseAll(FrameKind::Reply, concat({damaged, encodeFrame(retry)}));
            QCOMPARE(found.size(), size_t(1));
            QCOMPARE(found[0], retry);
        }
    }

    void truncatedFrameIsDropped()
    {
        const Bytes good = encodeFrame(reply(2, 1, {5, 6, 7}));
        for (size_t keep = 1; keep < good.size(); ++keep) {
            FrameParser parser(FrameKind::Reply);
            parser.feed(good.data(), keep);
            QVERIFY(!parser.next());
            // Every byte of the partial frame is held while the parser waits for the rest.
            QCOMPARE(parser.pending(), keep);  // waiting for the rest
            QVERIFY(parser.flushIdle().empty());
            // Going idle drops the held bytes and counts them as truncated.
            QCOMPARE(parser.pending(), size_t(0));
            QVERIFY(parser.stats().truncated > 0);
        }
    }

    void noiseAroundFrames_data()
    {
        QTest::addColumn<Bytes>("before");
        QTest::addColumn<Bytes>("between");
        QTest::addColumn<Bytes>("after");
        QTest::addColumn<int>("chunk");

        const Bytes plain{0x00, 0xFF, 0x13, 0x37};
        // Stray start bytes make the parser try a header that is not there; it must step past them
        // without losing a real frame.
        const Bytes starts{0x5A, 0x5A, 0x01, 0x5A};                      // start bytes of replies
        const Bytes bigHeader{0x5A, 0x03, 0x00, uint8_t(kMaxPayload)};    // a header promising a full payload
        const Bytes oversize{0x5A, 0x03, 0x00, 0xFF};                     // a length past the maximum
        const Bytes requestFrame = encodeFrame(request(3, 1, Command::T7GetPosition));
        // Chunk 0 feeds everything at once, 1 feeds byte by byte, and 3 splits headers and CRCs at
        // odd places.
        for (int chunk : {0, 1, 3}) {
            const QByteArray suffix = QByteArray(" in pieces of ") + QByteArray::number(chunk);
            QTest::newRow("none" + suffix) << Bytes{} << Bytes{} << Bytes{} << chunk;
            QTest::newRow("plain noise before" + suffix) << plain << Bytes{} << Bytes{} << chunk;
            QTest::newRow("plain noise between" + suffix) << Bytes{} << plain << Bytes{} << chunk;
            QTest::newRow("plain noise after" + suffix) << Bytes{} << Bytes{} << plain << chunk;
            QTest::newRow("start bytes everywhere" + suffix) << starts << starts << starts << chunk;
            QTest::newRow("header promising a long payload" + suffix) << bigHeader << bigHeader << bigHeader << chunk;
            QTest::newRow("oversize length" + suffix) << oversize << oversize << oversize << chunk;
            QTest::newRow("a request on the line" + suffix) << requestFrame << requestFrame << requestFrame << chunk;
        }
    }

    void noiseAroundFrames()
    {
        QFETCH(Bytes, before);
        QFETCH(Bytes, between);
        QFETCH(Bytes, after);
        QFETCH(int, chunk);
        const Frame first = reply(3, 1, {42});
        const Frame second = reply(0, 2, {1, 2, 3, 4});
        const auto found = parseAll(FrameKind::Reply,
                                    concat({before, encodeFrame(first), between, encodeFrame(second), after}),
                                    size_t(chunk));
        QCOMPARE(found.size(), size_t(2));
        QCOMPARE(found[0], first);
        QCOMPARE(found[1], second);
    }

    // What the parser passes over comes out once, as it stood on the line: a
    // damaged frame whole (its tail is not noise as well), a bad header as its
    // header, a frame cut short as its bytes, noise as the bytes it skipped;
    // each good frame's own bytes come with it.
    void damageIsHandedOutExactly_data()
    {
        QTest::addColumn<Bytes>("line");
        QTest::addColumn<QList<int>>("kinds");       // FrameParser::Damage::Kind, in line order
        QTest::addColumn<QList<Bytes>>("pieces");    // the bytes of each
        QTest::addColumn<int>("frames");
        const Bytes good1 = encodeFrame(reply(3, 1, {100}));
        const Bytes good2 = encodeFrame(reply(4, 1, {200}));
        Bytes damaged = encodeFrame(reply(5, 1, {300, 301}));
        // Byte 6 lies in the payload (bytes 4 to 11 of this 14-byte frame), so only the CRC check
        // can catch it.
        damaged[6] ^= 0x10;
        const Bytes oversize{0x5A, 0x13, 0x00, 0xFF};
        const Bytes noise{0x11, 0x22, 0x33};
        // Six of good2's ten bytes: the four header bytes and two of the payload's four.
        const Bytes cut(good2.begin(), good2.begin() + 6);
        using K = FrameParser::Damage::Kind;
        QTest::newRow("damaged frame between good ones")
            << concat({good1, damaged, good2}) << QList<int>{int(K::Crc)} << QList<Bytes>{damaged} << 2;
        QTest::newRow("damaged frame last") << concat({good1, damaged}) << QList<int>{int(K::Crc)}
                                            << QList<Bytes>{damaged} << 1;
        QTest::newRow("noise, then a bad header")
            << concat({noise, good1, oversize, good2}) << QList<int>{int(K::Noise), int(K::Oversize)}
            << QList<Bytes>{noise, oversize} << 2;
        QTest::newRow("frame cut short at the end") << concat({good1, cut}) << QList<int>{int(K::Truncated)}
                                                    << QList<Bytes>{cut} << 1;
        QTest::newRow("clean line") << concat({good1, good2}) << QList<int>{} << QList<Bytes>{} << 2;
    }

    void damageIsHandedOutExactly()
    {
        QFETCH(Bytes, line);
        QFETCH(QList<int>, kinds);
        QFETCH(QList<Bytes>, pieces);
        QFETCH(int, frames);
        FrameParser parser(FrameKind::Reply);
        // Damage records are collected only once they are switched on.
        parser.keepDamage(true);
        parser.feed(line.data(), line.size());
        Bytes seen;   // the good frames' own bytes, in order
        int found = 0;
        Frame frame;
        while (parser.next(frame, true)) {
            ++found;
            const auto bytes = parser.frameBytes();
            // The bytes handed out with each frame are exactly what encodeFrame makes of it.
            QCOMPARE(Bytes(bytes.begin(), bytes.end()), encodeFrame(frame));
            seen.insert(seen.end(), bytes.begin(), bytes.end());
        }
        QCOMPARE(found, frames);
        QList<int> gotKinds;
        QList<Bytes> gotPieces;
        for (const FrameParser::Damage &d : parser.damage()) {
            gotKinds.append(int(d.kind));
            gotPieces.append(Bytes(d.bytes.begin(), d.bytes.begin() + d.size));
            // For these short pieces the count of damaged bytes equals the bytes kept, so nothing
            // was cut from a record.
            QCOMPARE(d.count, uint32_t(d.size));
        }
        QCOMPARE(gotKinds, kinds);
        QCOMPARE(gotPieces, pieces);
        // After a whole-line feed nothing may remain pending: every byte was either a frame or a
        // damage record.
        QCOMPARE(parser.pending(), size_t(0));
        // Clearing damage empties the record list.
        parser.clearDamage();
        QVERIFY(parser.damage().empty());
    }

    void lengthLimit()
    {
        Frame largest = reply(1, 1);
        // A payload of exactly kMaxPayload bytes is the largest frame the parser accepts.
        largest.payload.assign(kMaxPayload, 0xA5);
        const auto found = parseAll(FrameKind::Reply, encodeFrame(largest));
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found[0], largest);

        Frame tooLong = largest;
        tooLong.payload.push_back(0);
        // One byte more and encodeFrame refuses to build it, returning an empty vector.
        QVERIFY(encodeFrame(tooLong).empty());

        // Built by hand with a correct CRC, it is still refused by its length alone.
        Bytes forged{0x5A, 0x11, 0x00, uint8_t(kMaxPayload + 1)};
        // The CRC covers header and payload and is appended low byte first, as encodeFrame does,
        // so only the length can reject it.
        forged.insert(forged.end(), kMaxPayload + 1, 0x00);
        const uint16_t crc = crc16(forged.data(), forged.size());
        forged.push_back(uint8_t(crc & 0xFF));
        forged.push_back(uint8_t(crc >> 8));
        const Frame next = reply(1, 2, {9});
        FrameParser::Stats stats;
        const auto afterForged = parseAll(FrameKind::Reply, concat({forged, encodeFrame(next)}), 0, &stats);
        QCOMPARE(afterForged.size(), size_t(1));
        QCOMPARE(afterForged[0], next);
        // The forged frame counts once as oversize, and the good frame right after it is still
        // found.
        QCOMPARE(stats.oversize, 1u);
    }

    void statusBytes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("wire");
        QTest::newRow("ok") << int(ZLT_OK) << int(WireStatus::Ok);
        QTest::newRow("out of range") << int(ZLT_ERR_OUT_OF_RANGE) << int(WireStatus::OutOfRange);
        QTest::newRow("bad port") << int(ZLT_ERR_BAD_PORT) << int(WireStatus::BadPort);
        QTest::newRow("wrong model") << int(ZLT_ERR_WRONG_MODEL) << int(WireStatus::WrongModel);
        QTest::newRow("refused") << int(ZLT_ERR_DEVICE_REFUSED) << int(WireStatus::Refused);
        QTest::newRow("busy") << int(ZLT_ERR_DEVICE_BUSY) << int(WireStatus::Busy);
        QTest::newRow("unknown command") << int(ZLT_ERR_DEVICE_COMMAND) << int(WireStatus::UnknownCommand);
        QTest::newRow("fault") << int(ZLT_ERR_DEVICE_FAULT) << int(WireStatus::Fault);
        QTest::newRow("bad request") << int(ZLT_ERR_BAD_FRAME) << int(WireStatus::BadRequest);
        QTest::newRow("address in use") << int(ZLT_ERR_ADDRESS_IN_USE) << int(WireStatus::AddressInUse);
        // A status with no wire byte of its own travels as Extended, with the status number in the
        // payload.
        QTest::newRow("no byte of its own") << int(ZLT_ERR_NOT_INITIALIZED) << int(WireStatus::Extended);
    }

    void statusBytes()
    {
        QFETCH(int, status);
        QFETCH(int, wire);
        std::vector<uint8_t> payload;
        // wireStatusFor fills the payload only for the extended case; statusFromWire must restore
        // the same status from code and payload.
        const uint8_t code = wireStatusFor(status, payload);
        QCOMPARE(int(code), wire);
        QCOMPARE(statusFromWire(code, payload), status);
    }

    void malformedStatusIsRefused()
    {
        // An unknown code byte gives -1 instead of a status.
        QCOMPARE(statusFromWire(0x77, {}), -1);
        // Two payload bytes are not a whole value, so the extended status is refused.
        QCOMPARE(statusFromWire(uint8_t(WireStatus::Extended), {1, 2}), -1);
        std::vector<uint8_t> zero;
        putValue(zero, 0);  // an extended status must not claim success
        QCOMPARE(statusFromWire(uint8_t(WireStatus::Extended), zero), -1);
    }

    void floatsTravelAsTheirBits()
    {
        for (float value : {0.0f, -2.25f, 1.5e-7f, 3.4e38f}) {
            std::vector<uint8_t> payload;
            // The float goes out as its 32-bit pattern, so every value, tiny or huge, must come
            // back bit for bit.
            putValue(payload, floatToBits(value));
            QCOMPARE(bitsToFloat(getValue(payload, 0)), value);
        }
    }

    void wireTimes()
    {
        // 10 bits a byte: 96 bytes take 100 ms at 9600 baud and a little over 8.3 ms at 115200.
        QCOMPARE(wireTimeUs(96, 9600), int64_t(100000));
        // 960 bits at 115200 baud take 8333.3 µs; the expected 8334 shows the time is rounded up.
        QCOMPARE(wireTimeUs(96, 115200), int64_t(8334));
        QVERIFY(isBaudRate(57600));
        // 57600 is among the accepted rates and 4800 is not.
        QVERIFY(!isBaudRate(4800));
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
