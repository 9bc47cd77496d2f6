#include "DeviceWindow.h"

#include "AppState.h"
#include "FrameServices.h"

#include <QCloseEvent>
#include <QLabel>

namespace zlt {

DeviceWindow::DeviceWindow(AppContext &context, const QString &designTitle)
    : ctx(context)
{
    setWindowTitle(designTitle);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(pal);
}

DeviceWindow::~DeviceWindow() = default;

QString DeviceWindow::busCaption() const
{
    return ctx.state.table.DeviceTypeName[size_t(MyIndex)] + QStringLiteral(" #") + QString::number(MySN);
}

void DeviceWindow::Load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    ctx.state.loadedWindows.append(this);
    if (MyAddress >= 0 && MyAddress <= kMaxAddress) {
        ctx.state.table.AddressLoaded[size_t(MyAddress)] = true;
        if (QLabel *label = ctx.frame.lblDevice(MyAddress)) {
            label->setText(busCaption());
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, Qt::black);
            label->setPalette(pal);
            label->setVisible(true);
        }
    }
    ModelLoad();
}

void DeviceWindow::setActive(bool active)
{
    if (MyAddress < 0 || MyAddress > kMaxAddress)
        return;
    if (QLabel *label = ctx.frame.lblDevice(MyAddress)) {
        QFont f = label->font();
        f.setBold(active);
        label->setFont(f);
    }
}

void DeviceWindow::ZLTChangeAddress(int16_t)
{
}

void DeviceWindow::closeEvent(QCloseEvent *event)
{
    if (m_loaded)
        Unload();
    QWidget::closeEvent(event);
}

void DeviceWindow::Unload()
{
    m_loaded = false;
    ctx.state.loadedWindows.removeAll(this);
    ctx.state.table.WindowCount -= 1;
    if (MyAddress >= 0 && MyAddress <= kMaxAddress) {
        ctx.state.table.AddressLoaded[size_t(MyAddress)] = false;
        setActive(false);
    }
    ModelUnload();
}

} // namespace zlt
