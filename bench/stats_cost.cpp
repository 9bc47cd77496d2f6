// What the counters and frame taps cost a transaction: what the serial driver
// logs for one position read (exchange begun, request sent, reply judged,
// exchange ended) and the monitor's count of it, as a share of that read's
// wire time at 115200 baud.

#include "BenchRow.h"

#include "bus/diag/LinkMonitor.h"
#include "bus/protocol/Commands.h"
#include "bus/protocol/Frame.h"
#include "bus/transaction/Transaction.h"

#include <chrono>
#include <cstdio>

using namespace zlt;

int main()
{
    using namespace protocol;
    const CommandInfo &info = commandInfo(Command::T7GetPosition);
    const double wireUs = double(wireTimeUs(requestSize(info), 115200) + wireTimeUs(replySize(info), 115200));
    const std::vector<uint8_t> request = encodeFrame({FrameKind::Request, 3, 1, uint8_t(info.command), {}});
    std::vector<uint8_t> payload;
    putValue(payload, 123456);
    const std::vector<uint8_t> reply = encodeFrame({FrameKind::Reply, 3, 1, 0, payload});
    Transaction read(Op::T7GetPosition);

    diag::LinkMonitor monitor;
    constexpr int kPerRound = 200000;
    std::vector<double> shares;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPerRound; ++i) {
            read.line.clear();
            read.line.begin(3);
            read.line.sent(request.data(), request.size());
            read.line.received(reply.data(), reply.size(), diag::Verdict::Good);
            read.line.end(0);
            monitor.record(read);
        }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        shares.push_back(us / kPerRound / wireUs);
    }
    std::printf("hooks per read: %.3f us of a %.0f us read at 115200 baud\n", bench::quantile(shares, 0.5) * wireUs,
                wireUs);
    return bench::addRow("stats_cost_share", "share", shares, "< 0.01") ? 0 : 1;
}
