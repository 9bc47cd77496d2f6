// scan, info, get, set and watch: one driver call or a few each.

#include "CtlSession.h"

#include "model/DeviceTable.h"
#include "model/ItemTable.h"
#include "bus/protocol/Commands.h"
#include "cli/FactoryRecord.h"
#include "recording/Recorder.h"
#include "session/KnownSettings.h"

#include <QLocale>

#include <algorithm>
#include <chrono>

namespace zlt::ctl {

namespace {

// Upper-case hex of at least two digits: 10 gives "0x0A" and 255 "0xFF"; rightJustified does not
// cut, so larger values keep every digit.
QString hexByte(int32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// Ports (0-based) named by an optional port argument at `i`: that one, or all `count`.
int32_t requiredPort(const Session &s, qsizetype i, int32_t count)
{
    // The user counts ports from 1, kept to 1..count: "2" gives port index 1.
    return integerIn(s.argument(i, QStringLiteral("port")), 1, count, QStringLiteral("port")) - 1;
}

// With no port argument at i, every port: count 4 gives {0, 1, 2, 3}.
std::vector<int32_t> ports(const Session &s, qsizetype i, int32_t count)
{
    if (i < s.args().size())
        return {requiredPort(s, i, count)};
    std::vector<int32_t> all;
    for (int32_t p = 0; p < count; ++p)
        all.push_back(p);
    return all;
}

// The item of the device's model that `get` (or `set`) can reach, else a usage error:
// an unknown item, or one the model does not have.
const items::Item &itemOf(const QString &name, const Device &device, bool set)
{
    // Two checks: the name must be an item at all for get or set, then the device's model must
    // have it with the accessor this command calls.
    const std::string key = name.toStdString();
    if (!items::known(key, set))
        usage(QStringLiteral("%1: unknown item '%2' (try --help)").arg(set ? "set" : "get", name));
    const items::Item *item = items::find(key, device.type);
    if (!item || !(set ? item->set != nullptr : item->get != nullptr)) {
        usage(QStringLiteral("'%1' does not apply to the %2 at address %3")
                  .arg(name, ProductType(device.type))
                  .arg(device.address));
    }
    return *item;
}

// A value read, as zltctl writes it.
QString valueText(const items::Item &item, const items::Value &value)
{
    switch (item.form) {
    case items::Form::Byte: return hexByte(value.integer);
    case items::Form::Decimal: return singleField(value.decimal, QLocale::c());
    default: return integerField(value.integer);
    }
}

int32_t addressArgument(const Session &s)
{
    // The address is the first argument after the command, kept to 0..kMaxAddress.
    return integerIn(s.argument(1, QStringLiteral("address")), 0, kMaxAddress, QStringLiteral("address"));
}

} // namespace

void runScan(Session &s)
{
    // scan takes nothing but the command word.
    s.noMoreThan(1);
    const std::vector<Device> devices = s.scan();
    if (s.json()) {
        QJsonArray list;
        for (const Device &d : devices) {
            // The JSON output names the device's index "slot", where the text columns say "index".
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
    s.columns({QStringLiteral("index"), QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("version"),
               QStringLiteral("address")});
    for (const Device &d : devices) {
        s.line({QString::number(d.index), ProductType(d.type), QString::number(d.serial), versionText(d.version),
                QString::number(d.address)});
    }
}

void runInfo(Session &s)
{
    int32_t index = 0;
    // With --slot the device is named by its table slot and no address argument is taken, but a
    // scan still runs before the slot is read; otherwise the address is looked up to its slot.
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
    // A date that is not valid is shown raw as month/day/year, e.g. 13/40/2020, instead of being
    // dropped.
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
    // Text output is a header line followed by one line of values.
    s.line({QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("address"), QStringLiteral("date"),
            QStringLiteral("version"), QStringLiteral("configuration")});
    s.line({ProductType(type), QString::number(serial), QString::number(address), dateText, versionText(version),
            versionText(configuration)});
}

void runGet(Session &s)
{
    const int32_t address = addressArgument(s);
    const QString name = s.argument(2, QStringLiteral("item"));
    // get ADDRESS ITEM [PORT] is at most four words; an item without ports allows only three.
    s.noMoreThan(4);
    const Device d = s.deviceAt(address);
    const items::Item &item = itemOf(name, d, false);
    // An item with ports reads the port named, or every port.
    const bool takesPort = item.ports > 0;
    if (!takesPort)
        s.noMoreThan(3);

    QStringList fields;
    // An item without ports is read once, with port 0.
    for (int32_t port : takesPort ? ports(s, 3, item.ports) : std::vector<int32_t>{0}) {
        items::Value value;
        s.check(item.get(s.driver(), items::Target{address, d.serial, port}, value));
        fields << valueText(item, value);
    }
    if (!s.json()) {
        s.line(fields);
        return;
    }
    // Every port asked at once gives an array; one port or a single value a number.
    const bool several = takesPort && s.args().size() <= 3;
    QJsonObject result{{QStringLiteral("address"), address}, {QStringLiteral("item"), name}};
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
    const QString first = s.argument(1, QStringLiteral("address"));
    // "set baud RATE" changes the rate of the whole bus; there is no device address then.
    if (first == QLatin1String("baud")) {
        const QString rate = s.argument(2, QStringLiteral("rate"));
        s.noMoreThan(3);
        const auto value = parseInteger(rate);
        // The range check comes before the cast to int32_t, so a value beyond INT32_MAX is refused
        // instead of being wrapped.
        if (!value || *value < 0 || *value > INT32_MAX || !protocol::isBaudRate(int32_t(*value))) {
            usage(QStringLiteral("invalid baud rate '%1' (use %2)")
                      .arg(rate, QString::fromStdString(protocol::baudRateList(" or "))));
        }
        s.scan();
        s.check(s.driver().SetBaudRate(int32_t(*value)));
        // In text mode a successful set prints nothing.
        if (s.json())
            s.object({{QStringLiteral("item"), QStringLiteral("baud")}, {QStringLiteral("value"), double(*value)}});
        return;
    }
    const int32_t address = integerIn(first, 0, kMaxAddress, QStringLiteral("address"));
    const QString name = s.argument(2, QStringLiteral("item"));
    const bool origin = name == QLatin1String("origin");
    // The port follows the value; origin has no value.
    const qsizetype portAt = origin ? 3 : 4;
    const QString text = origin ? QString() : s.argument(3, QStringLiteral("value"));
    // At most the port word after the value; an item without ports allows one word fewer.
    s.noMoreThan(portAt + 1);
    const Device d = s.deviceAt(address);
    const items::Item &item = itemOf(name, d, true);
    if (item.ports == 0)
        s.noMoreThan(portAt);

    items::Value value;
    // The JSON echoes the number as typed, except for Decimal items, where it is the parsed float
    // as singleField formats it.
    QJsonValue written = number(text);
    if (item.form == items::Form::Decimal) {
        bool ok = false;
        value.decimal = QLocale::c().toFloat(text, &ok);
        if (!ok)
            usage(QStringLiteral("invalid %1 '%2'").arg(name, text));
        written = number(singleField(value.decimal, QLocale::c()));
    } else if (item.form != items::Form::None) {
        value.integer = int32_t(integerIn(text, item.low, item.high, name));
    }
    // Items with ports take the port argument through requiredPort, 1-based to 0-based; others use
    // port 0.
    const int32_t port = item.ports > 0 ? requiredPort(s, portAt, item.ports) : 0;
    s.check(item.set(s.driver(), items::Target{address, d.serial, port}, value));
    // A setting the device keeps but cannot be asked for is known from here
    // on only by what was set (a W6's power-on outputs and motors).
    if (item.kept && !item.get && item.model != 0) {
        // The integer set is recorded under the item's name and port for the device's type,
        // serial, version and address, on the session's line.
        settings::KnownSettings().noteSet(settings::DeviceId{d.type, d.serial, d.version, d.address},
                                          s.settings().line, settings::SettingKey{item.name, port}, value.integer);
    }
    if (!s.json())
        return;
    QJsonObject result{{QStringLiteral("address"), address}, {QStringLiteral("item"), name}};
    if (!origin)
        result.insert(QStringLiteral("value"), written);
    // The port is echoed only when one was given.
    if (portAt < s.args().size())
        result.insert(QStringLiteral("port"), number(s.args()[portAt]));
    s.object(result);
}

void runWatch(Session &s)
{
    const int32_t address = addressArgument(s);
    s.noMoreThan(2);
    // Interval from 0 to one day in milliseconds, default 1000; count defaults to -1.
    const int32_t interval = s.integerOption(QStringLiteral("interval"), 0, 86'400'000, 1000);
    const int32_t count = s.integerOption(QStringLiteral("count"), 1, INT32_MAX, -1);  // -1: until stopped
    const Device d = s.deviceAt(address);
    const int32_t channels = items::positionChannels(d.type);
    // A model with no position channels has nothing to watch and ends in a usage error.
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
            // now - start is taken in uint32_t, so a clock that wraps past its top still gives the
            // right elapsed time.
            s.object({{QStringLiteral("time_ms"), double(now - start)},
                      {QStringLiteral("address"), address},
                      {QStringLiteral("values"), numbers(values)}});
        } else {
            s.line(QStringList{secondsField(now - start, QLocale::c())} + values);
        }
        // A count of -1 never matches here; only the wait below ends such a watch.
        if (count > 0 && n >= count)
            break;
        // The next line is due at start + n·interval, not interval after this one, so delays do
        // not add up: with interval 1000, the third line done at 2300 waits 700; done at 3400,
        // left is -600, clamped to 0, and the next line comes at once.
        const int64_t left = int64_t(start) + int64_t(n) * interval - int64_t(clock());
        // A false from wait ends the watch.
        if (!wait(int(std::max<int64_t>(left, 0))))
            break;
    }
}

} // namespace zlt::ctl
