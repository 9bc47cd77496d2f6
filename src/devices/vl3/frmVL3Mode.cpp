/*
 * Edits a mode value through six check boxes, of which only Multi-Turn and Size are visible.
 * boxesFor sets every box from the hand-off value. Each click then stores boxesValue of all six as
 * the result, so the hidden bits go back exactly as they came in. OK and Cancel are placed by
 * addButtons.
 */
#include "frmVL3Mode.h"

#include "devices/common/Twips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

namespace zlt {

namespace {

// Indexed like boxesFor and boxValue: entry i describes check box i.
struct ModeBox {
    const char *caption;
    bool shown;
};
constexpr ModeBox kBoxes[6] = {{"unused", false}, {"unused", false}, {"Multi-Turn", true},
                               {"Size", true},    {"unused", false}, {"unused", false}};

} // namespace

frmVL3Mode::frmVL3Mode(AppContext &context, RegisterExchange exchange)
    : ModeDialog(context, QStringLiteral("Mode"), std::move(exchange), 2025, 2655)
{
    setObjectName(QStringLiteral("frmVL3Mode"));
    // The caption without the blanks that pad it to 30 characters.
    setWindowTitle(this->exchange().caption.trimmed());

    fraMode = new QGroupBox(QStringLiteral("Mode"), this);
    fraMode->setObjectName(QStringLiteral("fraMode"));
    fraMode->setGeometry(twipsRect(240, 120, 1545, 1695));

    const std::array<bool, 6> checked = boxesFor(this->exchange().value);
    // Visible boxes sit 480 twips apart, so Multi-Turn is at 480 and Size at 960; hidden boxes
    // take no room.
    int top = 480;
    for (size_t i = 0; i < chkMode.size(); ++i) {
        auto *box = new QCheckBox(QString::fromLatin1(kBoxes[i].caption), fraMode);
        box->setObjectName(QStringLiteral("chkMode%1").arg(i));
        box->setChecked(checked[i]);
        box->setVisible(kBoxes[i].shown);
        if (kBoxes[i].shown)
            box->setToolTip(QStringLiteral("Mode bit %1 (value %2), named %3 by the display; its meaning is the "
                                           "device's own")
                                .arg(boxValue(i) == 4 ? 2 : 3)
                                .arg(boxValue(i))
                                .arg(QString::fromLatin1(kBoxes[i].caption)));
        if (kBoxes[i].shown) {
            box->setGeometry(twipsRect(240, top, 1215, 300));
            top += 480;
        }
        // Every click rebuilds the result from all six boxes, hidden ones included.
        connect(box, &QCheckBox::clicked, this, [this] { setResult(boxesValue()); });
        chkMode[i] = box;
    }

    addButtons(cmdModeOK, QStringLiteral("cmdModeOK"), twipsRect(120, 2040, 855, 375), cmdModeCancel,
               QStringLiteral("cmdModeCancel"), twipsRect(1050, 2040, 855, 375));
}

} // namespace zlt
