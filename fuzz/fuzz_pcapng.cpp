// libFuzzer target for the capture reader: any bytes, read as a pcapng
// capture, must end in frames, the end or an error, never read past what it
// was given, and every frame it gives must write and read back the same.

#include "bus/capture/Capture.h"

#include <cstdlib>

using namespace zlt::capture;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemorySource source(data, size);
    CaptureReader reader(source);
    MemorySink sink;
    CaptureWriter writer(sink, "fuzz");
    std::string error;
    check(writer.begin(Line{"fuzz", 9600}, error));
    std::vector<CaptureFrame> frames;
    CaptureFrame frame;
    for (;;) {
        const CaptureReader::Item item = reader.next(frame);
        if (item == CaptureReader::Item::Error) {
            check(!reader.error().empty());
            break;
        }
        if (item == CaptureReader::Item::End)
            break;
        check(frame.size <= frame.bytes.size() && frame.length >= frame.size);
        check(writer.setLine(reader.line(), error) && writer.write(frame, error));
        frames.push_back(frame);
    }
    // What was read writes and reads back the same.
    MemorySource again(sink.bytes.data(), sink.bytes.size());
    CaptureReader copy(again);
    for (const CaptureFrame &expected : frames) {
        check(copy.next(frame) == CaptureReader::Item::Frame);
        check(frame == expected);
    }
    check(copy.next(frame) == CaptureReader::Item::End);
    return 0;
}
