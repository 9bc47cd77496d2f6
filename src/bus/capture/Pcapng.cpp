/*
 * Writes and reads pcapng files in bounded memory. The writer builds each block in m_block:
 * begin() puts the type and a placeholder length, the put helpers append little-endian fields and
 * 4-byte-padded options, and end() fills in the length at both ends before handing the whole block
 * to the sink in one call. The reader's next() reads one block at a time: it validates the head,
 * the length and the trailing copy of the length, then keeps the block's body in m_body. It then
 * sends section headers, interface descriptions and packets to their own parsers and skips every
 * other type. The byte order is taken from each section header's magic and applies to every later
 * get16/get32/get64.
 */
#include "Pcapng.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zlt::capture {

namespace {

// Written through put32 like every other field, so it lands in the file low byte first; a reader
// of either byte order tells the file's order from it.
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr size_t kHeadSize = 8;      // block type and length
constexpr size_t kTrailerSize = 4;   // the length again

namespace option {
// Option codes are only meaningful within a block type, so the same number 2 is the interface name
// in an interface description and the flags in an enhanced packet.
constexpr uint16_t kEnd = 0;
constexpr uint16_t kComment = 1;
constexpr uint16_t kUserApplication = 4;   // section header
constexpr uint16_t kName = 2;              // interface
constexpr uint16_t kDescription = 3;
constexpr uint16_t kSpeed = 8;
constexpr uint16_t kTimeResolution = 9;
constexpr uint16_t kTimeOffset = 14;
constexpr uint16_t kFlags = 2;             // enhanced packet
constexpr uint16_t kDropped = 5;           // interface statistics (isb_ifdrop)
} // namespace option

// Rounds up to a multiple of 4, as every pcapng field boundary needs: 5 gives 8, 8 stays 8.
size_t padded(size_t size)
{
    return (size + 3) & ~size_t(3);
}

// Uppercase hex pairs separated by spaces, used in error messages: bytes 0x0A 0xFF give "0A FF".
std::string hexBytes(const uint8_t *p, size_t size)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i)
            text.push_back(' ');
        text.push_back(kDigits[p[i] >> 4]);
        text.push_back(kDigits[p[i] & 0x0F]);
    }
    return text;
}

std::string at(uint64_t offset)
{
    return "at byte " + std::to_string(offset);
}

} // namespace

// --- writing ---------------------------------------------------------------

bool FileSink::writeBlock(const uint8_t *data, size_t size, std::string &error)
{
    struct stat status {};
    // Only a regular file can be cut back after a partial write; for a pipe or terminal `before`
    // stays -1 and no rollback is tried.
    const bool regular = ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode);
    const off_t before = regular ? ::lseek(m_fd, 0, SEEK_CUR) : off_t(-1);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes no bytes is reported as no space left on the device.
            const int code = n < 0 ? errno : ENOSPC;
            // What got in of this block goes again, so the file ends with a whole block.
            if (done > 0 && before >= 0 && ::ftruncate(m_fd, before) == 0)
                ::lseek(m_fd, before, SEEK_SET);
            error = std::strerror(code);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Little-endian whatever the host: 0x11223344 is appended as 44 33 22 11.
void PcapngWriter::put32(uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        m_block.push_back(uint8_t(value >> shift));
}

void PcapngWriter::put16(uint16_t value)
{
    m_block.push_back(uint8_t(value));
    m_block.push_back(uint8_t(value >> 8));
}

void PcapngWriter::putBytes(const void *data, size_t size)
{
    const auto *p = static_cast<const uint8_t *>(data);
    m_block.insert(m_block.end(), p, p + size);
    // Padding is applied to the whole block size, which starts aligned, so each field's bytes are
    // followed by zeros up to the next 4-byte boundary.
    m_block.resize(padded(m_block.size()), 0);
}

void PcapngWriter::putOption(uint16_t code, const void *data, size_t size)
{
    put16(code);
    // The length field holds the unpadded size; callers clamp strings to 0xFFFF so this 16-bit
    // cast cannot wrap.
    put16(uint16_t(size));
    putBytes(data, size);
}

void PcapngWriter::begin(uint32_t type)
{
    m_block.clear();
    put32(type);
    // Patched by end(), because the size is only known once every field and option is in.
    put32(0);   // the length, once known
}

