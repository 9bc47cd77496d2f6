#pragma once

// A driver for a thread of its own: each call is carried on the thread the
// real driver is used from (the thread of a `home` object) and waited for, so
// that a test run reaches the devices between the polling loop's calls and
// never beside them.

#include "bus/BusDriver.h"

#include <QPointer>

#include <array>
#include <atomic>

class QObject;

namespace zlt::station {

class ForwardedDriver : public BusDriver {
public:
    // `driver` is used on the thread of `home` only; both outlive this object.
    ForwardedDriver(BusDriver &driver, QObject *home);

    // From now on calls fail at once ("the test station was closed"), and a
    // call waiting for the home thread gives up within 50 ms: what the home
    // thread does before it waits for the run's thread to end.
    void close();

protected:
    void carry(Transaction &transaction) override;

private:
    void fail(Transaction &transaction, const char *text);

    BusDriver &m_driver;
    QObject *m_home;
    std::atomic<bool> m_closed{false};
    // The text of the last call that failed, taken on the home thread at
    // once, before another call there can change the driver's own.
    std::array<char, kErrorTextSize> m_lastError{};
};

} // namespace zlt::station
