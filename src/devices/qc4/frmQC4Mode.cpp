/*
 * Builds the QC4 mode dialog's eight check boxes from the incoming mode byte and folds their
 * states back into a byte. The constructor labels box k with port k / 2 + 1, "Active" for even k
 * and "Index Enabled" for odd k, and checks it from bit k; controlsValue starts from zero and sets
 * the bit of each checked box.
 */
#include "frmQC4Mode.h"

#include "util/NumberText.h"
#include "devices/common/Twips.h"

#include <QCheckBox>
#include <QPushButton>

namespace zlt {

frmQC4Mode::frmQC4Mode(AppContext &context, RegisterExchange exchange)
    : QC4RegisterDialog(context, QStringLiteral("QC4 Mode"), std::move(exchange), 420, 1800)
{
    setObjectName(QStringLiteral("frmQC4Mode"));
    const uint8_t value = this->exchange().value;
    for (int k = 0; k < int(chkMode.size()); ++k) {
        // For example, k = 5 gives port 3 and, being odd, the caption "Port 3, Index Enabled".
        const int port = k / 2 + 1;
        const QString caption = k % 2 == 0 ? QStringLiteral("Port %1 Active").arg(port)
                                           : QStringLiteral("Port %1, Index Enabled").arg(port);
        auto *box = new QCheckBox(caption, this);
        box->setObjectName(QStringLiteral("chkMode%1").arg(k));
        box->setGeometry(twipsRect(300, 360 + 240 * k, 2730, 240));
        box->setChecked(BBTst(k, value));
        chkMode[size_t(k)] = box;
    }
    setTabOrder(chkMode.back(), cmdModeOK);
    setTabOrder(cmdModeOK, cmdModeCancel);
}

uint8_t frmQC4Mode::controlsValue() const
{
    uint8_t result = 0;
    for (int k = 0; k < int(chkMode.size()); ++k)
        if (chkMode[size_t(k)]->isChecked())
            result = BBSet(k, result);
    return result;
}

} // namespace zlt
