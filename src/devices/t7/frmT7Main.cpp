#include "frmT7Main.h"

namespace zlt {

frmT7Main::frmT7Main(AppContext &context)
    : DeviceWindow(context, QStringLiteral("T7"))
{
}

void frmT7Main::ModelLoad()
{
    setWindowTitle(QStringLiteral("T7 #") + QString::number(MySN));
}

void frmT7Main::UpdateDisplay()
{
}

void frmT7Main::Zero()
{
}

} // namespace zlt
