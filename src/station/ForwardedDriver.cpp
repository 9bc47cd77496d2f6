/*
 * Implements a BusDriver that executes every transaction on the thread of a home object and blocks
 * the calling thread until the result is copied back. A call made on the home thread runs
 * directly. A call from elsewhere is queued to the home thread and polled in short slices, so that
 * close() can release it. A failed call's error text is captured on the home thread right away and
 * kept here, and later GetLastErrorText requests are answered from that copy.
 */
#include "ForwardedDriver.h"

#include "bus/status/ZltStatus.h"

#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zlt::station {

namespace {

// The interval, in ms, at which a waiting caller checks m_closed.
constexpr int kWaitSliceMs = 50;

// One call on its way to the home thread and back. Shared, so that a call
// given up on may still run there harmlessly.
struct Call {
    // Held through a shared_ptr by both the caller and the queued lambda. A caller that gives up
    // can return, and the lambda still touches valid memory when it runs later.
    explicit Call(const Transaction &t) : transaction(t) {}
    Transaction transaction;
    std::array<char, kErrorTextSize> error{};
    QSemaphore done;
    std::atomic<bool> abandoned{false};
};

} // namespace

ForwardedDriver::ForwardedDriver(BusDriver &driver, QObject *home) : m_driver(driver), m_home(home) {}

void ForwardedDriver::close()
{
    m_closed = true;
}

void ForwardedDriver::fail(Transaction &transaction, const char *text)
{
    transaction.status = ZLT_ERR_NOT_INITIALIZED;
    m_lastError.fill('\0');
    std::strncpy(m_lastError.data(), text, m_lastError.size() - 1);
}

void ForwardedDriver::carry(Transaction &transaction)
{
    // Answered locally from the captured text, without a round trip to the home thread.
    if (transaction.op == Op::GetLastErrorText) {
        std::memcpy(transaction.text, m_lastError.data(), m_lastError.size());
        transaction.status = ZLT_OK;
        return;
    }
    if (m_closed) {
        fail(transaction, "the test station was closed");
        return;
    }
    auto call = std::make_shared<Call>(transaction);
    BusDriver *driver = &m_driver;
    const auto work = [call, driver] {
        if (call->abandoned)
            return;
        driver->execute(call->transaction);
        // Taken right after the failing call on the home thread, before another call there can
        // replace the driver's text.
        if (call->transaction.info().scope != Scope::Query && call->transaction.status != ZLT_OK)
            driver->GetLastErrorText(call->error.data());
        call->done.release();
    };
    // On the home thread the work runs inline. Queuing it and then waiting would block the very
    // thread that must run it.
    if (QThread::currentThread() == m_home->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(m_home, work, Qt::QueuedConnection);
        while (!call->done.tryAcquire(1, kWaitSliceMs)) {
            if (m_closed) {
                // If the queued work has not started yet, it sees the flag and skips the driver.
                // If it is already running, it finishes on the shared Call, and nobody reads the
                // result.
                call->abandoned = true;
                fail(transaction, "the test station was closed");
                return;
            }
        }
    }
    // Only the result fields are copied back; the caller's own transaction object is kept.
    transaction.in = call->transaction.in;
    transaction.out = call->transaction.out;
    transaction.status = call->transaction.status;
    transaction.line = call->transaction.line;
    if (transaction.info().scope != Scope::Query && transaction.status != ZLT_OK)
        m_lastError = call->error;
}

} // namespace zlt::station
