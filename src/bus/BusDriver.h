#pragma once

#include "bus/status/ZltStatus.h"
#include "bus/transaction/Transaction.h"

#include <cstdint>

namespace zlt {

namespace diag {
class Diagnostics;
}

// The ZLT bus driver: one typed call per driver operation (the list is in
// bus/transaction/Operations.h). Every argument is a 32-bit value; out-values
// are written through references. Every operation but GetNumberOfDevices and
// IsInitialized returns a status: 0 is success, any other value is a code
// from ZltStatus.h whose text GetLastErrorText supplies. GetLastErrorText
// writes the text, NUL-terminated, into buffer[0..kErrorTextSize-1].
//
// Each typed call becomes a Transaction that passes execute(), the one point
// where calls are timed and handed to the observer that counts them; a
// backend only carries transactions. All calls come from one thread, one at a
// time (a backend may allow more).
class BusDriver {
public:
    virtual ~BusDriver() = default;

    // Runs `transaction` on this driver; returns its status (a Query's value).
    int32_t execute(Transaction &transaction);

    // The counters and tapped frames of this driver's line; nullptr when it keeps none.
    virtual diag::Diagnostics *diagnostics() { return nullptr; }

#define ZLT_OUT(type) type &
#define ZLT_TYPED_CALL(name, scope, command, params, args)                                                     \
    int32_t name params { return call<Op::name> args; }
    ZLT_DRIVER_OPERATIONS(ZLT_TYPED_CALL)
#undef ZLT_TYPED_CALL
#undef ZLT_OUT

protected:
    // The transport: fills the transaction's out-values and status, and its
    // line log where there is a line to see.
    virtual void carry(Transaction &transaction) = 0;
    // Finished transactions go to `observer` (nullptr: nowhere).
    void observeWith(TransactionObserver *observer) { m_observer = observer; }
    TransactionObserver *observer() const { return m_observer; }
    // Carries `transaction` on `driver` without passing its execute(): a front
    // that hands every call to another driver times and counts it itself.
    static void forward(BusDriver &driver, Transaction &transaction) { driver.carry(transaction); }

private:
    template <Op op, class... A>
    int32_t call(A &...args);

    TransactionObserver *m_observer = nullptr;
};

} // namespace zlt

#include "bus/transaction/Marshal.h"

namespace zlt {

template <Op op, class... A>
int32_t BusDriver::call(A &...args)
{
    using Calls = Marshal<typename OperationSignature<op>::Type>;
    Transaction transaction(op);
    Calls::put(transaction, args...);
    execute(transaction);
    Calls::take(transaction, args...);
    return transaction.status;
}

} // namespace zlt
