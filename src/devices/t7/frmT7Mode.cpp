/*
 * Builds the T7 mode dialog: a bold italic window holding a framed group of six check boxes, one
 * per row of kModeBits, with OK and Cancel below the group. The boxes' first states come from
 * boxesFor applied to the exchanged mode byte, not from its bits one by one, and each box carries
 * its row's caption, height and tip.
 */
#include "frmT7Mode.h"

#include "devices/common/Legibility.h"
#include "devices/common/Twips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

namespace zlt {

namespace {

// Each box in dialog order: "/256" is bit 6, not bit 5.
struct ModeBit {
    // The caption is the box's text, top is its y in twips inside the group, and tip is its
    // tooltip.
    const char *caption;
    int top;
    const char *tip;
};
// Six rows, one per chkMode index, placed 240 twips apart from 420 down.
constexpr ModeBit kModeBits[6] = {
    {"Reverse", 420, "Mode bit 0 (value 1), kept by the encoder; this program does not use it"},
    {"Strobe", 660, "Mode bit 1 (value 2): each position read starts with a strobe to the whole bus"},
    {"Multi-Turn", 900, "Mode bit 2 (value 4): Set Absolute Position accepts values above the resolution"},
    {"Size", 1140, "Mode bit 3 (value 8), named Size by the encoder; this program does not use it"},
    {"Incremental", 1380, "Mode bit 4 (value 16), kept by the encoder; this program does not use it"},
    {"/256", 1620, "Mode bit 6 (value 64, not bit 5), named /256 by the encoder; this program does not use it"}};

} // namespace

frmT7Mode::frmT7Mode(AppContext &context, RegisterExchange exchange)
    : ModeDialog(context, exchange.caption, exchange, 2280, 2835)
{
    setObjectName(QStringLiteral("frmT7Mode"));
    setFont(boldItalicFont(QStringLiteral("MS Sans Serif"), 9.75));
    // The boxes and buttons are regular, not the window's bold italic.
    const QFont small = regularFont(QStringLiteral("MS Sans Serif"), 8.25);

    auto *fraMode = new QGroupBox(QStringLiteral("      Mode      "), this);
    fraMode->setObjectName(QStringLiteral("fraMode"));
    fraMode->setFont(boldItalicFont(QStringLiteral("Arial"), 12));
    fraMode->setGeometry(twipsRect(300, 60, 1635, 2055));

    // A byte with bit 5 or bit 7 set checks more boxes than its bits.
    const std::array<bool, 6> checked = boxesFor(this->exchange().value);
    // Box i takes its caption, height, tip and first state from row i.
    for (size_t i = 0; i < chkMode.size(); ++i) {
        auto *box = new QCheckBox(QString::fromLatin1(kModeBits[i].caption), fraMode);
        box->setObjectName(QStringLiteral("chkMode%1").arg(i));
        box->setFont(small);
        box->setGeometry(twipsRect(180, kModeBits[i].top, 1335, 240));
        box->setChecked(checked[i]);
        box->setToolTip(QString::fromLatin1(kModeBits[i].tip));
        chkMode[i] = box;
    }

    // The buttons sit at 2340 twips, below the group, which ends at 2115.
    addButtons(cmdOK, {}, twipsRect(120, 2340, 975, 375), cmdCancel, {}, twipsRect(1200, 2340, 975, 375));
    cmdOK->setFont(small);
    cmdCancel->setFont(small);
}

} // namespace zlt
