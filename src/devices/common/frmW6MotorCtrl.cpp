/*
 * Draws the motor-state arrows and builds the Motor Control dialog. drawArrow paints a shaded
 * arrow turned to a given angle. motorStatePicture caches four of these arrows in a function-local
 * static and picks one by the low two bits of the state. The dialog stacks three labels at one
 * spot and Update shows only the one matching MotorState. Each button's press records the state
 * and calls pressed() so the opener can apply it.
 */
#include "frmW6MotorCtrl.h"

#include "Twips.h"
#include "frmDigital.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>

namespace zlt {

namespace {

// Pixels of the drawn pictures; the windows show them stretched.
constexpr int kPictureSize = 64;

QPixmap drawArrow(double degrees)
{
    QPixmap pixmap(kPictureSize, kPictureSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The polygon is written on a 32-unit grid; scaling by 2 fits it to the 64-pixel pixmap.
    p.scale(kPictureSize / 32.0, kPictureSize / 32.0);

    // A right-pointing arrow on a 32-unit square, turned about the centre.
    const QPolygonF arrow({{3, 11}, {17, 11}, {17, 4}, {29, 16}, {17, 28}, {17, 21}, {3, 21}});
    // The offset is applied before the rotation, so a depth copy shifts down and right in pixmap
    // terms at any angle.
    const auto place = [&p, degrees](double dx, double dy) {
        p.translate(16 + dx, 16 + dy);
        p.rotate(degrees);
        p.translate(-16, -16);
    };

    // The depth: copies stepping down and to the right, whatever the direction.
    for (double step = 2.5; step > 0; step -= 0.5) {
        p.save();
        place(step, step);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x00, 0x00, 0x70));
        p.drawPolygon(arrow);
        p.restore();
    }
    p.save();
    place(0, 0);
    // The face: light from the top left.
    const QTransform toArrow = p.transform().inverted();
    const double unit = kPictureSize / 32.0;
    QLinearGradient light(toArrow.map(QPointF(4, 4) * unit), toArrow.map(QPointF(28, 28) * unit));
    light.setColorAt(0, QColor(0x80, 0xA0, 0xFF));
    light.setColorAt(0.5, QColor(0x20, 0x40, 0xFF));
    light.setColorAt(1, QColor(0x00, 0x00, 0xC0));
    p.setBrush(light);
    p.setPen(QPen(QColor(0x00, 0x00, 0x60), 0.8));
    p.drawPolygon(arrow);
    p.restore();
    return pixmap;
}

} // namespace

QPixmap motorStatePicture(int state)
{
    // Down, right, left, up.
    static const std::array<QPixmap, 4> pictures = {drawArrow(90), drawArrow(0), drawArrow(180), drawArrow(270)};
    // state & 3 keeps any int in range: 5 picks 1 (right) and -1 picks 3 (up).
    return pictures[size_t(state & 3)];
}

frmW6MotorCtrl::frmW6MotorCtrl(AppContext &context)
    : PressDialog(context, QStringLiteral("Motor Control"), u'M')
{
    setObjectName(QStringLiteral("frmW6MotorCtrl"));

    const auto button = [this](const QString &name, const QString &caption, const QRect &geometry) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setGeometry(geometry);
        return b;
    };
    cmdReverse = button(QStringLiteral("cmdReverse"), QStringLiteral("Reverse"), twipsRect(60, 540, 915, 555));
    cmdForward = button(QStringLiteral("cmdForward"), QStringLiteral("Forward"), twipsRect(1740, 540, 915, 555));
    cmdOff = button(QStringLiteral("cmdOff"), QStringLiteral("OFF"), twipsRect(900, 1260, 915, 555));
    addOK(twipsRect(720, 2700, 1275, 435));
    // Only states 0 to 2 get a label. All three share one rectangle, so showing one and hiding the
    // rest looks like a single changing image.
    for (int k = 0; k < 3; ++k) {
        auto *picture = new QLabel(this);
        picture->setObjectName(QStringLiteral("imgMotorStatus%1").arg(k));
        picture->setPixmap(motorStatePicture(k));
        picture->setScaledContents(true);
        picture->setGeometry(twipsRect(1140, 2040, 480, 480));
        picture->hide();
        imgMotorStatus[size_t(k)] = picture;
    }

    connect(cmdForward, &QPushButton::clicked, this, &frmW6MotorCtrl::cmdForward_Click);
    connect(cmdOff, &QPushButton::clicked, this, &frmW6MotorCtrl::cmdOff_Click);
    connect(cmdReverse, &QPushButton::clicked, this, &frmW6MotorCtrl::cmdReverse_Click);

    // Load.
    StateSelected = false;
    // Runs once here so the picture for the initial MotorState 0 is visible from the start.
    Update();
}

void frmW6MotorCtrl::Update()
{
    for (int k = 0; k < 3; ++k)
        imgMotorStatus[size_t(k)]->setVisible(k == MotorState);
}

void frmW6MotorCtrl::press(int state)
{
    MotorState = state;
    pressed();
}

void frmW6MotorCtrl::cmdForward_Click()
{
    press(1);
}

void frmW6MotorCtrl::cmdOff_Click()
{
    press(0);
}

void frmW6MotorCtrl::cmdReverse_Click()
{
    press(2);
}

} // namespace zlt
