#pragma once

#include <QString>

#include <cstdint>

namespace zlt {

class BusDriver;
class Interaction;

// The program-wide text buffer that receives the driver's error text: 512
// single-byte characters, blanks at first. The driver writes its text and a NUL
// into it; what follows the NUL keeps its previous content.
class LastErrorText {
public:
    LastErrorText();
    void fillFrom(BusDriver &driver);
    // The text up to its first NUL.
    QString shown() const;

private:
    char m_buffer[512];
};

// Shows the driver's text for a non-zero status (title "Error Code <status>",
// exclamation icon) and returns true; returns false for 0 and shows nothing.
bool CheckIfError(int32_t status, BusDriver &driver, Interaction &ui, LastErrorText &buffer);

} // namespace zlt
