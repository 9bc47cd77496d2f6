#include "frmQC4Main.h"

#include "devices/common/AppState.h"

namespace zlt {

frmQC4Main::frmQC4Main(AppContext &context)
    : DeviceWindow(context, QStringLiteral("QC4"))
{
}

void frmQC4Main::ModelLoad()
{
    setWindowTitle(ctx.state.table.DeviceTypeName[size_t(MyIndex)] + QStringLiteral(" #") + QString::number(MySN));
}

void frmQC4Main::UpdateDisplay()
{
}

void frmQC4Main::Zero()
{
}

} // namespace zlt
