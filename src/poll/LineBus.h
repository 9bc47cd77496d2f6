#pragma once

#include "bus/BusDriver.h"

namespace zlt {

class Line;

// The line's driver as the screen's thread sees it: every call is carried to
// the line's worker, runs there between two polling reads, and returns with
// its result. Each call counts as a device call of the line.
class LineBus : public BusDriver {
public:
    explicit LineBus(Line &line) : m_line(line) {}

protected:
    void carry(Transaction &transaction) override;

private:
    Line &m_line;
};

} // namespace zlt
