/*
 * Keeps the program's error-text buffer filled from the driver, and turns a non-zero status into a
 * message box showing that text.
 */
#include "Helpers.h"

#include "BusDriver.h"
#include "Interaction.h"

#include <cstring>

namespace zlt {

LastErrorText::LastErrorText()
{
    std::memset(m_buffer, ' ', sizeof m_buffer);
}

void LastErrorText::fillFrom(BusDriver &driver)
{
    // Room for a NUL past the 512 characters, in case a driver fills them all.
    char buffer[kErrorTextSize + 1];
    // Seeding the copy with the old content means that whatever lies past the driver's NUL is
    // copied back unchanged.
    std::memcpy(buffer, m_buffer, sizeof m_buffer);
    buffer[kErrorTextSize] = '\0';
    driver.GetLastErrorText(buffer);
    std::memcpy(m_buffer, buffer, sizeof m_buffer);
}

QString LastErrorText::shown() const
{
    const void *nul = std::memchr(m_buffer, '\0', sizeof m_buffer);
    // With no NUL at all, every character in the buffer is shown.
    const qsizetype n = nul ? static_cast<const char *>(nul) - m_buffer : qsizetype(sizeof m_buffer);
    return QString::fromLatin1(m_buffer, n);
}

bool CheckIfError(int32_t status, BusDriver &driver, Interaction &ui, LastErrorText &buffer)
{
    if (status == 0)
        return false;
    buffer.fillFrom(driver);
    ui.message(buffer.shown(), QStringLiteral("Error Code ") + QString::number(status),
               MsgIcon::Exclamation, MsgButtons::OK, MsgResult::OK);
    return true;
}

} // namespace zlt