bool PcapngWriter::end(std::string &error)
{
    // The total counts the trailer about to be added: a block of 24 bytes so far has 28 written at
    // bytes 4 to 7 and again as its last four bytes.
    const uint32_t total = uint32_t(m_block.size() + kTrailerSize);
    for (int i = 0; i < 4; ++i)
        m_block[4 + size_t(i)] = uint8_t(total >> (8 * i));
    put32(total);
    return m_sink.writeBlock(m_block.data(), m_block.size(), error);
}

bool PcapngWriter::writeSectionHeader(const std::string &application, std::string &error)
{
    begin(block::kSectionHeader);
    put32(kByteOrderMagic);
    put16(1);   // version 1.0
    put16(0);
    put32(0xFFFFFFFF);   // section length: not given
    put32(0xFFFFFFFF);
    // The end-of-options marker is written only when an option was, so a section header without an
    // application name has no options at all.
    if (!application.empty()) {
        putOption(option::kUserApplication, application.data(), std::min<size_t>(application.size(), 0xFFFF));
        put32(0);   // end of options
    }
    // Interface numbers are per section, so a new section header starts them again from 0.
    m_interfaces = 0;
    return end(error);
}

int PcapngWriter::writeInterface(const Interface &interface, std::string &error)
{
    begin(block::kInterface);
    put16(interface.linkType);
    put16(0);
    put32(interface.snapLength);
    if (!interface.name.empty())
        putOption(option::kName, interface.name.data(), std::min<size_t>(interface.name.size(), 0xFFFF));
    if (!interface.description.empty())
        putOption(option::kDescription, interface.description.data(),
                  std::min<size_t>(interface.description.size(), 0xFFFF));
    if (interface.speed > 0) {
        uint8_t speed[8];
        for (int i = 0; i < 8; ++i)
            speed[i] = uint8_t(interface.speed >> (8 * i));
        putOption(option::kSpeed, speed, sizeof speed);
    }
    // Value 6 is a decimal exponent: timestamps count 10^-6 seconds, so the microsecond times of
    // packets are written as they are.
    const uint8_t microseconds = 6;
    putOption(option::kTimeResolution, &microseconds, 1);
    // Options always end with the end marker here, because the time resolution option is always
    // present.
    put32(0);
    if (!end(error))
        return -1;
    // The index the packets of this interface must name; it advances only when the block was
    // written.
    return int(m_interfaces++);
}

bool PcapngWriter::writePacket(const Packet &packet, std::string &error)
{
    begin(block::kEnhancedPacket);
    put32(packet.interface);
    const uint64_t time = uint64_t(packet.timeUs);
    // The 64-bit timestamp goes as its high 32 bits first, then its low 32 bits.
    put32(uint32_t(time >> 32));
    put32(uint32_t(time));
    put32(uint32_t(packet.data.size()));
    // The original length is never less than what is stored: originalLength 3 with 10 data bytes
    // is written as 10.
    put32(std::max(packet.originalLength, uint32_t(packet.data.size())));
    putBytes(packet.data.data(), packet.data.size());
    const bool options = packet.hasFlags || !packet.comment.empty();
    if (packet.hasFlags) {
        uint8_t value[4];
        for (int i = 0; i < 4; ++i)
            value[i] = uint8_t(packet.flags >> (8 * i));
        putOption(option::kFlags, value, sizeof value);
    }
    if (!packet.comment.empty())
        putOption(option::kComment, packet.comment.data(), std::min<size_t>(packet.comment.size(), 0xFFFF));
    if (options)
        put32(0);
    return end(error);
}

bool PcapngWriter::writeStatistics(uint32_t interface, int64_t timeUs, uint64_t dropped, std::string &error)
{
    begin(block::kInterfaceStatistics);
    put32(interface);
    const uint64_t time = uint64_t(timeUs);
    put32(uint32_t(time >> 32));
    put32(uint32_t(time));
    uint8_t value[8];
    for (int i = 0; i < 8; ++i)
        value[i] = uint8_t(dropped >> (8 * i));
    // The lost-frame count goes in as an 8-byte little-endian value under the interface-drop
    // option.
    putOption(option::kDropped, value, sizeof value);
    put32(0);
    return end(error);
}

// --- reading ---------------------------------------------------------------

size_t FileSource::read(uint8_t *out, size_t size)
{
    // Loops until `size` bytes came, the end of the file or an error; a short count with error()
    // empty means the end was reached.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(m_fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = std::strerror(errno);
            break;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return done;
}

size_t MemorySource::read(uint8_t *out, size_t size)
{
    // Gives what remains up to `size`; at the end it returns 0 and leaves the position where it
    // was.
    const size_t n = std::min(size, m_size - m_at);
    if (n > 0)
        std::memcpy(out, m_data + m_at, n);
    m_at += n;
    return n;
}

