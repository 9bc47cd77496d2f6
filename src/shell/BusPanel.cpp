/*
 * Builds the bus panel's widgets at fixed twip positions and routes all of their mouse and drag
 * events through one event filter on the panel. For each bus address the constructor makes an
 * address number, a sunken slot box and a hidden device label inside that box. A left press on a
 * device label arms a drag, and a move past the platform's drag distance starts one whose data is
 * the label's address as text. Drag events are accepted only when they carry that data. Each drop
 * becomes one of four signals, chosen by which widget received it.
 */
#include "BusPanel.h"

#include "devices/common/Legibility.h"
#include "devices/common/Twips.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace zlt {

// The event filter refuses drags that lack this format, so only drags carrying it reach the drop
// signals.
const QString BusPanel::kMimeType = QStringLiteral("application/x-zlt-device-address");

namespace {

// Width in twips; the constructor converts it to pixels for setFixedWidth.
constexpr double kPanelWidth = 1755;
// The ground of a slot's device label: a light grey that black reads on.
const QColor kSlotLabelGround(0xF0, 0xF0, 0xF0);
// Pixels kept clear at the end of an address (whose label reaches into the
// slot box beside it) and before a device's name in its box.
constexpr int kAddressEnd = 1;
constexpr int kNameIndent = 2;
// The font of addresses and names, in points.
constexpr double kSlotPoints = 8;

// The source address a drag carries, or -1 when it is not a device label's.
int draggedAddress(const QMimeData *mime)
{
    // Missing data or another format gives -1, which the filter treats as a drag to refuse.
    if (!mime || !mime->hasFormat(BusPanel::kMimeType))
        return -1;
    bool ok = false;
    // The payload is decimal text, as startDrag writes it; text that does not parse gives -1
    // rather than toInt's 0, so it cannot pass for address 0.
    const int address = QString::fromLatin1(mime->data(BusPanel::kMimeType)).toInt(&ok);
    return ok ? address : -1;
}

// Draws the 24 by 24 drag image: a rounded palm with four finger ellipses 3.6 pixels apart.
// startDrag puts the hot spot at its centre, (12, 12).
QPixmap closedHand()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(4, 8, 16, 12), 4, 4);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QRectF(5 + 3.6 * i, 5, 4, 5));
    return pixmap;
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
    // The tab frame starts 120 twips above the panel, so its top edge lies outside the panel.
    tab->setGeometry(twipsRect(60, -120, 1590, 7215));
    m_tabMain = tab;

    m_lblHeading = new QLabel(QStringLiteral("ZLT Bus"), tab);
    m_lblHeading->setObjectName(QStringLiteral("lblGeneric17"));
    m_lblHeading->setAlignment(Qt::AlignCenter);
    m_lblHeading->setFont(boldItalicFont(QStringLiteral("MS Sans Serif"), 9.75));
    // Places inside the tab control are given from the panel's origin.
    const double dy = 120, dx = -60;
    // For example, the heading's panel position (300, 240) becomes (240, 360) in the tab, whose
    // origin is at (60, -120).
    m_lblHeading->setGeometry(twipsRect(300 + dx, 240 + dy, 975, 195));

    m_cmdReinitialize = new QPushButton(QStringLiteral("Reinitialize"), tab);
    m_cmdReinitialize->setObjectName(QStringLiteral("cmdReinitialize"));
    m_cmdReinitialize->setGeometry(twipsRect(120 + dx, 600 + dy, 1335, 435));
    // setAcceptDrops is needed for these widgets to get drag events at all, and the filter turns a
    // drop on any of them into droppedOnReinitialize or droppedOnTab.
    for (QWidget *target : {static_cast<QWidget *>(tab), static_cast<QWidget *>(m_lblHeading),
                            static_cast<QWidget *>(m_cmdReinitialize)}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }

    for (int i = 0; i < kAddressCount; ++i) {
        // Slots are 360 twips apart; address 2, for example, gets its top at 1200 + 720 + 120 =
        // 2040 twips in the tab.
        const double top = 1200 + 360.0 * i + dy;
        auto *number = new QLabel(QString::number(i), tab);
        number->setObjectName(QStringLiteral("lblGeneric%1").arg(i));
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A one-digit number is 135 twips wide; a two-digit one is 255 and ends at 255, past the
        // slot box's left edge at 240.
        number->setGeometry(twipsRect(60 + dx, top, i < 10 ? 135 : 255, 255));
        // Two-digit addresses reach the slot box; their text stops short of it.
        number->setContentsMargins(0, 0, kAddressEnd, 0);
        // The slots are sized for this font, whatever the desktop's.
        number->setFont(regularFont(QStringLiteral("MS Sans Serif"), kSlotPoints));
        m_lblAddress[size_t(i)] = number;
        number->setAcceptDrops(true);
        // A drop on an address number is neither on a box nor on a device label, so it becomes
        // droppedOnTab.
        number->installEventFilter(this);

        auto *box = new QFrame(tab);
        box->setObjectName(QStringLiteral("picDevice%1").arg(i));
        box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        box->setAutoFillBackground(true);
        box->setGeometry(twipsRect(300 + dx, top, 1155, 255));
        m_picDevice[size_t(i)] = box;
        box->setAcceptDrops(true);
        box->installEventFilter(this);

        // The label covers its box and stays hidden until other code shows it; clearSlots hides it
        // again.
        auto *label = new QLabel(box);
        label->setObjectName(QStringLiteral("lblDevice%1").arg(i));
        // Its text is black or red whatever the desktop's colours, so its
        // ground is light whatever they are.
        label->setAutoFillBackground(true);
        setPaletteColour(label, QPalette::Window, kSlotLabelGround);
        label->setContentsMargins(kNameIndent, 0, 0, 0);
        label->setFont(regularFont(QStringLiteral("MS Sans Serif"), kSlotPoints));
        label->setCursor(Qt::OpenHandCursor);
        label->setGeometry(twipsRect(0, 0, 1155, 255));
        label->hide();
        label->setAcceptDrops(true);
        label->installEventFilter(this);
        m_lblDevice[size_t(i)] = label;
    }
}

