#pragma once

#include "LineServer.h"

#include "bus/capture/Capture.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zlt::sim {

// What a capture says the devices did: for every request it holds (its
// address, command and payload), what came back on the line before the next
// request, in the capture's order.
class ReplayScript {
public:
    static constexpr uint64_t kMaxFrames = 1'000'000;   // a longer capture is refused, not half loaded

    // One thing the devices put on the line after a request.
    struct Piece {
        int64_t afterUs = 0;               // after the request, as the capture timed it
        std::vector<uint8_t> bytes;        // as they were on the line
        int sequenceOffset = -1;           // a reply's sequence number less the request's; -1: no reply header
        bool damaged = false;              // a frame that failed its CRC or was cut short
    };
    using Answer = std::vector<Piece>;     // empty: silence

    // Reads a capture; false with `error` naming the trouble (nothing is kept then).
    bool load(capture::ByteSource &source, std::string &error);
    bool load(const std::string &path, std::string &error);

    // The next answer to `request` (a good request frame), the first again
    // after the last; nullptr when the capture never saw that request.
    const Answer *next(const protocol::Frame &request);

    int32_t baudRate() const { return m_baudRate; }   // the capture's first line; 0 when it did not say
    size_t requests() const;                          // distinct requests
    uint64_t frames() const { return m_frames; }

    // A request whatever its sequence number: its address, command and payload.
    using Key = std::string;
    static Key keyOf(const protocol::Frame &request);

private:
    static Key keyOf(uint8_t address, uint8_t command, const uint8_t *payload, size_t size);
    struct Entry {
        std::vector<Answer> answers;
        size_t next = 0;
    };
    std::map<Key, Entry> m_entries;
    int32_t m_baudRate = 0;
    uint64_t m_frames = 0;
};

// Serves the devices of a capture: each request is answered with what the
// capture holds for the same request (in order where it recurs), damaged
// replies damaged the same way and silences kept, with the capture's timing
// divided by `speed`. A reply's sequence number follows the request's as it
// did in the capture, so a stale reply stays stale.
class ReplayServer : public LineServer {
public:
    struct Counters {
        uint64_t requests = 0;   // good request frames received
        uint64_t answered = 0;   // of them, those the capture held (silences included)
        uint64_t unseen = 0;     // those it never saw
    };

    ReplayServer(ReplayScript script, double speed);
    ~ReplayServer() override;

    // Called (on the serving thread) the first time a request the capture never saw comes.
    void onUnseen(std::function<void(const std::string &)> report) { m_onUnseen = std::move(report); }
    Counters counters() const;

private:
    void handle(const protocol::Frame &request, Clock::time_point received) override;
    int32_t devicesRate() const override;

    ReplayScript m_script;
    double m_speed;
    std::function<void(const std::string &)> m_onUnseen;
    std::set<ReplayScript::Key> m_reported;   // unseen requests already reported
    Counters m_counters;   // under m_mutex
};

} // namespace zlt::sim
