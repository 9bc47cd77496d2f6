#include "frmDigital.h"

#include "Legibility.h"
#include "Twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace zlt {

namespace {

const QColor kOnLamp(0x00, 0xFF, 0x00), kOffLamp(0xFF, 0x00, 0x00);

QFrame *lamp(const QString &name, const QRect &geometry, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setAutoFillBackground(true);
    frame->setGeometry(geometry);
    return frame;
}

} // namespace

QIcon dialogLetterIcon(QChar letter)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    // A dark copy one pixel down and right keeps the letter readable on light title bars.
    p.setPen(QColor(0x00, 0x60, 0x60));
    p.drawText(QRect(1, 1, 32, 32), Qt::AlignCenter, QString(letter));
    p.setPen(QColor(0x00, 0xFF, 0xFF));
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QString(letter));
    return QIcon(pixmap);
}

void addCloseBox(QWidget *dialog)
{
    auto *sub = qobject_cast<QMdiSubWindow *>(dialog->parentWidget());
    if (!sub || sub->isVisible())
        return;
    sub->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint);
    sub->setWindowIcon(dialog->windowIcon());
}

frmDigital::frmDigital(AppContext &context)
    : PressDialog(context, QStringLiteral("Output Control"), u'D')
{
    setObjectName(QStringLiteral("frmDigital"));

    picOn = lamp(QStringLiteral("picOn"), twipsRect(240, 360, 915, 1395), this);
    picOff = lamp(QStringLiteral("picOff"), twipsRect(1560, 360, 915, 1395), this);
    cmdOn = new QPushButton(QStringLiteral("ON"), this);
    cmdOn->setObjectName(QStringLiteral("cmdOn"));
    cmdOn->setGeometry(twipsRect(240, 1860, 915, 555));
    cmdOff = new QPushButton(QStringLiteral("OFF"), this);
    cmdOff->setObjectName(QStringLiteral("cmdOff"));
    cmdOff->setGeometry(twipsRect(1560, 1860, 915, 555));
    chkToggle = new QCheckBox(QStringLiteral("Toggle"), this);
    chkToggle->setObjectName(QStringLiteral("chkToggle"));
    chkToggle->setGeometry(twipsRect(60, 2880, 1035, 195));
    addOK(twipsRect(1440, 2760, 1275, 435));

    connect(cmdOn, &QPushButton::clicked, this, &frmDigital::cmdOn_Click);
    connect(cmdOff, &QPushButton::clicked, this, &frmDigital::cmdOff_Click);
    // Checking the box from code raises the same click as the user's.
    connect(chkToggle, &QCheckBox::toggled, this, &frmDigital::chkToggle_Click);
    connect(&tmrToggle, &QTimer::timeout, this, &frmDigital::tmrToggle_Timer);
    connect(this, &ChildDialog::closed, &tmrToggle, &QTimer::stop);

    // Load.
    StateSelected = false;
    m_pendingOff = m_pendingOn = false;
    chkToggle_Click();
    Update();
    tmrToggle.setInterval(300);
    tmrToggle.start();
}

void frmDigital::Update()
{
    const QColor face = QApplication::palette().color(QPalette::Button);
    setPaletteColour(picOn, QPalette::Window, TriStateOutput == 1 ? kOnLamp : face);
    setPaletteColour(picOff, QPalette::Window, TriStateOutput == 2 ? kOffLamp : face);
}

void frmDigital::chkToggle_Click()
{
    const bool toggle = chkToggle->isChecked();
    cmdOn->setText(toggle ? QStringLiteral("Toggle On") : QStringLiteral("On"));
    cmdOff->setText(toggle ? QStringLiteral("Toggle Off") : QStringLiteral("Off"));
}

// A press with "Toggle" checked starts a pulse unless one is still pending (the
// timer is then running); its reversal comes at a later tick of tmrToggle.
void frmDigital::press(int state)
{
    if (!tmrToggle.isActive() && chkToggle->isChecked()) {
        m_pendingOff = state == 1;
        m_pendingOn = state == 2;
        tmrToggle.start();
    }
    TriStateOutput = state;
    pressed();
}

void frmDigital::cmdOn_Click()
{
    press(1);
}

void frmDigital::cmdOff_Click()
{
    press(2);
}

// The reversal waits until the opener has applied the last press, so both
// presses of a pulse reach the device in order.
void frmDigital::tmrToggle_Timer()
{
    if (!StateSelected) {
        if (m_pendingOff)
            cmdOff_Click();
        else if (m_pendingOn)
            cmdOn_Click();
        tmrToggle.stop();
        m_pendingOff = m_pendingOn = false;
    }
}

} // namespace zlt
