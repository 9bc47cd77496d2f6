#include "frmVL3Mode.h"

#include "state/AppState.h"
#include "devices/common/Twips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

namespace zlt {

namespace {

struct ModeBox {
    const char *caption;
    int value;
    bool shown;
};
constexpr ModeBox kBoxes[6] = {{"unused", 1, false}, {"unused", 2, false}, {"Multi-Turn", 4, true},
                               {"Size", 8, true},    {"unused", 16, false}, {"unused", 64, false}};

} // namespace

frmVL3Mode::frmVL3Mode(AppContext &context)
    : ChildDialog(context, QStringLiteral("Mode"), 2025, 2655)
{
    setObjectName(QStringLiteral("frmVL3Mode"));
    // The caption without the blanks that pad it to 30 characters.
    setWindowTitle(ctx.state.handoff.ModeDialogCaption.trimmed());

    fraMode = new QGroupBox(QStringLiteral("Mode"), this);
    fraMode->setObjectName(QStringLiteral("fraMode"));
    fraMode->setGeometry(twipsRect(240, 120, 1545, 1695));

    const std::array<bool, 6> checked = boxesFor(ctx.state.handoff.ModeDialogValue);
    int top = 480;
    for (size_t i = 0; i < chkMode.size(); ++i) {
        auto *box = new QCheckBox(QString::fromLatin1(kBoxes[i].caption), fraMode);
        box->setObjectName(QStringLiteral("chkMode%1").arg(i));
        box->setChecked(checked[i]);
        box->setVisible(kBoxes[i].shown);
        if (kBoxes[i].shown)
            box->setToolTip(QStringLiteral("Mode bit %1 (value %2), named %3 by the display; its meaning is the "
                                           "device's own")
                                .arg(kBoxes[i].value == 4 ? 2 : 3)
                                .arg(kBoxes[i].value)
                                .arg(QString::fromLatin1(kBoxes[i].caption)));
        if (kBoxes[i].shown) {
            box->setGeometry(twipsRect(240, top, 1215, 300));
            top += 480;
        }
        connect(box, &QCheckBox::clicked, this, [this] { ctx.state.handoff.ModeDialogResult = boxesValue(); });
        chkMode[i] = box;
    }

    cmdModeOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdModeOK->setObjectName(QStringLiteral("cmdModeOK"));
    cmdModeOK->setGeometry(twipsRect(120, 2040, 855, 375));
    cmdModeOK->setDefault(true);
    cmdModeCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdModeCancel->setObjectName(QStringLiteral("cmdModeCancel"));
    cmdModeCancel->setGeometry(twipsRect(1050, 2040, 855, 375));
    setCancelButton(cmdModeCancel);
    connect(cmdModeOK, &QPushButton::clicked, this, &frmVL3Mode::cmdModeOK_Click);
    connect(cmdModeCancel, &QPushButton::clicked, this, &frmVL3Mode::cmdModeCancel_Click);
}

std::array<bool, 6> frmVL3Mode::boxesFor(uint8_t value)
{
    std::array<bool, 6> checked{};
    int v = value;
    for (size_t i = 5; i >= 1; --i) {
        if (v >= kBoxes[i].value) {
            checked[i] = true;
            v -= kBoxes[i].value;
        }
    }
    checked[0] = v > 0;
    return checked;
}

uint8_t frmVL3Mode::boxesValue() const
{
    int value = 0;
    for (size_t i = 0; i < chkMode.size(); ++i)
        if (chkMode[i]->isChecked())
            value += kBoxes[i].value;
    return uint8_t(value);
}

void frmVL3Mode::cmdModeOK_Click()
{
    ctx.state.handoff.closeModeDialog(boxesValue(), true);
    closeDialog();
}

void frmVL3Mode::cmdModeCancel_Click()
{
    Handoffs &h = ctx.state.handoff;
    h.closeModeDialog(h.ModeDialogValue, false);
    closeDialog();
}

} // namespace zlt
