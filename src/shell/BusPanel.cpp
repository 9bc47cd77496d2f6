#include "BusPanel.h"

#include "devices/common/Twips.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace zlt {

namespace {

constexpr double kPanelWidth = 1755;

void setTextColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    w->setPalette(pal);
}

} // namespace

BusPanel::BusPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("picMain"));
    setFixedWidth(twipsToPixels(kPanelWidth));

    auto *tab = new QFrame(this);
    tab->setObjectName(QStringLiteral("tabMain"));
    tab->setFrameStyle(QFrame::Panel | QFrame::Raised);
    tab->setGeometry(twipsRect(60, -120, 1590, 7215));
    m_tabMain = tab;

    m_lblHeading = new QLabel(QStringLiteral("ZLT Bus"), tab);
    m_lblHeading->setObjectName(QStringLiteral("lblGeneric17"));
    m_lblHeading->setAlignment(Qt::AlignCenter);
    QFont heading(QStringLiteral("MS Sans Serif"));
    heading.setPointSizeF(9.75);
    heading.setBold(true);
    heading.setItalic(true);
    m_lblHeading->setFont(heading);
    // Places inside the tab control are given from the panel's origin.
    const double dy = 120, dx = -60;
    m_lblHeading->setGeometry(twipsRect(300 + dx, 240 + dy, 975, 195));

    m_cmdReinitialize = new QPushButton(QStringLiteral("Reinitialize"), tab);
    m_cmdReinitialize->setObjectName(QStringLiteral("cmdReinitialize"));
    m_cmdReinitialize->setGeometry(twipsRect(120 + dx, 600 + dy, 1335, 435));

    for (int i = 0; i < kAddressCount; ++i) {
        const double top = 1200 + 360.0 * i + dy;
        auto *number = new QLabel(QString::number(i), tab);
        number->setObjectName(QStringLiteral("lblGeneric%1").arg(i));
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        number->setGeometry(twipsRect(60 + dx, top, i < 10 ? 135 : 255, 255));
        m_lblAddress[size_t(i)] = number;

        auto *box = new QFrame(tab);
        box->setObjectName(QStringLiteral("picDevice%1").arg(i));
        box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        box->setAutoFillBackground(true);
        box->setGeometry(twipsRect(300 + dx, top, 1155, 255));
        m_picDevice[size_t(i)] = box;

        auto *label = new QLabel(box);
        label->setObjectName(QStringLiteral("lblDevice%1").arg(i));
        label->setAutoFillBackground(true);
        label->setCursor(Qt::OpenHandCursor);
        label->setGeometry(twipsRect(0, 0, 1155, 255));
        label->hide();
        m_lblDevice[size_t(i)] = label;
    }
}

QLabel *BusPanel::lblGeneric(int index) const
{
    return index == 17 ? m_lblHeading : m_lblAddress[size_t(index)];
}

void BusPanel::fitDeviceLabels()
{
    for (int i = 0; i < kAddressCount; ++i) {
        QLabel *label = m_lblDevice[size_t(i)];
        const QWidget *box = m_picDevice[size_t(i)];
        label->setGeometry(0, 0, box->width() + twipsToPixels(10), twipsToPixels(255));
    }
}

void BusPanel::clearSlots()
{
    for (QLabel *label : m_lblDevice) {
        QFont f = label->font();
        f.setBold(false);
        label->setFont(f);
        setTextColor(label, Qt::black);
        label->hide();
    }
}

void BusPanel::setTabHeightTwips(double twips)
{
    m_tabMain->resize(m_tabMain->width(), twipsToPixels(twips));
}

} // namespace zlt
