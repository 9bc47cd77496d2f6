#include "ReadoutBox.h"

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
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(QFont(QStringLiteral("Arial"), 8));
}

QString ReadoutBox::text() const
{
    return m_label->text();
}

void ReadoutBox::setText(const QString &text)
{
    m_label->setText(text);
}

void ReadoutBox::setTextColor(const QColor &color)
{
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, color);
    m_label->setPalette(pal);
}

void ReadoutBox::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    m_label->setGeometry(contentsRect());
}

} // namespace zlt
