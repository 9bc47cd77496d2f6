#include "frmVL3Main.h"

#include "devices/common/AppState.h"

namespace zlt {

frmVL3Main::frmVL3Main(AppContext &context)
    : DeviceWindow(context, QStringLiteral("VL3"))
{
}

void frmVL3Main::ModelLoad()
{
    setWindowTitle(ctx.state.table.DeviceTypeName[size_t(MyIndex)] + QStringLiteral(" #") + QString::number(MySN));
}

void frmVL3Main::UpdateDisplay()
{
}

void frmVL3Main::Zero()
{
}

} // namespace zlt
