/*
 * Carries each driver call to the line's worker, counting it first.
 */
#include "LineBus.h"

#include "Line.h"

namespace zlt {

void LineBus::carry(Transaction &transaction)
{
    m_line.countCall();
    m_line.run([&transaction](BusDriver &driver) { driver.execute(transaction); });
}

} // namespace zlt
