// scan, info, get, set and watch: one driver call or a few each.

#include "CtlSession.h"

#include "bus/DeviceTable.h"
#include "cli/FactoryRecord.h"
#include "poll/Recorder.h"

#include <QLocale>

#include <algorithm>
#include <chrono>

namespace zlt::ctl {

namespace {

QString hexByte(int32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// Ports (0-based) named by an optional port argument at `i`: that one, or all `count`.
int32_t requiredPort(const Session &s, qsizetype i, int32_t count)
{
    return integerIn(s.argument(i, QStringLiteral("port")), 1, count, QStringLiteral("port")) - 1;
}

std::vector<int32_t> ports(const Session &s, qsizetype i, int32_t count)
{
    if (i < s.args().size())
        return {requiredPort(s, i, count)};
    std::vector<int32_t> all;
    for (int32_t p = 0; p < count; ++p)
        all.push_back(p);
    return all;
}

// Refuses an item the device's model does not have; `models` are the ones that have it.
void requireModel(const QString &item, const Device &device, std::initializer_list<int32_t> models)
{
    if (std::find(models.begin(), models.end(), device.type) == models.end()) {
        usage(QStringLiteral("'%1' does not apply to the %2 at address %3")
                  .arg(item, ProductType(device.type))
                  .arg(device.address));
    }
}

// The models that have each item of get and set.
void requireModel(const QString &item, const Device &device, bool set)
{
    if (item == QLatin1String("cmr"))
        requireModel(item, device, {TypeQC4});
    else if (item == QLatin1String("inputs") && !set)
        requireModel(item, device, {TypeVL3, TypeW6});
    else if (item == QLatin1String("output") && set)
        requireModel(item, device, {TypeVL3, TypeW6});
    else if (item == QLatin1String("motors") && set)
        requireModel(item, device, {TypeW6});
    else if (item == QLatin1String("address") && set)
        return;
    else if (item == QLatin1String("position") || item == QLatin1String("resolution") || item == QLatin1String("mode")
             || (item == QLatin1String("origin") && set))
        requireModel(item, device, {TypeT7, TypeVL3, TypeQC4});
    else
        usage(QStringLiteral("%1: unknown item '%2' (try --help)").arg(set ? "set" : "get", item));
}

int32_t addressArgument(const Session &s)
{
    return integerIn(s.argument(1, QStringLiteral("address")), 0, kMaxAddress, QStringLiteral("address"));
}

} // namespace

void runScan(Session &s)
{
    s.noMoreThan(1);
    const std::vector<Device> devices = s.scan();
    if (s.json()) {
        QJsonArray list;
        for (const Device &d : devices) {
            list.append(QJsonObject{{QStringLiteral("slot"), d.index},
                                    {QStringLiteral("model"), ProductType(d.type)},
                                    {QStringLiteral("type"), d.type},
                                    {QStringLiteral("serial"), d.serial},
                                    {QStringLiteral("version"), versionText(d.version)},
                                    {QStringLiteral("address"), d.address}});
        }
        s.object({{QStringLiteral("devices"), list}});
        return;
    }
    s.line({QStringLiteral("index"), QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("version"),
            QStringLiteral("address")});
    for (const Device &d : devices) {
        s.line({QString::number(d.index), ProductType(d.type), QString::number(d.serial), versionText(d.version),
                QString::number(d.address)});
    }
}

void runInfo(Session &s)
{
    int32_t index = 0;
    if (s.isSet(QStringLiteral("slot"))) {
        index = s.integerOption(QStringLiteral("slot"), 0, kTableSlots - 1, 0);
        s.noMoreThan(1);
        s.scan();
    } else {
        const int32_t address = addressArgument(s);
        s.noMoreThan(2);
        index = s.deviceAt(address).index;
    }
    int32_t type = 0, serial = 0, version = 0, address = 0, month = 0, day = 0, year = 0, configuration = 0;
    s.check(s.driver().GetAllDeviceInfo(index, type, serial, version, address, month, day, year, configuration));
    const QDate date = factoryDate(year, month, day);
    const QString dateText = date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd"))
                                            : QStringLiteral("%1/%2/%3").arg(month).arg(day).arg(year);
    if (s.json()) {
        s.object({{QStringLiteral("slot"), index},
                  {QStringLiteral("model"), ProductType(type)},
                  {QStringLiteral("type"), type},
                  {QStringLiteral("serial"), serial},
                  {QStringLiteral("address"), address},
                  {QStringLiteral("date"), dateText},
                  {QStringLiteral("version"), versionText(version)},
                  {QStringLiteral("configuration"), versionText(configuration)}});
        return;
    }
    s.line({QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("address"), QStringLiteral("date"),
            QStringLiteral("version"), QStringLiteral("configuration")});
    s.line({ProductType(type), QString::number(serial), QString::number(address), dateText, versionText(version),
            versionText(configuration)});
}

void runGet(Session &s)
{
    BusDriver &driver = s.driver();
    const int32_t address = addressArgument(s);
    const QString item = s.argument(2, QStringLiteral("item"));
    s.noMoreThan(4);
    const Device d = s.deviceAt(address);
    requireModel(item, d, false);
    const bool t7 = d.type == TypeT7, vl3 = d.type == TypeVL3, qc4 = d.type == TypeQC4, w6 = d.type == TypeW6;
    // Items that take a port: position (VL3, QC4), resolution and cmr (QC4).
    const bool takesPort = (item == QLatin1String("position") && (vl3 || qc4))
        || (qc4 && (item == QLatin1String("resolution") || item == QLatin1String("cmr")));
    if (!takesPort)
        s.noMoreThan(3);

    QStringList fields;
    int32_t value = 0;
    if (item == QLatin1String("position") && (t7 || vl3 || qc4)) {
        fields = s.positions(d, t7 ? std::vector<int32_t>{0} : ports(s, 3, channelCount(d.type)));
    } else if (item == QLatin1String("resolution") && (t7 || vl3)) {
        s.check(t7 ? driver.T7GetResolution(address, value) : driver.VL3GetResolution(address, value));
        fields << QString::number(value == 0 ? 65536 : value);
    } else if (item == QLatin1String("resolution") && qc4) {
        for (int32_t port : ports(s, 3, 4)) {
            s.check(driver.QC4GetResolution(address, port, value));
            fields << QString::number(value);
        }
    } else if (item == QLatin1String("cmr") && qc4) {
        for (int32_t port : ports(s, 3, 4)) {
            s.check(driver.QC4GetCMR(address, port, value));
            fields << hexByte(value);
        }
    } else if (item == QLatin1String("mode") && (t7 || vl3 || qc4)) {
        s.check(t7 ? driver.T7GetMode(address, value)
                   : vl3 ? driver.VL3GetMode(address, value) : driver.QC4GetMode(address, value));
        fields << hexByte(value);
    } else if (item == QLatin1String("inputs") && (vl3 || w6)) {
        s.check(vl3 ? driver.VL3GetInput(address, value) : driver.W6GetInput(address, value));
        fields << hexByte(value);
    } else {
        requireModel(item, d, {});
    }
    if (!s.json()) {
        s.line(fields);
        return;
    }
    // Every port asked at once gives an array; one port or a single value a number.
    const bool several = takesPort && s.args().size() <= 3;
    QJsonObject result{{QStringLiteral("address"), address}, {QStringLiteral("item"), item}};
    if (several)
        result.insert(QStringLiteral("values"), numbers(fields));
    else
        result.insert(QStringLiteral("value"), number(fields.value(0)));
    if (takesPort && !several)
        result.insert(QStringLiteral("port"), number(s.args()[3]));
    s.object(result);
}

void runSet(Session &s)
{
    BusDriver &driver = s.driver();
    const QString first = s.argument(1, QStringLiteral("address"));
    if (first == QLatin1String("baud")) {
        const QString rate = s.argument(2, QStringLiteral("rate"));
        s.noMoreThan(3);
        const auto value = parseInteger(rate);
        if (!value || (*value != 9600 && *value != 19200 && *value != 38400 && *value != 57600 && *value != 115200))
            usage(QStringLiteral("invalid baud rate '%1' (use 9600, 19200, 38400, 57600 or 115200)").arg(rate));
        s.scan();
        s.check(driver.SetBaudRate(int32_t(*value)));
        if (s.json())
            s.object({{QStringLiteral("item"), QStringLiteral("baud")}, {QStringLiteral("value"), double(*value)}});
        return;
    }
    const int32_t address = integerIn(first, 0, kMaxAddress, QStringLiteral("address"));
    const QString item = s.argument(2, QStringLiteral("item"));
    const bool origin = item == QLatin1String("origin");
    // The port follows the value; origin has no value.
    const qsizetype portAt = origin ? 3 : 4;
    const QString text = origin ? QString() : s.argument(3, QStringLiteral("value"));
    s.noMoreThan(portAt + 1);
    const Device d = s.deviceAt(address);
    requireModel(item, d, true);
    const bool t7 = d.type == TypeT7, vl3 = d.type == TypeVL3, qc4 = d.type == TypeQC4, w6 = d.type == TypeW6;
    const bool takesPort = qc4 || (vl3 && item == QLatin1String("position"));
    if (!takesPort || item == QLatin1String("mode") || item == QLatin1String("address"))
        s.noMoreThan(portAt);
    auto byteValue = [&text, &item] { return integerIn(text, 0, 255, item); };
    auto resolution = [&text] { return integerIn(text, 2, 65536, QStringLiteral("resolution")); };
    auto port = [&s, portAt](int32_t count) { return requiredPort(s, portAt, count); };
    QJsonValue written = number(text);

    if (item == QLatin1String("address")) {
        s.check(driver.SetDeviceAddress(d.serial, integerIn(text, 0, kMaxAddress, QStringLiteral("address"))));
    } else if (item == QLatin1String("position") && t7) {
        s.check(driver.T7SetPosition(address, integerIn(text, INT32_MIN, INT32_MAX, item)));
    } else if (item == QLatin1String("position") && qc4) {
        const int32_t value = integerIn(text, INT32_MIN, INT32_MAX, item);
        s.check(driver.QC4SetPosition(address, port(4), value));
    } else if (item == QLatin1String("position") && vl3) {
        bool ok = false;
        const float value = QLocale::c().toFloat(text, &ok);
        if (!ok)
            usage(QStringLiteral("invalid position '%1'").arg(text));
        const int32_t channel = port(2);
        s.check(channel == 0 ? driver.VL3SetPosition1(address, value) : driver.VL3SetPosition2(address, value));
        written = number(singleField(value, QLocale::c()));
    } else if (item == QLatin1String("resolution") && (t7 || vl3)) {
        // The register holds 65536 as 0.
        const int32_t value = resolution() % 65536;
        s.check(t7 ? driver.T7SetResolution(address, value) : driver.VL3SetResolution(address, value));
    } else if (item == QLatin1String("resolution") && qc4) {
        const int32_t value = resolution();
        s.check(driver.QC4SetResolution(address, port(4), value));
    } else if (item == QLatin1String("mode") && (t7 || vl3 || qc4)) {
        const int32_t value = byteValue();
        s.check(t7 ? driver.T7SetMode(address, value)
                   : vl3 ? driver.VL3SetMode(address, value) : driver.QC4SetMode(address, value));
    } else if (item == QLatin1String("cmr") && qc4) {
        const int32_t value = byteValue();
        s.check(driver.QC4SetCMR(address, port(4), value));
    } else if (origin && (t7 || vl3)) {
        s.check(t7 ? driver.T7SetOrigin(address) : driver.VL3SetOrigin(address));
    } else if (origin && qc4) {
        s.check(driver.QC4Reset(address, port(4)));
    } else if (item == QLatin1String("output") && (vl3 || w6)) {
        const int32_t value = byteValue();
        s.check(vl3 ? driver.VL3SetOutput(address, value) : driver.W6SetOutput(address, value));
    } else if (item == QLatin1String("motors") && w6) {
        s.check(driver.W6SetMotors(address, byteValue()));
    } else {
        requireModel(item, d, {});
    }
    if (!s.json())
        return;
    QJsonObject result{{QStringLiteral("address"), address}, {QStringLiteral("item"), item}};
    if (!origin)
        result.insert(QStringLiteral("value"), written);
    if (portAt < s.args().size())
        result.insert(QStringLiteral("port"), number(s.args()[portAt]));
    s.object(result);
}

void runWatch(Session &s)
{
    const int32_t address = addressArgument(s);
    s.noMoreThan(2);
    const int32_t interval = s.integerOption(QStringLiteral("interval"), 0, 86'400'000, 1000);
    const int32_t count = s.integerOption(QStringLiteral("count"), 1, INT32_MAX, -1);  // -1: until stopped
    const Device d = s.deviceAt(address);
    const int32_t channels = channelCount(d.type);
    if (channels == 0)
        usage(QStringLiteral("the %1 at address %2 has no position to watch").arg(ProductType(d.type)).arg(address));
    std::vector<int32_t> all;
    for (int32_t c = 0; c < channels; ++c)
        all.push_back(c);

    const auto clock = clockOf(s.settings().hooks);
    const auto wait = waitOf(s.settings().hooks);
    // Lines keep to the schedule of the first one; a bus slower than the
    // interval gives a line as soon as the previous one is done.
    uint32_t start = 0;
    for (int32_t n = 1;; ++n) {
        const uint32_t now = clock();
        if (n == 1)
            start = now;
        const QStringList values = s.positions(d, all);
        if (s.json()) {
            s.object({{QStringLiteral("time_ms"), double(now - start)},
                      {QStringLiteral("address"), address},
                      {QStringLiteral("values"), numbers(values)}});
        } else {
            s.line(QStringList{secondsField(now - start, QLocale::c())} + values);
        }
        if (count > 0 && n >= count)
            break;
        const int64_t left = int64_t(start) + int64_t(n) * interval - int64_t(clock());
        if (!wait(int(std::max<int64_t>(left, 0))))
            break;
    }
}

} // namespace zlt::ctl
