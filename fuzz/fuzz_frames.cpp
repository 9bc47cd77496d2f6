// libFuzzer target for both frame parsers: any byte stream, fed in pieces
// whose sizes come from the input itself, must give only frames that encode
// back to themselves, and never read past what it was given.

#include "bus/protocol/Commands.h"
#include "bus/protocol/Frame.h"

#include <cstdlib>

using namespace zlt::protocol;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void parse(FrameKind kind, const uint8_t *data, size_t size)
{
    FrameParser parser(kind);
    std::vector<Frame> found;
    size_t at = 0;
    // The first byte sets the piece sizes, so splits are explored too.
    const size_t piece = size > 0 ? size_t(data[0] % 17) + 1 : 1;
    while (at < size) {
        const size_t n = std::min(piece, size - at);
        parser.feed(data + at, n);
        at += n;
        while (auto frame = parser.next())
            found.push_back(*frame);
    }
    for (Frame &frame : parser.flushIdle())
        found.push_back(frame);
    check(parser.pending() == 0);
    check(parser.stats().frames == found.size());

    for (const Frame &frame : found) {
        check(frame.kind == kind && frame.address <= 0x0F && frame.sequence <= 0x0F);
        check(frame.payload.size() <= kMaxPayload);
        const std::vector<uint8_t> bytes = encodeFrame(frame);
        check(!bytes.empty());
        FrameParser again(kind);
        again.feed(bytes.data(), bytes.size());
        const auto copy = again.next();
        check(copy && *copy == frame);
        // What a driver or the server does next with a frame must not misbehave either.
        if (const CommandInfo *info = commandInfo(frame.code))
            if (frame.payload.size() == 4u * info->requestValues)
                for (size_t i = 0; i < info->requestValues; ++i)
                    (void)getValue(frame.payload, i);
        (void)statusFromWire(frame.code, frame.payload);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    parse(FrameKind::Request, data, size);
    parse(FrameKind::Reply, data, size);
    return 0;
}
