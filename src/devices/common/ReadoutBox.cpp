#include "ReadoutBox.h"

#include "Layout.h"
#include "Legibility.h"
#include "Twips.h"

#include <QLabel>

namespace zlt {

ReadoutBox::ReadoutBox(const QString &boxName, const QString &labelName, const QString &caption, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(boxName);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAutoFillBackground(true);
    m_label = new QLabel(caption, this);
    m_label->setObjectName(labelName);
    // The text stands at the label's top; the label is placed so that it sits mid-box.
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label->setFont(regularFont(QStringLiteral("Arial"), 8));
    setTextColor(m_label->palette().color(QPalette::Active, QPalette::WindowText));
}

QString ReadoutBox::text() const
{
    return m_label->text();
}

void ReadoutBox::setText(const QString &text)
{
    if (text == m_label->text())
        return;
    m_label->setText(text);
    fitLabel();
}

void ReadoutBox::fitLabel()
{
    // The font shrinks with a longer text and a smaller box; the label is then
    // lowered by ten twips a point below the box's middle line.
    const layout::TwipsRect box{0, 0, pixelsToTwips(width()), pixelsToTwips(height())};
    const layout::ReadoutLabel fit =
        layout::fitReadout(box, pixelsToTwips(frameWidth()), int(m_label->text().size()));
    QFont font = m_label->font();
    font.setPointSize(fit.fontSize);
    m_label->setFont(font);
    const double top = layout::readoutLabelTop(fit.rect.height, m_label->font().pointSize());
    const QRect inner = contentsRect();
    m_label->setGeometry(inner.left(), inner.top() + twipsToPixels(top), inner.width(), inner.height());
}

// A failed window disables its read-outs; "Failed" must still read at a glance
// on the grey box, so the disabled text is a legible shade of the live colour.
//
// The box takes the window's colour, unless the text would not read on it
// (red or green on grey): then black or white, whichever the text reads on.
void ReadoutBox::setTextColor(const QColor &color)
{
    const QColor windowColour = (parentWidget() ? parentWidget() : this)->palette().color(QPalette::Window);
    setPaletteColour(this, QPalette::Window,
                     contrastRatio(color, windowColour) >= kTextContrast ? windowColour : contrastingGround(color));
    setPaletteColour(m_label, QPalette::WindowText, color);
    keepLegibleWhenDisabled(m_label, color, palette().color(QPalette::Window));
}

void ReadoutBox::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitLabel();
}

} // namespace zlt