uint32_t PcapngReader::get32(const uint8_t *p) const
{
    // m_swap is set when the section's magic shows big-endian order: bytes 01 02 03 04 read as
    // 0x04030201 normally and as 0x01020304 swapped.
    return m_swap ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                  : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint16_t PcapngReader::get16(const uint8_t *p) const
{
    return m_swap ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint64_t PcapngReader::get64(const uint8_t *p) const
{
    // The first four bytes are the low half in little-endian order and the high half in big-endian
    // order.
    const uint64_t first = get32(p), second = get32(p + 4);
    return m_swap ? first << 32 | second : second << 32 | first;
}

PcapngReader::Item PcapngReader::fail(const std::string &text)
{
    m_error = text;
    // m_done makes every later next() return Error again with the same text.
    m_done = true;
    return Item::Error;
}

bool PcapngReader::readExactly(uint8_t *out, size_t size, size_t &got)
{
    got = m_source.read(out, size);
    // The offset advances by what was actually read, even on a short read, so it always names the
    // next byte of the file.
    m_offset += got;
    return got == size;
}

template <class Visit>
bool PcapngReader::options(uint64_t blockAt, size_t from, Visit visit)
{
    // Options fill the body up to the trailer; the walk ends at the end marker, or when fewer than
    // 4 bytes are left for an option header.
    const size_t end = m_body.size() - kTrailerSize;
    size_t p = from;
    while (p + 4 <= end) {
        const uint16_t code = get16(&m_body[p]);
        const uint16_t length = get16(&m_body[p + 2]);
        if (code == option::kEnd)
            break;
        // Written as a subtraction, since p + 4 <= end, so a huge length cannot overflow the
        // comparison.
        if (length > end - p - 4) {
            m_error = "block " + at(blockAt) + ": option " + std::to_string(code) + " of " + std::to_string(length)
                      + " bytes runs past the block (damaged)";
            return false;
        }
        visit(code, &m_body[p + 4], length);
        p += 4 + padded(length);
    }
    return true;
}

PcapngReader::Item PcapngReader::next()
{
    for (;;) {
        if (m_done)
            return m_error.empty() ? Item::End : Item::Error;
        const uint64_t blockAt = m_offset;
        uint8_t head[kHeadSize + 4];
        size_t got = 0;
        // Running out cleanly between blocks ends the file only after a section has begun; no
        // bytes at all is an empty file, and some bytes means a cut-short block header.
        if (!readExactly(head, kHeadSize, got)) {
            if (!m_source.error().empty())
                return fail("cannot read " + at(blockAt) + ": " + m_source.error());
            if (got == 0 && m_inSection) {
                m_done = true;
                return Item::End;
            }
            if (got == 0)
                return fail("the file is empty: not a pcapng capture");
            return fail("the file ends inside the block header " + at(blockAt) + " (cut short)");
        }
        // The section header's type bytes read the same in either byte order, so it is recognised
        // before the order is known.
        const bool sectionStart = head[0] == 0x0A && head[1] == 0x0D && head[2] == 0x0D && head[3] == 0x0A;
        // Before the first section only a section header may come; the opening four bytes, read
        // big-endian, are matched against the pcap values the message names.
        if (!m_inSection && !sectionStart) {
            const uint32_t first = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
            if (first == 0xD4C3B2A1 || first == 0xA1B2C3D4 || first == 0x4D3CB2A1 || first == 0xA1B23C4D)
                return fail("a pcap file, not pcapng: captures are read as pcapng");
            return fail("not a pcapng capture: it starts with " + hexBytes(head, 4));
        }
        size_t headSize = kHeadSize;
        // The byte-order magic must be read before the block length can be decoded, because get32
        // depends on m_swap.
        if (sectionStart) {
            if (!readExactly(head + kHeadSize, 4, got))
                return fail("the file ends inside the section header " + at(blockAt) + " (cut short)");
            headSize += 4;
            const uint8_t *magic = head + kHeadSize;
            if (magic[0] == 0x4D && magic[1] == 0x3C && magic[2] == 0x2B && magic[3] == 0x1A)
                m_swap = false;
            else if (magic[0] == 0x1A && magic[1] == 0x2B && magic[2] == 0x3C && magic[3] == 0x4D)
                m_swap = true;
            else
                return fail("section header " + at(blockAt) + ": unknown byte-order magic " + hexBytes(magic, 4)
                            + " (damaged, or not pcapng)");
        }
        const uint32_t type = get32(head);
        const uint32_t length = get32(head + 4);
        // Every block needs at least its 8-byte head and 4-byte trailer; a section header needs 16
        // more for magic, version and section length, so its smallest length is 28.
        const uint32_t smallest = uint32_t(kHeadSize + kTrailerSize) + (sectionStart ? 16 : 0);
        if (length < smallest || length % 4 != 0)
            return fail("block " + at(blockAt) + ": a length of " + std::to_string(length)
                        + " bytes is no whole block (damaged)");
        // The cap on a block's size is what keeps memory bounded: m_body is never sized beyond it.
        if (length > kMaxBlockSize)
            return fail("block " + at(blockAt) + " claims " + std::to_string(length)
                        + " bytes, more than a capture block holds (damaged, or not a ZLT capture)");
        // The body keeps what follows the type and length, the trailer included.
        m_body.resize(length - kHeadSize);
        // Bytes already read past the type and length (the section header's magic) go to the front
        // of the body, and the rest are read in behind them.
        std::copy(head + kHeadSize, head + headSize, m_body.begin());
        const size_t rest = length - headSize;
        if (!readExactly(m_body.data() + (headSize - kHeadSize), rest, got)) {
            if (!m_source.error().empty())
                return fail("cannot read the block " + at(blockAt) + ": " + m_source.error());
            return fail("the file ends inside the block " + at(blockAt) + " (" + std::to_string(length)
                        + " bytes, " + std::to_string(got + headSize) + " there): cut short");
        }
        // The length repeated at the end must match the one at the start; a mismatch means the
        // block is damaged.
        const uint32_t trailer = get32(&m_body[m_body.size() - kTrailerSize]);
        if (trailer != length)
            return fail("block " + at(blockAt) + ": its length reads " + std::to_string(length) + " at the start and "
                        + std::to_string(trailer) + " at the end (damaged)");

        switch (type) {
        case block::kSectionHeader:
            // sectionHeader() returns End on success, which here only means to read on, not that
            // the file ended.
            if (const Item item = sectionHeader(blockAt); item == Item::Error)
                return item;
            continue;
        case block::kInterface: return interfaceBlock(blockAt);
        case block::kEnhancedPacket:
        case block::kSimplePacket:
        case block::kObsoletePacket: return packetBlock(blockAt, type);
        default: continue;   // statistics, name resolution and others: nothing a capture needs
        }
    }
}

PcapngReader::Item PcapngReader::sectionHeader(uint64_t blockAt)
{
    // The body begins with the magic, so the major version sits at byte 4 and the minor at byte 6.
    const uint16_t major = get16(&m_body[4]);
    if (major != 1)
        return fail("section header " + at(blockAt) + ": version " + std::to_string(major) + "."
                    + std::to_string(get16(&m_body[6])) + " (only 1.x is read)");
    m_inSection = true;
    // A new section numbers its interfaces from 0 again, so the old descriptions no longer apply
    // to its packets.
    m_interfaces.clear();
    return Item::End;   // a section begins: next() reads on
}

PcapngReader::Item PcapngReader::interfaceBlock(uint64_t blockAt)
{
    // The link type, two reserved bytes and the snap length take the first 8 body bytes; options
    // start after them.
    if (m_body.size() < 8 + kTrailerSize)
        return fail("interface description " + at(blockAt) + " is too short (damaged)");
    if (m_interfaces.size() >= kMaxInterfaces)
        return fail("interface description " + at(blockAt) + ": more than " + std::to_string(kMaxInterfaces)
                    + " in one section (damaged)");
    Interface interface;
    interface.linkType = get16(&m_body[0]);
    interface.snapLength = get32(&m_body[4]);
    std::string problem;
    const bool read = options(blockAt, 8, [&](uint16_t code, const uint8_t *value, uint16_t size) {
        switch (code) {
        case option::kName: interface.name.assign(reinterpret_cast<const char *>(value), size); break;
        case option::kDescription: interface.description.assign(reinterpret_cast<const char *>(value), size); break;
        case option::kSpeed:
            if (size == 8)
                interface.speed = get64(value);
            break;
        case option::kTimeResolution: {
            if (size < 1)
                break;
            // The high bit picks base 2 over base 10 and the low 7 bits are the exponent: 6 gives
            // 1000000 units a second, 0x8A gives 2^10 = 1024.
            const unsigned exponent = value[0] & 0x7F;
            const bool binary = value[0] & 0x80;
            // These limits keep the unit count within 64 bits; a binary exponent of 0 is refused
            // as well.
            if ((binary && exponent > 63) || (!binary && exponent > 19) || (binary && exponent == 0)) {
                problem = "a time resolution it cannot use (" + std::to_string(value[0]) + ")";
                break;
            }
            uint64_t units = 1;
            for (unsigned i = 0; i < exponent; ++i)
                units *= binary ? 2 : 10;
            interface.unitsPerSecond = units;
            break;
        }
        case option::kTimeOffset:
            if (size == 8)
                interface.offsetSeconds = int64_t(get64(value));
            break;
        default: break;
        }
    });
    // The visitor cannot stop the walk, so a damaged option and an unusable resolution are
    // reported only after it ends.
    if (!read)
        return fail(m_error);
    if (!problem.empty())
        return fail("interface description " + at(blockAt) + " gives " + problem);
    m_interfaces.push_back(std::move(interface));
    return Item::Interface;
}

PcapngReader::Item PcapngReader::packetBlock(uint64_t blockAt, uint32_t type)
{
    const size_t bodyEnd = m_body.size() - kTrailerSize;
    Packet &p = m_packet;
    p = Packet{};
    size_t dataAt = 0;
    size_t captured = 0;
    uint64_t units = 0;
    // A simple packet has no interface number or timestamp: it belongs to interface 0, and its
    // stored bytes are the original length capped by the room in the block and by that interface's
    // snap length, so an original length of 100 with 64 bytes of room gives 64.
    if (type == block::kSimplePacket) {
        if (bodyEnd < 4)
            return fail("packet " + at(blockAt) + " is too short (damaged)");
        if (m_interfaces.empty())
            return fail("packet " + at(blockAt) + " comes before any interface description (damaged)");
        p.hasTime = false;
        p.originalLength = get32(&m_body[0]);
        dataAt = 4;
        captured = std::min<size_t>(p.originalLength, bodyEnd - 4);
        if (m_interfaces[0].snapLength > 0)
            captured = std::min<size_t>(captured, m_interfaces[0].snapLength);
    } else {
        const bool obsolete = type == block::kObsoletePacket;
        if (bodyEnd < 20)
            return fail("packet " + at(blockAt) + " is too short (damaged)");
        // After the interface number come the time's high and low halves, the captured length, the
        // original length and the data at byte 20.
        p.interface = obsolete ? get16(&m_body[0]) : get32(&m_body[0]);
        const uint64_t time = uint64_t(get32(&m_body[4])) << 32 | get32(&m_body[8]);
        captured = get32(&m_body[12]);
        p.originalLength = get32(&m_body[16]);
        dataAt = 20;
        if (captured > bodyEnd - dataAt)
            return fail("packet " + at(blockAt) + ": " + std::to_string(captured)
                        + " captured bytes run past the block (damaged)");
        if (p.interface >= m_interfaces.size())
            return fail("packet " + at(blockAt) + " names interface " + std::to_string(p.interface) + ", but the section describes "
                        + std::to_string(m_interfaces.size()) + " (damaged)");
        const Interface &interface = m_interfaces[p.interface];
        units = interface.unitsPerSecond;
        // Splits the time into whole seconds and a remainder rescaled to microseconds: with 1000
        // units a second, 1500 gives 1 second and 500000 µs, 1500000 µs in all, before the
        // interface's offset is added.
        const uint64_t seconds = time / units;
        const uint64_t rest = time % units;
        // Unsigned arithmetic: a nonsensical time wraps instead of overflowing.
        const uint64_t fraction = units == 1000000 ? rest : uint64_t((long double)rest * 1e6L / (long double)units);
        p.timeUs = int64_t(seconds * 1000000u + fraction + uint64_t(interface.offsetSeconds) * 1000000u);
    }
    p.data.assign(m_body.begin() + long(dataAt), m_body.begin() + long(dataAt + captured));
    if (type == block::kSimplePacket)
        return Item::Packet;
    bool commented = false;
    // Options start after the data padded to 4 bytes; flags are taken only when exactly 4 bytes
    // long, and only the first comment is kept.
    const bool read = options(blockAt, dataAt + padded(captured), [&](uint16_t code, const uint8_t *value, uint16_t size) {
        if (code == option::kFlags && size == 4) {
            p.hasFlags = true;
            p.flags = get32(value);
        } else if (code == option::kComment && !commented) {
            p.comment.assign(reinterpret_cast<const char *>(value), size);
            commented = true;
        }
    });
    if (!read)
        return fail(m_error);
    return Item::Packet;
}

} // namespace zlt::capture
