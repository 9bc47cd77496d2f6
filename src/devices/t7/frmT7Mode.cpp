#include "frmT7Mode.h"

#include "state/AppState.h"
#include "devices/common/Legibility.h"
#include "devices/common/Twips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

namespace zlt {

namespace {

// Each box and the value it adds to the mode byte: "/256" is bit 6, not bit 5.
struct ModeBit {
    const char *caption;
    int value;
    int top;
    const char *tip;
};
constexpr ModeBit kModeBits[6] = {
    {"Reverse", 1, 420, "Mode bit 0 (value 1), kept by the encoder; this program does not use it"},
    {"Strobe", 2, 660, "Mode bit 1 (value 2): each position read starts with a strobe to the whole bus"},
    {"Multi-Turn", 4, 900, "Mode bit 2 (value 4): Set Absolute Position accepts values above the resolution"},
    {"Size", 8, 1140, "Mode bit 3 (value 8), named Size by the encoder; this program does not use it"},
    {"Incremental", 16, 1380, "Mode bit 4 (value 16), kept by the encoder; this program does not use it"},
    {"/256", 64, 1620, "Mode bit 6 (value 64, not bit 5), named /256 by the encoder; this program does not use it"}};

} // namespace

frmT7Mode::frmT7Mode(AppContext &context)
    : ChildDialog(context, context.state.handoff.ModeDialogCaption, 2280, 2835)
{
    setObjectName(QStringLiteral("frmT7Mode"));
    QFont dialogFont(QStringLiteral("MS Sans Serif"));
    dialogFont.setPointSizeF(9.75);
    dialogFont.setBold(true);
    dialogFont.setItalic(true);
    setFont(dialogFont);
    // The boxes and buttons are regular, not the window's bold italic.
    const QFont small = regularFont(QStringLiteral("MS Sans Serif"), 8.25);

    auto *fraMode = new QGroupBox(QStringLiteral("      Mode      "), this);
    fraMode->setObjectName(QStringLiteral("fraMode"));
    QFont frameFont(QStringLiteral("Arial"), 12);
    frameFont.setBold(true);
    frameFont.setItalic(true);
    fraMode->setFont(frameFont);
    fraMode->setGeometry(twipsRect(300, 60, 1635, 2055));

    // The boxes take their state from the caller's byte by successive thresholds,
    // so a byte with bit 5 or bit 7 set checks more boxes than its bits.
    int v = context.state.handoff.ModeDialogValue;
    std::array<bool, 6> checked{};
    for (int i = 5; i >= 1; --i) {
        if (v >= kModeBits[i].value) {
            checked[size_t(i)] = true;
            v -= kModeBits[i].value;
        }
    }
    checked[0] = v > 0;

    for (size_t i = 0; i < chkMode.size(); ++i) {
        auto *box = new QCheckBox(QString::fromLatin1(kModeBits[i].caption), fraMode);
        box->setObjectName(QStringLiteral("chkMode%1").arg(i));
        box->setFont(small);
        box->setGeometry(twipsRect(180, kModeBits[i].top, 1335, 240));
        box->setChecked(checked[i]);
        box->setToolTip(QString::fromLatin1(kModeBits[i].tip));
        chkMode[i] = box;
    }

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setFont(small);
    cmdOK->setGeometry(twipsRect(120, 2340, 975, 375));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setFont(small);
    cmdCancel->setGeometry(twipsRect(1200, 2340, 975, 375));
    connect(cmdOK, &QPushButton::clicked, this, &frmT7Mode::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmT7Mode::cmdCancel_Click);
    setCancelButton(cmdCancel);
}

void frmT7Mode::cmdOK_Click()
{
    int result = 0;
    for (size_t i = 0; i < chkMode.size(); ++i)
        if (chkMode[i]->isChecked())
            result += kModeBits[i].value;
    ctx.state.handoff.closeModeDialog(uint8_t(result), true);
    closeDialog();
}

void frmT7Mode::cmdCancel_Click()
{
    Handoffs &h = ctx.state.handoff;
    h.closeModeDialog(h.ModeDialogValue, false);
    closeDialog();
}

} // namespace zlt
