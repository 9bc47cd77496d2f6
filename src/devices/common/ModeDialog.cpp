/*
 * Maps the mode byte to and from six check boxes, each worth one entry of kBoxValues; the
 * constructor only passes its arguments on to RegisterDialog.
 */
#include "ModeDialog.h"

#include <QCheckBox>

namespace zlt {

namespace {

constexpr std::array<int, 6> kBoxValues = {1, 2, 4, 8, 16, 64};

} // namespace

ModeDialog::ModeDialog(AppContext &context, const QString &title, RegisterExchange exchange, double widthTwips,
                       double heightTwips)
    : RegisterDialog(context, title, std::move(exchange), widthTwips, heightTwips)
{
}

int ModeDialog::boxValue(size_t k)
{
    return kBoxValues[k];
}

std::array<bool, 6> ModeDialog::boxesFor(uint8_t value)
{
    std::array<bool, 6> checked{};
    int v = value;
    // Boxes 5 down to 1 take their value whenever the remainder reaches it, and box 0 is checked
    // by any remainder left; 40 checks boxes 4, 3, 2, 1 and 0 (16 + 8 + 4 + 2, leaving 10).
    for (size_t i = kBoxValues.size() - 1; i >= 1; --i) {
        if (v >= kBoxValues[i]) {
            checked[i] = true;
            v -= kBoxValues[i];
        }
    }
    checked[0] = v > 0;
    return checked;
}

uint8_t ModeDialog::boxesValue() const
{
    int value = 0;
    for (size_t i = 0; i < chkMode.size(); ++i)
        if (chkMode[i]->isChecked())
            value += kBoxValues[i];
    // At most 1+2+4+8+16+64 = 95, so the sum always fits the byte.
    return uint8_t(value);
}

} // namespace zlt
