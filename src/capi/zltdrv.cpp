#include "zltdrv.h"

#include "CallGuard.h"
#include "bus/drivers/SerialBus.h"
#include "bus/drivers/transports/NetworkPipe.h"
#include "bus/protocol/Commands.h"
#include "bus/transaction/CFunctions.h"
#include "bus/transaction/Marshal.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace {

using zlt::capi::CallGuard;

std::mutex g_mutex;
std::unique_ptr<zlt::SerialBus> g_bus;
std::string g_port;
std::string g_baud;
CallGuard g_guard;

std::string environment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

// ZLT_BAUD's text as a rate: exactly one of the five, in plain digits; 0 otherwise.
int32_t rateOf(const std::string &text)
{
    for (const int32_t rate : zlt::protocol::kBaudRates)
        if (text == std::to_string(rate))
            return rate;
    return 0;
}

// The bus for the port and rate ZLT_PORT and ZLT_BAUD name now: a new one when
// either changed. Read when the bus is opened, not on every call. A rate that
// is not one of the five leaves the bus unable to start, with a text naming
// the variable and its value.
zlt::SerialBus &configuredBus()
{
    std::string port = environment("ZLT_PORT", "/dev/ttyUSB0");
    std::string baudText = environment("ZLT_BAUD", "9600");
    if (!g_bus || port != g_port || baudText != g_baud) {
        const int32_t baud = rateOf(baudText);
        g_bus = std::make_unique<zlt::SerialBus>(port, baud);
        if (baud == 0)
            g_bus->setStartRateProblem("ZLT_BAUD '" + baudText
                                       + "' is not a rate; use one of " + zlt::protocol::baudRateList(", "));
        g_port = std::move(port);
        g_baud = std::move(baudText);
    }
    return *g_bus;
}

// Applies ZLT_MARGIN to the bus; the refusal's text when it is not a margin.
std::string configureMargin(zlt::SerialBus &bus)
{
    const std::string text = environment("ZLT_MARGIN", "20");
    const int ms = zlt::marginMsOf(text);
    if (ms < 0)
        return "ZLT_MARGIN '" + text + "' is not a whole number of ms from 0 to 60000";
    zlt::SerialBus::Timing timing = bus.timing();
    timing.marginMs = ms;
    bus.setTiming(timing);
    return {};
}

zlt::SerialBus &bus()
{
    return g_bus ? *g_bus : configuredBus();
}

// Every C function runs here, one call at a time: its arguments become a
// transaction of the bus, and no exception gets past (see CallGuard).
template <zlt::Op op, class... P>
int32_t transact(P... args) noexcept
{
    using namespace zlt;
    constexpr const OperationInfo &info = operationInfo(op);
    constexpr auto answer = info.scope == Scope::Query ? CallGuard::Answer::Value : CallGuard::Answer::Status;
    const bool outMissing = ((std::is_pointer_v<P> && !args) || ...);
    auto work = [&] {
        Transaction transaction(op);
        Marshal<typename CSignature<op>::Type>::put(transaction, args...);
        if constexpr (op == Op::InitializeZLT) {
            SerialBus &opened = configuredBus();
            if (const std::string problem = configureMargin(opened); !problem.empty())
                return g_guard.refuse(ZLT_ERR_INVALID_ARGUMENT, info.name, problem);
            if (opened.execute(transaction) == ZLT_OK)
                g_guard.forget();  // a new start clears every error
        } else if constexpr (op == Op::GetLastErrorText) {
            if (!g_guard.hasLatestError())
                return bus().execute(transaction);
            g_guard.error().copyTo(transaction.text);
            return int32_t(ZLT_OK);
        } else {
            bus().execute(transaction);
        }
        Marshal<typename CSignature<op>::Type>::take(transaction, args...);
        return transaction.status;
    };
    try {
        std::lock_guard lock(g_mutex);
        return g_guard.run(info.name, answer, work, outMissing);
    } catch (...) {
        return answer == CallGuard::Answer::Status ? ZLT_ERR_INTERNAL : 0;  // the lock itself failed
    }
}

} // namespace

// Each function of zltdrv.h, made from the list of operations; a signature
// that differs from the header's does not compile.
#define ZLT_OUT(type) type *
#define ZLT_C_FUNCTION(name, scope, command, params, args)                                                     \
    int32_t name params { return transact<zlt::Op::name> args; }
extern "C" {
ZLT_DRIVER_OPERATIONS(ZLT_C_FUNCTION)
}
#undef ZLT_C_FUNCTION
#undef ZLT_OUT

// The functions a loaded driver library is called through have the public
// header's types: the list of operations cannot drift from it.
#define ZLT_CHECK_C_FUNCTION(name, scope, command, params, args)                                               \
    static_assert(std::is_same_v<decltype(&::name), zlt::CSignature<zlt::Op::name>::Type *>,                   \
                  #name " differs from zltdrv.h");
ZLT_DRIVER_OPERATIONS(ZLT_CHECK_C_FUNCTION)
#undef ZLT_CHECK_C_FUNCTION
