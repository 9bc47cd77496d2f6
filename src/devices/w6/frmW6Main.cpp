#include "frmW6Main.h"

#include "devices/common/AppState.h"

namespace zlt {

frmW6Main::frmW6Main(AppContext &context)
    : DeviceWindow(context, QStringLiteral("ZLT-W6"))
{
}

void frmW6Main::ModelLoad()
{
    setWindowTitle(ctx.state.table.DeviceTypeName[size_t(MyIndex)] + QStringLiteral(" #") + QString::number(MySN));
}

void frmW6Main::UpdateDisplay()
{
}

void frmW6Main::Zero()
{
}

} // namespace zlt
