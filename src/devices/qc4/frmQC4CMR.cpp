/*
 * Edits a QC4 port's count-mode register through two radio-button groups. The constructor decodes
 * the given byte: bits 4 and 3 pick a quadrature option through a code-to-option table, and bits 2
 * and 1 pick a count-mode button directly by code. controlsValue reverses this, building a byte
 * from the checked ids. The group ids are exactly the indices those tables use, which keeps both
 * directions consistent.
 */
#include "frmQC4CMR.h"

#include "util/NumberText.h"
#include "devices/common/Twips.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace zlt {

namespace {

// Bits 4 and 3 of the register as a code 0..3 name the quadrature; bits 2 and 1
// the counting mode.
constexpr int kQuadShift = 3;
constexpr int kCountModeShift = 1;
constexpr int kFixedOne = 5;

// The quadrature option of each code: 0 is "Non-Quadrature", the last option.
constexpr std::array<int, 4> kQuadOptionOfCode = {3, 0, 1, 2};
// Inverse of kQuadOptionOfCode: option 0 (Quad 1) maps to code 1, and option 3 (Non-Quadrature)
// maps to code 0.
constexpr std::array<int, 4> kQuadCodeOfOption = {1, 2, 3, 0};

QRadioButton *option(const QString &caption, const QString &name, double top, QFrame *frame, QButtonGroup *group,
                     int id)
{
    auto *button = new QRadioButton(caption, frame);
    button->setObjectName(name);
    button->setGeometry(twipsRect(180, top, 1695, 240));
    // The id given here is what controlsValue reads back through checkedId.
    group->addButton(button, id);
    return button;
}

} // namespace

frmQC4CMR::frmQC4CMR(AppContext &context, RegisterExchange exchange)
    : QC4RegisterDialog(context, exchange.caption.trimmed(), exchange, 480, 1860)
{
    setObjectName(QStringLiteral("frmQC4CMR"));
    for (size_t i = 0; i < fraGeneral.size(); ++i) {
        auto *frame = new QFrame(this);
        frame->setObjectName(QStringLiteral("fraGeneral%1").arg(i));
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
        fraGeneral[i] = frame;
    }
    fraGeneral[0]->setGeometry(twipsRect(720, 0, 1995, 1275));
    fraGeneral[1]->setGeometry(twipsRect(720, 1440, 1995, 975));

    m_quad = new QButtonGroup(this);
    const char *quadCaptions[4] = {"Quad 1", "Quad 2", "Quad 4", "Non-Quadrature"};
    // Quad ids equal the on-screen positions 0 to 3; kQuadCodeOfOption turns them into register
    // codes.
    for (int i = 0; i < 4; ++i)
        optQuad[size_t(i)] = option(QLatin1String(quadCaptions[i]), QStringLiteral("optQuad%1").arg(i),
                                    240 + 240 * i, fraGeneral[0], m_quad, i);

    // The options stand in the order Normal, Range Limit, Modulo-N, then the hidden Non-recycle.
    m_countMode = new QButtonGroup(this);
    struct CountOption {
        const char *caption;
        int code;
        double top;
    };
    constexpr CountOption countOptions[4] = {
        {"Normal Count", 0, 180}, {"Range Limit", 1, 420}, {"Modulo-N", 3, 660}, {"Non-recycle Count", 2, 900}};
    // Buttons are stored and numbered by register code, not screen order, so optCountMode[2] is
    // Non-recycle at the bottom while Modulo-N, code 3, sits third.
    for (const CountOption &o : countOptions)
        optCountMode[size_t(o.code)] = option(QLatin1String(o.caption), QStringLiteral("optCountMode%1").arg(o.code),
                                              o.top, fraGeneral[1], m_countMode, o.code);
    // Though hidden, it stays in the group. A register with count code 2 checks it, and OK hands
    // code 2 back unchanged.
    optCountMode[2]->setVisible(false);

    lblGeneric[1] = new QLabel(QStringLiteral("Warning:"), this);
    lblGeneric[1]->setObjectName(QStringLiteral("lblGeneric1"));
    lblGeneric[1]->setGeometry(twipsRect(180, 2520, 2535, 255));
    lblGeneric[0] = new QLabel(QStringLiteral("Hitting OK will reset count to zero!"), this);
    lblGeneric[0]->setObjectName(QStringLiteral("lblGeneric0"));
    lblGeneric[0]->setGeometry(twipsRect(180, 2760, 2535, 255));

    const int value = this->exchange().value;
    // For example, value 0x2A gives quad code (0x2A >> 3) & 3 = 1, which is option 0, Quad 1. It
    // gives count code (0x2A >> 1) & 3 = 1, which is Range Limit.
    optQuad[size_t(kQuadOptionOfCode[size_t((value >> kQuadShift) & 3)])]->setChecked(true);
    optCountMode[size_t((value >> kCountModeShift) & 3)]->setChecked(true);

    // Tab moves from the last count-mode option to OK, then to Cancel.
    setTabOrder(optCountMode[3], cmdModeOK);
    setTabOrder(cmdModeOK, cmdModeCancel);
}

uint8_t frmQC4CMR::controlsValue() const
{
    // The constructor checked one button in each exclusive group, so both checkedId values index
    // the tables.
    const int quadCode = kQuadCodeOfOption[size_t(m_quad->checkedId())];
    const int countCode = m_countMode->checkedId();
    uint8_t result = 0;
    // Each code bit is set or cleared in turn. Quad 4 (code 3) with Modulo-N (code 3) gives 0x18 |
    // 0x06, and bit 5 then makes it 0x3E.
    result = (quadCode & 1) ? BBSet(kQuadShift, result) : BBClr(kQuadShift, result);
    result = (quadCode & 2) ? BBSet(kQuadShift + 1, result) : BBClr(kQuadShift + 1, result);
    result = (countCode & 1) ? BBSet(kCountModeShift, result) : BBClr(kCountModeShift, result);
    result = (countCode & 2) ? BBSet(kCountModeShift + 1, result) : BBClr(kCountModeShift + 1, result);
    result = BBSet(kFixedOne, result);
    for (int bit : {6, 0, 7})
        result = BBClr(bit, result);
    return result;
}

} // namespace zlt
