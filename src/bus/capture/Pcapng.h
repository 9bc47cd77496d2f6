#pragma once

// The pcapng file format, as far as captures need it: a section header, an
// interface description per line, enhanced packets (simple and obsolete
// packets are read too), interface statistics at the end. Plain C++, no Qt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zlt::capture {

namespace block {
inline constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
inline constexpr uint32_t kInterface = 0x00000001;
inline constexpr uint32_t kObsoletePacket = 0x00000002;
inline constexpr uint32_t kSimplePacket = 0x00000003;
inline constexpr uint32_t kInterfaceStatistics = 0x00000005;
inline constexpr uint32_t kEnhancedPacket = 0x00000006;
} // namespace block

// Enhanced packet flags (epb_flags): the direction in bits 0-1 and
// link-layer errors in bits 24-31.
namespace flags {
inline constexpr uint32_t kInbound = 0x1;
inline constexpr uint32_t kOutbound = 0x2;
inline constexpr uint32_t kDirectionMask = 0x3;
inline constexpr uint32_t kCrcError = 1u << 24;
inline constexpr uint32_t kTooLong = 1u << 25;
inline constexpr uint32_t kTooShort = 1u << 26;
inline constexpr uint32_t kSymbolError = 1u << 31;
} // namespace flags

// One interface description: the line a packet was captured on.
struct Interface {
    uint16_t linkType = 0;
    uint32_t snapLength = 0;    // 0: no limit
    std::string name;           // if_name
    std::string description;    // if_description
    uint64_t speed = 0;         // if_speed, bits per second; 0: not given
    uint64_t unitsPerSecond = 1000000;   // if_tsresol
    int64_t offsetSeconds = 0;  // if_tsoffset
};

// One packet.
struct Packet {
    uint32_t interface = 0;
    bool hasTime = true;        // false for a simple packet
    int64_t timeUs = 0;         // microseconds since the epoch
    uint32_t originalLength = 0;
    std::vector<uint8_t> data;  // the bytes captured (originalLength or fewer)
    bool hasFlags = false;
    uint32_t flags = 0;
    std::string comment;        // the first opt_comment, if any
};

// Where blocks go. Each call carries one whole block and writes all of it
// or, as far as the medium allows, none: a reader never finds half a block.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    // False with `error` set when the block could not be written whole.
    virtual bool writeBlock(const uint8_t *data, size_t size, std::string &error) = 0;
};

// A file descriptor (not owned). A regular file that takes only part of a
// block (a full disk, a size limit) is cut back to where the block began;
// a pipe takes a block of up to PIPE_BUF bytes whole or not at all.
class FileSink : public BlockSink {
public:
    explicit FileSink(int fd) : m_fd(fd) {}
    bool writeBlock(const uint8_t *data, size_t size, std::string &error) override;

private:
    int m_fd;
};

// Blocks appended to a byte vector.
class MemorySink : public BlockSink {
public:
    bool writeBlock(const uint8_t *data, size_t size, std::string &) override
    {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

// Writes one section: its header, then interfaces and packets in any order
// (a packet names an interface written before it).
class PcapngWriter {
public:
    explicit PcapngWriter(BlockSink &sink) : m_sink(sink) {}

    bool writeSectionHeader(const std::string &application, std::string &error);
    // The new interface's number, or -1 with `error` set.
    int writeInterface(const Interface &interface, std::string &error);
    // The packet's time is written in microseconds (every interface we write says so).
    bool writePacket(const Packet &packet, std::string &error);
    // Packets the interface lost (isb_ifdrop), at `timeUs`.
    bool writeStatistics(uint32_t interface, int64_t timeUs, uint64_t dropped, std::string &error);

    uint32_t interfaces() const { return m_interfaces; }

private:
    void begin(uint32_t type);
    void put32(uint32_t value);
    void put16(uint16_t value);
    void putBytes(const void *data, size_t size);
    void putOption(uint16_t code, const void *data, size_t size);
    bool end(std::string &error);

    BlockSink &m_sink;
    std::vector<uint8_t> m_block;
    uint32_t m_interfaces = 0;
};

// Where a reader's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `out`; fewer only at the end or on an error.
    virtual size_t read(uint8_t *out, size_t size) = 0;
    // Why the last read stopped short, when it was not the end; empty otherwise.
    virtual std::string error() const { return {}; }
};

// A file descriptor (not owned), read in chunks.
class FileSource : public ByteSource {
public:
    explicit FileSource(int fd) : m_fd(fd) {}
    size_t read(uint8_t *out, size_t size) override;
    std::string error() const override { return m_error; }

private:
    int m_fd;
    std::string m_error;
};

// Bytes in memory (not copied).
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    size_t read(uint8_t *out, size_t size) override;

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Reads a pcapng stream block by block; memory stays bounded by
// kMaxBlockSize whatever the file's size. Sections of either byte order are
// read; blocks of kinds it does not know are skipped. Anything damaged or cut
// short ends the reading with an error naming the byte it was found at.
class PcapngReader {
public:
    static constexpr uint32_t kMaxBlockSize = 1u << 20;   // a longer block is taken for damage
    static constexpr size_t kMaxInterfaces = 4096;        // per section

    enum class Item { Packet, Interface, End, Error };

    explicit PcapngReader(ByteSource &source) : m_source(source) {}

    // Reads on to the next packet or interface description.
    Item next();
    const Packet &packet() const { return m_packet; }
    // The interfaces of the current section, in their order.
    const std::vector<Interface> &interfaces() const { return m_interfaces; }
    const std::string &error() const { return m_error; }
    uint64_t offset() const { return m_offset; }   // bytes read so far

private:
    Item fail(const std::string &text);
    uint32_t get32(const uint8_t *p) const;
    uint16_t get16(const uint8_t *p) const;
    uint64_t get64(const uint8_t *p) const;
    bool readExactly(uint8_t *out, size_t size, size_t &got);
    Item sectionHeader(uint64_t at);
    Item interfaceBlock(uint64_t at);
    Item packetBlock(uint64_t at, uint32_t type);
    // Walks the options from `from`; false with the error set when one runs past the block.
    template <class Visit>
    bool options(uint64_t at, size_t from, Visit visit);

    ByteSource &m_source;
    bool m_inSection = false;
    bool m_swap = false;
    std::vector<uint8_t> m_body;   // the current block's body
    std::vector<Interface> m_interfaces;
    Packet m_packet;
    std::string m_error;
    uint64_t m_offset = 0;
    bool m_done = false;
};

} // namespace zlt::capture
