#include "CtlCommands.h"

#include "shell/DriverChoice.h"

#include "bus/DeviceTable.h"
#include "devices/common/frmFactoryInfo.h"
#include "poll/Recorder.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

namespace zlt::ctl {

namespace {

const QStringList kCommands{QStringLiteral("scan"), QStringLiteral("info"), QStringLiteral("get"),
                            QStringLiteral("set"), QStringLiteral("watch")};

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void requestStop(int)
{
    g_stopRequested = 1;
}

// Ends a command: the exit code and the line for stderr.
struct Stop {
    int code;
    QString message;
};

[[noreturn]] void usage(const QString &message)
{
    throw Stop{ExitUsage, message};
}

// Decimal or 0x hexadecimal, with an optional sign.
std::optional<qint64> parseInteger(const QString &text)
{
    QString digits = text;
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.startsWith(u'-');
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    }
    if (digits.isEmpty() || !digits.front().isLetterOrNumber())
        return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

int32_t integerIn(const QString &text, qint64 low, qint64 high, const QString &what)
{
    const auto value = parseInteger(text);
    if (!value || *value < low || *value > high)
        usage(QStringLiteral("invalid %1 '%2' (%3..%4)").arg(what, text).arg(low).arg(high));
    return int32_t(*value);
}

QString hexByte(int32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

QString positionText(float value)
{
    return singleField(value, QLocale::c());
}

struct Device {
    int32_t index = 0;
    int32_t type = 0;
    int32_t serial = 0;
    int32_t version = 0;
    int32_t address = 0;
};

// One command's run on the bus: the arguments, the driver and the streams.
class Session {
public:
    Session(BusDriver &driver, const QStringList &command, QTextStream &out, const WatchHooks &hooks)
        : m_driver(driver), m_args(command), m_out(out), m_hooks(hooks)
    {
    }

    void run();

private:
    // Throws the driver's own text when `status` is a failure.
    void check(int32_t status);
    QString argument(qsizetype i, const QString &what) const;
    void noMoreThan(qsizetype count) const;
    std::vector<Device> scan();
    Device deviceAt(int32_t address);
    void line(const QStringList &fields);

    void doScan();
    void doInfo();
    void doGet();
    void doSet();
    void doWatch();

    // Ports (0-based) named by an optional port argument at `i`: that one, or all `count`.
    std::vector<int32_t> ports(qsizetype i, int32_t count) const;
    int32_t requiredPort(qsizetype i, int32_t count) const;
    QStringList positions(const Device &device, const std::vector<int32_t> &channels);

    BusDriver &m_driver;
    const QStringList &m_args;
    QTextStream &m_out;
    const WatchHooks &m_hooks;
};

void Session::check(int32_t status)
{
    if (status == 0)
        return;
    std::array<char, kErrorTextSize> text{};
    m_driver.GetLastErrorText(text.data());
    text.back() = '\0';
    QString message = QString::fromUtf8(text.data()).simplified();
    if (message.isEmpty())
        message = QStringLiteral("driver error %1").arg(status);
    throw Stop{ExitFailure, message};
}

QString Session::argument(qsizetype i, const QString &what) const
{
    if (i >= m_args.size())
        usage(QStringLiteral("%1: missing %2 (try --help)").arg(m_args[0], what));
    return m_args[i];
}

void Session::noMoreThan(qsizetype count) const
{
    if (m_args.size() > count)
        usage(QStringLiteral("%1: unexpected argument '%2'").arg(m_args[0], m_args[count]));
}

std::vector<Device> Session::scan()
{
    check(m_driver.InitializeZLT(0, 1));
    std::vector<Device> devices;
    const int32_t count = m_driver.GetNumberOfDevices();
    for (int32_t i = 0; i < count; ++i) {
        Device d;
        d.index = i;
        check(m_driver.GetDeviceInfo(i, d.type, d.serial, d.version, d.address));
        devices.push_back(d);
    }
    return devices;
}

Device Session::deviceAt(int32_t address)
{
    for (const Device &d : scan()) {
        if (d.address == address)
            return d;
    }
    throw Stop{ExitFailure, QStringLiteral("no device at address %1").arg(address)};
}

void Session::line(const QStringList &fields)
{
    m_out << fields.join(u'\t') << Qt::endl;
}

std::vector<int32_t> Session::ports(qsizetype i, int32_t count) const
{
    if (i < m_args.size())
        return {requiredPort(i, count)};
    std::vector<int32_t> all;
    for (int32_t p = 0; p < count; ++p)
        all.push_back(p);
    return all;
}

int32_t Session::requiredPort(qsizetype i, int32_t count) const
{
    return integerIn(argument(i, QStringLiteral("port")), 1, count, QStringLiteral("port")) - 1;
}

void Session::run()
{
    const QString &word = m_args[0];
    if (word == QLatin1String("scan"))
        doScan();
    else if (word == QLatin1String("info"))
        doInfo();
    else if (word == QLatin1String("get"))
        doGet();
    else if (word == QLatin1String("set"))
        doSet();
    else if (word == QLatin1String("watch"))
        doWatch();
    else
        usage(QStringLiteral("unknown command '%1' (try --help)").arg(word));
}

void Session::doScan()
{
    noMoreThan(1);
    const std::vector<Device> devices = scan();
    line({QStringLiteral("index"), QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("version"),
          QStringLiteral("address")});
    for (const Device &d : devices) {
        line({QString::number(d.index), ProductType(d.type), QString::number(d.serial), versionText(d.version),
              QString::number(d.address)});
    }
}

void Session::doInfo()
{
    const int32_t index = integerIn(argument(1, QStringLiteral("index")), 0, kTableSlots - 1, QStringLiteral("index"));
    noMoreThan(2);
    scan();
    int32_t type = 0, serial = 0, version = 0, address = 0, month = 0, day = 0, year = 0, configuration = 0;
    check(m_driver.GetAllDeviceInfo(index, type, serial, version, address, month, day, year, configuration));
    const QDate date = factoryDate(year, month, day);
    const QString dateText = date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd"))
                                            : QStringLiteral("%1/%2/%3").arg(month).arg(day).arg(year);
    line({QStringLiteral("model"), QStringLiteral("serial"), QStringLiteral("address"), QStringLiteral("date"),
          QStringLiteral("version"), QStringLiteral("configuration")});
    line({ProductType(type), QString::number(serial), QString::number(address), dateText, versionText(version),
          versionText(configuration)});
}

QStringList Session::positions(const Device &device, const std::vector<int32_t> &channels)
{
    QStringList fields;
    for (int32_t channel : channels) {
        if (device.type == TypeT7) {
            int32_t position = 0;
            check(m_driver.T7GetPosition(device.address, position));
            fields << integerField(position);
        } else if (device.type == TypeQC4) {
            int32_t position = 0;
            check(m_driver.QC4GetPosition(device.address, channel, position));
            fields << integerField(position);
        } else {
            float position = 0;
            check(channel == 0 ? m_driver.VL3GetPosition1(device.address, position)
                               : m_driver.VL3GetPosition2(device.address, position));
            fields << positionText(position);
        }
    }
    return fields;
}

// Channels of a model's position: 1 for a T7, 2 for a VL3, 4 for a QC4, none for a W6.
int32_t channelCount(int32_t type)
{
    switch (type) {
    case TypeT7: return 1;
    case TypeVL3: return 2;
    case TypeQC4: return 4;
    default: return 0;
    }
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

void Session::doGet()
{
    const int32_t address = integerIn(argument(1, QStringLiteral("address")), 0, kMaxAddress,
                                      QStringLiteral("address"));
    const QString item = argument(2, QStringLiteral("item"));
    noMoreThan(4);
    const Device d = deviceAt(address);
    requireModel(item, d, m_args[0] == QLatin1String("set"));
    const bool t7 = d.type == TypeT7, vl3 = d.type == TypeVL3, qc4 = d.type == TypeQC4, w6 = d.type == TypeW6;
    // Items that take a port: position (VL3, QC4), resolution and cmr (QC4).
    const bool takesPort = (item == QLatin1String("position") && (vl3 || qc4))
        || (qc4 && (item == QLatin1String("resolution") || item == QLatin1String("cmr")));
    if (!takesPort)
        noMoreThan(3);

    QStringList fields;
    int32_t value = 0;
    if (item == QLatin1String("position") && (t7 || vl3 || qc4)) {
        fields = positions(d, t7 ? std::vector<int32_t>{0} : ports(3, channelCount(d.type)));
    } else if (item == QLatin1String("resolution") && (t7 || vl3)) {
        check(t7 ? m_driver.T7GetResolution(address, value) : m_driver.VL3GetResolution(address, value));
        fields << QString::number(value == 0 ? 65536 : value);
    } else if (item == QLatin1String("resolution") && qc4) {
        for (int32_t port : ports(3, 4)) {
            check(m_driver.QC4GetResolution(address, port, value));
            fields << QString::number(value);
        }
    } else if (item == QLatin1String("cmr") && qc4) {
        for (int32_t port : ports(3, 4)) {
            check(m_driver.QC4GetCMR(address, port, value));
            fields << hexByte(value);
        }
    } else if (item == QLatin1String("mode") && (t7 || vl3 || qc4)) {
        check(t7 ? m_driver.T7GetMode(address, value)
                 : vl3 ? m_driver.VL3GetMode(address, value) : m_driver.QC4GetMode(address, value));
        fields << hexByte(value);
    } else if (item == QLatin1String("inputs") && (vl3 || w6)) {
        check(vl3 ? m_driver.VL3GetInput(address, value) : m_driver.W6GetInput(address, value));
        fields << hexByte(value);
    } else {
        requireModel(item, d, {});
    }
    line(fields);
}

void Session::doSet()
{
    const QString first = argument(1, QStringLiteral("address"));
    if (first == QLatin1String("baud")) {
        const QString rate = argument(2, QStringLiteral("rate"));
        noMoreThan(3);
        const auto value = parseInteger(rate);
        if (!value || (*value != 9600 && *value != 19200 && *value != 38400 && *value != 57600 && *value != 115200))
            usage(QStringLiteral("invalid baud rate '%1' (use 9600, 19200, 38400, 57600 or 115200)").arg(rate));
        scan();
        check(m_driver.SetBaudRate(int32_t(*value)));
        return;
    }
    const int32_t address = integerIn(first, 0, kMaxAddress, QStringLiteral("address"));
    const QString item = argument(2, QStringLiteral("item"));
    const bool origin = item == QLatin1String("origin");
    // The port follows the value; origin has no value.
    const qsizetype portAt = origin ? 3 : 4;
    const QString text = origin ? QString() : argument(3, QStringLiteral("value"));
    noMoreThan(portAt + 1);
    const Device d = deviceAt(address);
    requireModel(item, d, m_args[0] == QLatin1String("set"));
    const bool t7 = d.type == TypeT7, vl3 = d.type == TypeVL3, qc4 = d.type == TypeQC4, w6 = d.type == TypeW6;
    const bool takesPort = qc4 || (vl3 && item == QLatin1String("position"));
    if (!takesPort || item == QLatin1String("mode") || item == QLatin1String("address"))
        noMoreThan(portAt);
    auto byteValue = [&text, &item] { return integerIn(text, 0, 255, item); };
    auto resolution = [&text] { return integerIn(text, 2, 65536, QStringLiteral("resolution")); };

    if (item == QLatin1String("address")) {
        check(m_driver.SetDeviceAddress(d.serial, integerIn(text, 0, kMaxAddress, QStringLiteral("address"))));
    } else if (item == QLatin1String("position") && t7) {
        check(m_driver.T7SetPosition(address, integerIn(text, INT32_MIN, INT32_MAX, item)));
    } else if (item == QLatin1String("position") && qc4) {
        const int32_t value = integerIn(text, INT32_MIN, INT32_MAX, item);
        check(m_driver.QC4SetPosition(address, requiredPort(portAt, 4), value));
    } else if (item == QLatin1String("position") && vl3) {
        bool ok = false;
        const float value = QLocale::c().toFloat(text, &ok);
        if (!ok)
            usage(QStringLiteral("invalid position '%1'").arg(text));
        const int32_t channel = requiredPort(portAt, 2);
        check(channel == 0 ? m_driver.VL3SetPosition1(address, value) : m_driver.VL3SetPosition2(address, value));
    } else if (item == QLatin1String("resolution") && (t7 || vl3)) {
        // The register holds 65536 as 0.
        const int32_t value = resolution() % 65536;
        check(t7 ? m_driver.T7SetResolution(address, value) : m_driver.VL3SetResolution(address, value));
    } else if (item == QLatin1String("resolution") && qc4) {
        const int32_t value = resolution();
        check(m_driver.QC4SetResolution(address, requiredPort(portAt, 4), value));
    } else if (item == QLatin1String("mode") && (t7 || vl3 || qc4)) {
        const int32_t value = byteValue();
        check(t7 ? m_driver.T7SetMode(address, value)
                 : vl3 ? m_driver.VL3SetMode(address, value) : m_driver.QC4SetMode(address, value));
    } else if (item == QLatin1String("cmr") && qc4) {
        const int32_t value = byteValue();
        check(m_driver.QC4SetCMR(address, requiredPort(portAt, 4), value));
    } else if (origin && (t7 || vl3)) {
        check(t7 ? m_driver.T7SetOrigin(address) : m_driver.VL3SetOrigin(address));
    } else if (origin && qc4) {
        check(m_driver.QC4Reset(address, requiredPort(portAt, 4)));
    } else if (item == QLatin1String("output") && (vl3 || w6)) {
        const int32_t value = byteValue();
        check(vl3 ? m_driver.VL3SetOutput(address, value) : m_driver.W6SetOutput(address, value));
    } else if (item == QLatin1String("motors") && w6) {
        check(m_driver.W6SetMotors(address, byteValue()));
    } else {
        requireModel(item, d, {});
    }
}

void Session::doWatch()
{
    const int32_t address = integerIn(argument(1, QStringLiteral("address")), 0, kMaxAddress,
                                      QStringLiteral("address"));
    int32_t interval = 1000;
    int32_t count = -1;  // until stopped
    for (qsizetype i = 2; i < m_args.size(); i += 2) {
        const QString &option = m_args[i];
        if (option == QLatin1String("--interval"))
            interval = integerIn(argument(i + 1, QStringLiteral("interval")), 0, 86'400'000, QStringLiteral("interval"));
        else if (option == QLatin1String("--count"))
            count = integerIn(argument(i + 1, QStringLiteral("count")), 1, INT32_MAX, QStringLiteral("count"));
        else
            usage(QStringLiteral("watch: unknown option '%1'").arg(option));
    }
    const Device d = deviceAt(address);
    const int32_t channels = channelCount(d.type);
    if (channels == 0)
        usage(QStringLiteral("the %1 at address %2 has no position to watch").arg(ProductType(d.type)).arg(address));
    std::vector<int32_t> all;
    for (int32_t c = 0; c < channels; ++c)
        all.push_back(c);

    const auto started = std::chrono::steady_clock::now();
    const auto clock = m_hooks.clock ? m_hooks.clock : [started] {
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                            .count());
    };
    const auto wait = m_hooks.wait ? m_hooks.wait : sleepUnlessStopped;
    // Lines keep to the schedule of the first one; a bus slower than the
    // interval gives a line as soon as the previous one is done.
    uint32_t start = 0;
    for (int32_t n = 1;; ++n) {
        const uint32_t now = clock();
        if (n == 1)
            start = now;
        line(QStringList{secondsField(now - start, QLocale::c())} + positions(d, all));
        if (count > 0 && n >= count)
            break;
        const int64_t left = int64_t(start) + int64_t(n) * interval - int64_t(clock());
        if (!wait(int(std::max<int64_t>(left, 0))))
            break;
    }
}

} // namespace

Invocation parseInvocation(const QStringList &arguments)
{
    Invocation result;
    // The command is the first word that is not an option's value; a bus file
    // after --simulate that has a command's name can be given as ./NAME.
    qsizetype split = arguments.size();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const QString previous = i > 0 ? arguments[i - 1] : QString();
        const bool isValue = previous == QLatin1String("--port") || previous == QLatin1String("--driver")
            || previous == QLatin1String("--baud");
        if (arg.startsWith(u'-') || isValue)
            continue;
        if (kCommands.contains(arg)) {
            split = i;
            break;
        }
        if (previous != QLatin1String("--simulate")) {
            result.error = QStringLiteral("unknown command '%1' (try --help)").arg(arg);
            return result;
        }
    }
    const QStringList options = arguments.mid(0, split);
    if (options.contains(QLatin1String("--demo"))) {
        result.error = QStringLiteral("unknown option '--demo' (try --help)");
        return result;
    }
    result.options = parseCommandLine(options);
    result.error = result.options.error;
    result.command = arguments.mid(split);
    return result;
}

QString usageText()
{
    return QStringLiteral(
        "Usage: zltctl [BUS OPTION] COMMAND [ARGUMENT...]\n"
        "Talks to the devices of a ZLT bus from scripts and benches.\n"
        "\n"
        "Bus options:\n"
        "  --port DEVICE     serial port (default %1)\n"
        "  --baud N          start at N baud: 9600 (default), 19200, 38400, 57600, 115200\n"
        "  --simulate [FILE] simulated devices: one of each model, or the bus in FILE\n"
        "  --driver PATH     a driver library\n"
        "  --help, --version\n"
        "\n"
        "Commands:\n"
        "  scan                            list the devices found\n"
        "  info INDEX                      factory record of the device at table INDEX\n"
        "  get ADDRESS ITEM [PORT]         position, resolution, mode, cmr, inputs\n"
        "  set ADDRESS ITEM [VALUE] [PORT] position, resolution, mode, cmr, origin,\n"
        "                                  output, motors, address\n"
        "  set baud RATE                   change the rate of the whole bus\n"
        "  watch ADDRESS [--interval MS] [--count N]\n"
        "                                  print the time and the positions every MS\n"
        "                                  (default 1000), N times or until stopped\n"
        "\n"
        "PORT is 1..4 on a QC4 and 1..2 for a VL3 position. Exit status: 0 success,\n"
        "1 a driver or device failure, 2 a wrong command line.\n")
        .arg(kDefaultPort);
}

int runCommand(BusDriver &driver, const QStringList &command, QTextStream &out, QTextStream &err,
               const WatchHooks &hooks)
{
    int code = ExitOk;
    try {
        if (command.isEmpty())
            usage(QStringLiteral("no command given (try --help)"));
        Session(driver, command, out, hooks).run();
    } catch (const Stop &stop) {
        err << "zltctl: " << stop.message << Qt::endl;
        code = stop.code;
    }
    out.flush();
    if (driver.IsInitialized())
        driver.CloseZLT();
    return code;
}

int runProgram(const QStringList &arguments, QTextStream &out, QTextStream &err, const WatchHooks &hooks)
{
    const Invocation invocation = parseInvocation(arguments);
    if (!invocation.error.isEmpty()) {
        err << "zltctl: " << invocation.error << Qt::endl;
        return ExitUsage;
    }
    if (invocation.options.help) {
        out << usageText() << Qt::flush;
        return ExitOk;
    }
    if (invocation.options.version) {
        out << "zltctl " << ZLT_VERSION << Qt::endl;
        return ExitOk;
    }
    QString error;
    std::unique_ptr<BusDriver> driver = makeDriver(invocation.options, error);
    if (!driver) {
        err << "zltctl: " << error << Qt::endl;
        return ExitUsage;
    }
    return runCommand(*driver, invocation.command, out, err, hooks);
}

void installStopSignals()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool sleepUnlessStopped(int milliseconds)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!g_stopRequested) {
        const auto left = duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return true;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
    return false;
}

} // namespace zlt::ctl
