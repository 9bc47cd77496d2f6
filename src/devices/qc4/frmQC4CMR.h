#pragma once

#include "QC4RegisterDialog.h"

#include <array>

class QButtonGroup;
class QFrame;
class QLabel;
class QRadioButton;

namespace zlt {

// The QC4 count-mode dialog for one port: the quadrature multiplication and the
// counting mode of the port's count-mode register. Its title is the
// exchange's caption; it hands the new register back with bit 5 set and bits
// 0, 6 and 7 clear.
class frmQC4CMR : public QC4RegisterDialog {
    Q_OBJECT

public:
    frmQC4CMR(AppContext &context, RegisterExchange exchange);

    std::array<QFrame *, 2> fraGeneral{};
    // "Quad 1", "Quad 2", "Quad 4", "Non-Quadrature".
    std::array<QRadioButton *, 4> optQuad{};
    // Indexed by the counting-mode code of bits 2 and 1: "Normal Count", "Range
    // Limit", "Non-recycle Count" (hidden), "Modulo-N".
    std::array<QRadioButton *, 4> optCountMode{};
    std::array<QLabel *, 2> lblGeneric{};

protected:
    uint8_t controlsValue() const override;

private:
    QButtonGroup *m_quad = nullptr;
    QButtonGroup *m_countMode = nullptr;
};

} // namespace zlt
