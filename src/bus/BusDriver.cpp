/*
 * Stamps each transaction before and after the backend's carry, then passes it to the observer, if
 * one is set.
 */
#include "bus/BusDriver.h"

namespace zlt {

int32_t BusDriver::execute(Transaction &transaction)
{
    transaction.began = Transaction::Clock::now();
    carry(transaction);
    transaction.ended = Transaction::Clock::now();
    if (m_observer)
        m_observer->record(transaction);
    return transaction.status;
}

} // namespace zlt