QLabel *BusPanel::lblGeneric(int index) const
{
    // Index 17 gives the heading, matching its object name; any other index reads the address
    // array unchecked, so it must be in 0..kAddressCount-1.
    return index == 17 ? m_lblHeading : m_lblAddress[size_t(index)];
}

void BusPanel::fitDeviceLabels()
{
    for (int i = 0; i < kAddressCount; ++i) {
        QLabel *label = m_lblDevice[size_t(i)];
        const QWidget *box = m_picDevice[size_t(i)];
        // The box width is read in pixels at call time, so the result depends on the boxes'
        // current size; the height is set back to 255 twips.
        label->setGeometry(0, 0, box->width() + twipsToPixels(10), twipsToPixels(255));
    }
}

void BusPanel::clearSlots()
{
    // Weight and colour are reset along with hiding, so a label shown again starts plain and
    // black.
    for (QLabel *label : m_lblDevice) {
        QFont f = label->font();
        f.setBold(false);
        label->setFont(f);
        setPaletteColour(label, QPalette::WindowText, Qt::black);
        label->hide();
    }
}

void BusPanel::setSlotHighlighted(int address, bool highlighted)
{
    // Addresses outside 0..kAddressCount-1 are ignored here.
    if (address < 0 || address >= kAddressCount)
        return;
    QWidget *box = m_picDevice[size_t(address)];
    setPaletteColour(box, QPalette::Window,
                     highlighted ? QColor(0x00, 0x00, 0xFF) : palette().color(QPalette::Button));
    // The property keeps the state, so isSlotHighlighted reads it back instead of comparing
    // colours.
    box->setProperty("highlighted", highlighted);
}

bool BusPanel::isSlotHighlighted(int address) const
{
    // A slot never highlighted has no property, which converts to false; the address is not
    // range-checked here.
    return m_picDevice[size_t(address)]->property("highlighted").toBool();
}

void BusPanel::startDrag(int address)
{
    auto *mime = new QMimeData;
    mime->setData(kMimeType, QByteArray::number(address));
    auto *drag = new QDrag(m_lblDevice[size_t(address)]);
    drag->setMimeData(mime);
    drag->setPixmap(closedHand());
    drag->setHotSpot(QPoint(12, 12));
    // exec runs until the drop or the cancel, so the drop signals are emitted before startDrag
    // returns.
    drag->exec(Qt::MoveAction);
}

bool BusPanel::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    // Gives the watched widget's index in a slot array, or -1; no widget is in both arrays, so at
    // most one of box and device is non-negative.
    const auto indexIn = [widget](const auto &list) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == widget)
                return int(i);
        return -1;
    };
    const int box = indexIn(m_picDevice);
    const int device = indexIn(m_lblDevice);

    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Only a left press on a device label arms a drag; the position is kept in that label's
        // coordinates.
        if (device >= 0 && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_pressed = device;
            m_pressPos = static_cast<QMouseEvent *>(event)->position().toPoint();
        }
        break;
    case QEvent::MouseMove:
        // If the drag distance were 10, a move from (5, 5) to (9, 12) gives 4 + 7 = 11 and starts
        // the drag.
        if (device >= 0 && device == m_pressed &&
            (static_cast<QMouseEvent *>(event)->position().toPoint() - m_pressPos).manhattanLength() >=
                QApplication::startDragDistance()) {
            // Disarming first means moves after the drag ends cannot start another one without a
            // new press.
            m_pressed = -1;
            startDrag(device);
            // Returning true keeps the label from also handling this move.
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // A release on any watched widget disarms, so a click without enough movement never drags.
        m_pressed = -1;
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (draggedAddress(drag->mimeData()) < 0)
            return false;
        drag->acceptProposedAction();
        // Only slot boxes report a hover; over a shown device label, box is -1, so no slotDragOver
        // is sent.
        if (box >= 0)
            emit slotDragOver(box);
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const int source = draggedAddress(drop->mimeData());
        if (source < 0)
            return false;
        drop->acceptProposedAction();
        // A box comes first, then a device label, then the button; anything else (the tab, the
        // heading, an address number) counts as the tab.
        if (box >= 0)
            emit droppedOnSlot(source, box);
        else if (device >= 0)
            emit droppedOnDeviceLabel(source, device);
        else if (widget == m_cmdReinitialize)
            emit droppedOnReinitialize(source);
        else
            emit droppedOnTab(source);
        return true;
    }
    default:
        break;
    }
    // Other events go to the base filter, which lets the widget handle them as usual.
    return QWidget::eventFilter(watched, event);
}

void BusPanel::setTabHeightTwips(double twips)
{
    // Only the height changes; the width is kept.
    m_tabMain->resize(m_tabMain->width(), twipsToPixels(twips));
}

} // namespace zlt
