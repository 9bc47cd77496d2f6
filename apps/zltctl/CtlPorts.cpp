// zltctl ports: the serial ports of this machine as the search and the
// desktop program's Connect dialog see them.

#include "CtlSession.h"

#include "bus/drivers/PortSearch.h"

#include <QJsonArray>
#include <QJsonObject>

namespace zlt::ctl {

namespace {

// Turns the driver's UTF-8 text into a QString for the table and the JSON object.
QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// Empty values print as "-" so that every column of the table keeps a word and the columns stay
// countable.
QString orDash(const std::string &value)
{
    return value.empty() ? QStringLiteral("-") : text(value);
}

// Gives "VENDOR:PRODUCT", for example "0403:6001", only when a vendor id is known; otherwise it
// gives an empty string, which the table shows as "-".
QString usbIds(const PortInfo &port)
{
    return port.vendorId.empty() ? QString() : text(port.vendorId + ":" + port.productId);
}

// A port in use is reported as "in use" even when the search also found a problem; "free" is shown
// only when there is neither.
QString stateOf(const PortInfo &port)
{
    if (port.inUse)
        return QStringLiteral("in use");
    return port.problem.empty() ? QStringLiteral("free") : text(port.problem);
}

} // namespace

void runPorts(Session &s)
{
    // The command takes no argument after its own name.
    s.noMoreThan(1);
    std::vector<PortInfo> ports = findPorts(searchPatternsFromEnvironment(), true);
    // A path the search list names that is not there is no port found.
    std::erase_if(ports, [](const PortInfo &port) { return port.problem == "no such file"; });
    // JSON output keeps every field raw, with empty strings rather than dashes, and returns before
    // the table is printed.
    if (s.json()) {
        QJsonArray list;
        for (const PortInfo &port : ports) {
            list.append(QJsonObject{{QStringLiteral("path"), text(port.path)},
                                    {QStringLiteral("device"), text(port.device)},
                                    {QStringLiteral("by_id"), text(port.byId)},
                                    {QStringLiteral("vendor_id"), text(port.vendorId)},
                                    {QStringLiteral("product_id"), text(port.productId)},
                                    {QStringLiteral("manufacturer"), text(port.manufacturer)},
                                    {QStringLiteral("product"), text(port.product)},
                                    {QStringLiteral("serial_number"), text(port.serialNumber)},
                                    {QStringLiteral("in_use"), port.inUse},
                                    {QStringLiteral("not_searched"), port.notSearched},
                                    {QStringLiteral("problem"), text(port.problem)}});
        }
        s.object({{QStringLiteral("ports"), list}});
        return;
    }
    // Header first, then one row per port in the order the search returned them.
    s.line({QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("usb"), QStringLiteral("product"),
            QStringLiteral("serial"), QStringLiteral("state")});
    for (const PortInfo &port : ports) {
        const QString ids = usbIds(port);
        s.line({text(port.path), text(port.device), ids.isEmpty() ? QStringLiteral("-") : ids, orDash(port.product),
                orDash(port.serialNumber), stateOf(port)});
    }
}

} // namespace zlt::ctl
