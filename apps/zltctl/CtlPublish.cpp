// publish: every device of the bus polled and its values published to an MQTT
// broker (src/telemetry), with remote settings only when --allow-set asks for
// them. The broker link runs on its own thread; polling never waits for it.

#include "CtlSession.h"

#include "model/DeviceTable.h"
#include "util/FileReading.h"
#include "model/ItemTable.h"
#include "bus/drivers/SerialBus.h"
#include "cli/FactoryRecord.h"
#include "sim/SimulatedBus.h"
#include "telemetry/MqttLink.h"
#include "telemetry/Telemetry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSysInfo>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace zlt::ctl {

namespace {

using telemetry::BrokerOptions;
using telemetry::Message;
using telemetry::MqttLink;

// When this many settings are queued, the message callback refuses a new one at once with a "busy"
// result instead of queuing it.
constexpr size_t kMaxPendingSets = 100;  // remote settings waiting for the poller
// The wait between rounds is cut into slices of at most this length so that queued settings are
// carried out during the wait.
constexpr int kSliceMs = 20;             // longest wait before a remote setting is taken up
constexpr int kStartWaitMs = 5000;       // for the broker's first answer
constexpr int kStopWaitMs = 2000;        // for the last messages to go

// Without a value name the option is a flag that takes no value.
QCommandLineOption option(const char *name, const char *description, const char *valueName = nullptr)
{
    return valueName ? QCommandLineOption(QLatin1String(name), QLatin1String(description), QLatin1String(valueName))
                     : QCommandLineOption(QLatin1String(name), QLatin1String(description));
}

// The first line of the password file. A FIFO is opened without waiting for
// its writer; the wait for the line ends on SIGINT or SIGTERM.
QString readPassword(const QString &path)
{
    // Ends the command with the system's error text for `error`.
    auto cannot = [&path](int error) {
        failure(QStringLiteral("publish: cannot read the password file %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    QByteArray line;
    // The callback keeps asking for more bytes only while no newline has arrived and fewer than
    // 4096 bytes are held; stopRequested lets a stop end the wait.
    const FileReadEnd read = readFileUntil(QFile::encodeName(path).toStdString(), 512,
                                           [&line](const char *bytes, size_t size) {
                                               line.append(bytes, qsizetype(size));
                                               return !line.contains('\n') && line.size() < 4096;
                                           },
                                           stopRequested);
    if (read.stopped)
        failure(QStringLiteral("publish: stopped while waiting for the password file %1").arg(path));
    if (read.error != 0)
        cannot(read.error);
    // The last chunk can overshoot 4096 bytes, so the line is cut back to 4096 bytes. It then ends
    // at the first newline and loses trailing carriage returns, so "pw\r\n" gives "pw".
    line = line.left(4096);
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    while (line.endsWith('\r'))
        line.chop(1);
    // An empty first line is an error; it is never sent as an empty password.
    if (line.isEmpty())
        failure(QStringLiteral("publish: the password file %1 is empty").arg(path));
    return QString::fromUtf8(line);
}

// Checked at startup, so a wrong path fails before any connection is tried.
QString readableFile(const Session &s, const QString &name)
{
    const QString path = s.value(name);
    if (!QFileInfo(path).isReadable())
        failure(QStringLiteral("publish: --%1 %2: no readable file there").arg(name, path));
    return path;
}

BrokerOptions brokerOptions(const Session &s, const QString &bus)
{
    BrokerOptions broker;
    std::string error;
    const QString url = s.isSet(QStringLiteral("broker")) ? s.value(QStringLiteral("broker"))
                                                           : QStringLiteral("mqtt://127.0.0.1:1883");
    if (!BrokerOptions::parseUrl(url.toStdString(), broker, error))
        usage(QStringLiteral("publish: ") + QString::fromStdString(error));
    broker.clientId = (s.isSet(QStringLiteral("client-id")) ? s.value(QStringLiteral("client-id"))
                                                             : QStringLiteral("zltctl-") + bus)
                          .toStdString();
    // The limit is in UTF-8 bytes, because MQTT carries strings with a 16-bit length.
    if (broker.clientId.empty() || broker.clientId.size() > 65535)
        usage(QStringLiteral("publish: the client id must be 1 to 65535 bytes"));
    if (s.isSet(QStringLiteral("password-file")) && !s.isSet(QStringLiteral("user")))
        usage(QStringLiteral("publish: --password-file needs --user"));
    if (s.isSet(QStringLiteral("user"))) {
        broker.user = s.value(QStringLiteral("user")).toStdString();
        if (s.isSet(QStringLiteral("password-file")))
            broker.password = readPassword(s.value(QStringLiteral("password-file"))).toStdString();
    }
    const bool tlsFiles = s.isSet(QStringLiteral("cafile")) || s.isSet(QStringLiteral("cert")) || s.isSet(QStringLiteral("key"));
    if (tlsFiles && !broker.tls)
        usage(QStringLiteral("publish: --cafile, --cert and --key need an mqtts:// broker"));
    if (s.isSet(QStringLiteral("cert")) != s.isSet(QStringLiteral("key")))
        usage(QStringLiteral("publish: --cert and --key go together"));
    if (s.isSet(QStringLiteral("cafile")))
        broker.cafile = readableFile(s, QStringLiteral("cafile")).toStdString();
    if (s.isSet(QStringLiteral("cert"))) {
        broker.cert = readableFile(s, QStringLiteral("cert")).toStdString();
        broker.key = readableFile(s, QStringLiteral("key")).toStdString();
    }
    // QoS is 0 or 1 with 0 as the default; the queue holds 0 to 10,000,000 messages with 10000 as
    // the default.
    broker.qos = s.integerOption(QStringLiteral("qos"), 0, 1, 0);
    broker.queueLimit = size_t(s.integerOption(QStringLiteral("queue"), 0, 10'000'000, 10000));
    // The last will puts "offline" on the same status topic that tableMessages sets to "online",
    // so the broker reports the bus offline when the link dies.
    broker.willTopic = telemetry::busTopic(bus, QStringLiteral("status")).toStdString();
    broker.willPayload = "offline";
    return broker;
}

// What one device publishes each round: its items and how to read them.
struct Item {
    QString name;
    std::function<QJsonValue(Session &, const Device &)> read;
};

// Reads channels 0 to positionChannels-1 in one call. A one-channel device publishes a bare number
// and a four-channel one an array of four.
QJsonValue positionValue(Session &s, const Device &d)
{
    std::vector<int32_t> channels;
    for (int32_t c = 0; c < items::positionChannels(d.type); ++c)
        channels.push_back(c);
    const QJsonArray values = numbers(s.positions(d, channels));
    return values.size() == 1 ? values.first() : QJsonValue(values);
}

QJsonValue inputsValue(Session &s, const Device &d)
{
    items::Value inputs;
    // find cannot return null here, because itemsOf lists "inputs" only when find succeeds for
    // this type.
    s.check(items::find("inputs", d.type)->get(s.driver(), items::Target{d.address, d.serial, 0}, inputs));
    return double(inputs.integer);
}

// Worked out again for each device in each round; a device with neither item publishes nothing.
std::vector<Item> itemsOf(const Device &d)
{
    std::vector<Item> list;
    if (items::positionChannels(d.type) > 0)
        list.push_back({QStringLiteral("position"), positionValue});
    if (items::find("inputs", d.type))
        list.push_back({QStringLiteral("inputs"), inputsValue});
    return list;
}

// Builds the payload of the retained devices topic; slot, model, serial, version and address come
// from the scan.
QJsonArray deviceTable(const std::vector<Device> &devices)
{
    QJsonArray list;
    for (const Device &d : devices) {
        list.append(QJsonObject{{QStringLiteral("slot"), d.index},
                                {QStringLiteral("model"), ProductType(d.type)},
                                {QStringLiteral("serial"), d.serial},
                                {QStringLiteral("version"), versionText(d.version)},
                                {QStringLiteral("address"), d.address}});
    }
    return list;
}

// The publishing session: the link, the remote settings waiting, the log lines
// the network thread leaves for the poller to print.
class Publisher {
public:
    // The callbacks are registered before start(). onMessage runs on the network thread, so it
    // only queues under the mutex. When the queue is full, it answers "busy" on the bus result
    // topic and quotes the topic, cut to 80 characters.
    Publisher(Session &s, QString bus, BrokerOptions broker, bool allowSet, bool onChange)
        : m_s(s), m_bus(std::move(bus)), m_url(QString::fromStdString(broker.url())), m_link(std::move(broker)),
          m_allowSet(allowSet), m_onChange(onChange)
    {
        m_link.onLog([this](const std::string &line) { note(QString::fromStdString(line)); });
        m_link.onConnect([this](bool first, uint64_t dropped) { return connected(first, dropped); });
        if (m_allowSet) {
            m_link.subscribeTo(telemetry::setPattern(m_bus).toStdString());
            m_link.onMessage([this](const std::string &topic, const std::string &payload, bool retained) {
                std::lock_guard lock(m_mutex);
                if (m_sets.size() < kMaxPendingSets) {
                    m_sets.push_back({topic, payload, retained});
                    return;
                }
                m_link.publish({telemetry::busTopic(m_bus, QStringLiteral("result")).toStdString(),
                                telemetry::resultPayload(QString(), QStringLiteral("busy"),
                                                         QStringLiteral("%1 settings already wait; this one on %2 "
                                                                        "was not carried out")
                                                             .arg(kMaxPendingSets)
                                                             .arg(telemetry::peerQuote(QString::fromStdString(topic), 80)))
                                    .toStdString(),
                                false});
            });
        }
    }

    // Must run after `devices` is set. The table is copied under the mutex because connected()
    // reads it from the network thread.
    void start()
    {
        {
            std::lock_guard lock(m_mutex);
            m_devices = deviceTable(devices);
        }
        std::string error;
        switch (m_link.start(kStartWaitMs, error)) {
        // A refused start ends the command with exit code "link"; when the answer is only late,
        // polling starts anyway and a note tells so.
        case MqttLink::Start::Refused: failure(QStringLiteral("publish: ") + QString::fromStdString(error), QStringLiteral("link"));
        case MqttLink::Start::Pending:
            note(QStringLiteral("no answer yet from the broker at %1; polling goes on and the link keeps trying").arg(m_url));
            break;
        case MqttLink::Start::Connected: break;
        }
        // Prints the notes left by the link's log and by connected() during the wait.
        printNotes();
    }

    // One round: every item of every device, and the settings waiting.
    void round()
    {
        // A failed read ends only that item. Its Stop message is published as an "error" payload
        // and polling goes on.
        for (const Device &d : devices) {
            for (const Item &item : itemsOf(d)) {
                QJsonValue value;
                QString problem;
                try {
                    value = item.read(m_s, d);
                } catch (const Stop &stop) {
                    problem = stop.message;
                }
                const QString topic = telemetry::itemTopic(m_bus, d.address, item.name);
                // --on-change compares the value, or the error text, with the last one sent on
                // this topic. A reading of 100 after 100 is skipped, and so is the same error
                // twice.
                const QJsonValue key = problem.isEmpty() ? value : QJsonValue(problem);
                auto last = m_last.find(topic);
                if (m_onChange && last != m_last.end() && last->second == key)
                    continue;
                // Kept even without --on-change, so that switching comparison on needs no other
                // state.
                m_last[topic] = key;
                QByteArray payload;
                if (problem.isEmpty()) {
                    payload = telemetry::valuePayload(QDateTime::currentDateTimeUtc(), ProductType(d.type), d.serial, value);
                } else {
                    payload = QJsonDocument(QJsonObject{{QStringLiteral("time"), telemetry::timeText(QDateTime::currentDateTimeUtc())},
                                                        {QStringLiteral("model"), ProductType(d.type)},
                                                        {QStringLiteral("serial"), d.serial},
                                                        {QStringLiteral("error"), problem}})
                                  .toJson(QJsonDocument::Compact);
                }
                m_link.publish({topic.toStdString(), payload.toStdString(), false});
            }
            // Queued settings are carried out after each device, not only once the round ends.
            takeSettings();
        }
        printNotes();
    }

    // Carries out the remote settings that have come in.
    void takeSettings()
    {
        // Takes one setting at a time under the lock and carries it out after releasing it, so the
        // network thread can go on queuing while the bus works.
        for (;;) {
            RemoteMessage next;
            {
                std::lock_guard lock(m_mutex);
                if (m_sets.empty())
                    return;
                next = std::move(m_sets.front());
                m_sets.pop_front();
            }
            carryOut(QString::fromStdString(next.topic), QByteArray::fromStdString(next.payload), next.retained);
        }
    }

    // Lets the wait loop skip takeSettings when the queue is empty.
    bool settingsWaiting()
    {
        std::lock_guard lock(m_mutex);
        return !m_sets.empty();
    }

    // Sends a retained "offline" as the last message, waits up to kStopWaitMs for the queue to go,
    // then prints the link's last log lines.
    void stop()
    {
        const Message offline{telemetry::busTopic(m_bus, QStringLiteral("status")).toStdString(), "offline", true};
        m_link.stop(&offline, kStopWaitMs);
        printNotes();
    }

    // The scanned table that rounds and settings work on; an address setting replaces it.
    std::vector<Device> devices;

private:
    // Callable from either thread; the lines wait for printNotes on the polling thread.
    void note(const QString &line)
    {
        std::lock_guard lock(m_mutex);
        m_notes << line;
    }

    // Log lines on the command's output, from the polling thread only.
    void printNotes()
    {
        // Swapped out under the lock and printed after it, so the network thread is never held up
        // by output.
        QStringList notes;
        {
            std::lock_guard lock(m_mutex);
            notes.swap(m_notes);
        }
        // Control characters are escaped because log lines can carry text a peer sent.
        for (const QString &raw : notes) {
            const QString line = telemetry::escapeControls(raw);
            if (m_s.json())
                m_s.object({{QStringLiteral("log"), line}});
            else
                m_s.line({line});
        }
    }

    // On the network thread: the retained status and table, and what was lost meanwhile.
    std::vector<Message> connected(bool first, uint64_t dropped)
    {
        // Returns the messages the link is given on each connect. The first connect gets the
        // status and table only. A reconnect adds a non-retained count of the messages dropped
        // while the link was down.
        QJsonArray devicesNow;
        {
            std::lock_guard lock(m_mutex);
            devicesNow = m_devices;
        }
        std::vector<Message> greeting = tableMessages(devicesNow);
        if (first) {
            note(QStringLiteral("connected to %1; publishing under zlt/%2/").arg(m_url, m_bus));
            return greeting;
        }
        greeting.push_back({telemetry::busTopic(m_bus, QStringLiteral("dropped")).toStdString(),
                            QJsonDocument(QJsonObject{{QStringLiteral("time"), telemetry::timeText(QDateTime::currentDateTimeUtc())},
                                                      {QStringLiteral("dropped"), double(dropped)}})
                                .toJson(QJsonDocument::Compact)
                                .toStdString(),
                            false});
        note(QStringLiteral("reconnected to %1; %2 messages dropped while it was away").arg(m_url).arg(dropped));
        return greeting;
    }

    // The retained status and device table.
    std::vector<Message> tableMessages(const QJsonArray &table) const
    {
        // Both are retained, so a client that subscribes later still gets the status and the
        // current table.
        return {{telemetry::busTopic(m_bus, QStringLiteral("status")).toStdString(), "online", true},
                {telemetry::busTopic(m_bus, QStringLiteral("devices")).toStdString(),
                 QJsonDocument(QJsonObject{{QStringLiteral("time"), telemetry::timeText(QDateTime::currentDateTimeUtc())},
                                           {QStringLiteral("devices"), table}})
                     .toJson(QJsonDocument::Compact)
                     .toStdString(),
                 true}};
    }

    // Item and text may hold what a peer sent: both go out with control characters escaped.
    void answer(int address, const QString &rawItem, const QString &status, const QString &rawText)
    {
        const QString item = telemetry::escapeControls(rawItem);
        const QString text = telemetry::escapeControls(rawText);
        // A negative address means no device could be named, and the answer goes to the bus result
        // topic instead of an address's topic.
        const QString topic = address >= 0 ? telemetry::resultTopic(m_bus, address)
                                           : telemetry::busTopic(m_bus, QStringLiteral("result"));
        m_link.publish({topic.toStdString(), telemetry::resultPayload(item, status, text).toStdString(), false});
        note(QStringLiteral("remote set %1 at address %2: %3: %4").arg(item).arg(address).arg(status, text));
    }

    // The same setting as `zltctl set` with these words, on the devices already scanned.
    // A retained one was sent before we listened (perhaps long ago): it is refused.
    void carryOut(const QString &topic, const QByteArray &payload, bool retained)
    {
        // A setting is answered in one of four ways. A parse error gets "invalid" and a retained
        // message gets "refused". A usage Stop from runSet gets "invalid" and any other Stop
        // "failed"; success gets "ok" with the words. The inner session is given the words as
        // arguments and no options. Its JSON output goes to a string that is dropped, and it keeps
        // the scanned devices so that no rescan happens.
        const telemetry::RemoteSet set = telemetry::parseRemoteSet(m_bus, topic, payload);
        if (!set.error.isEmpty()) {
            answer(set.address, set.item, QStringLiteral("invalid"), set.error);
            return;
        }
        if (retained) {
            answer(set.address, set.item, QStringLiteral("refused"),
                   QStringLiteral("a retained setting is not carried out; send it without the retain flag"));
            return;
        }
        QString output;
        QTextStream out(&output);
        QCommandLineParser noOptions;
        Settings quiet = m_s.settings();
        quiet.json = true;
        Session session(m_s.driver(), set.words, noOptions, out, quiet);
        session.keepDevices(devices);
        try {
            runSet(session);
        } catch (const Stop &stop) {
            answer(set.address, set.item, stop.code == ExitUsage ? QStringLiteral("invalid") : QStringLiteral("failed"),
                   stop.message);
            return;
        }
        answer(set.address, set.item, QStringLiteral("ok"), set.words.join(u' '));
        if (set.item == QLatin1String("address")) {
            // The table changed: read it again and publish it.
            m_s.keepDevices(std::nullopt);
            devices = m_s.scan();
            m_s.keepDevices(devices);
            const QJsonArray table = deviceTable(devices);
            {
                // Stored under the lock so that a later reconnect publishes the new table.
                std::lock_guard lock(m_mutex);
                m_devices = table;
            }
            for (const Message &message : tableMessages(table))
                m_link.publish(message);
        }
    }

    Session &m_s;
    const QString m_bus;
    const QString m_url;
    MqttLink m_link;
    const bool m_allowSet;
    const bool m_onChange;
    // Filled by round() only.
    std::map<QString, QJsonValue> m_last;  // topic -> last published value, for --on-change

    // Guards m_sets, m_notes and m_devices; m_last and `devices` belong to the polling thread.
    std::mutex m_mutex;  // what the network thread and the poller share
    struct RemoteMessage {
        std::string topic;
        std::string payload;
        bool retained = false;
    };
    std::deque<RemoteMessage> m_sets;
    QStringList m_notes;
    QJsonArray m_devices;
};

} // namespace

QList<QCommandLineOption> publishOptions()
{
    // The help texts give the defaults that brokerOptions and runPublish apply.
    return {
        option("broker", "The broker: mqtt://HOST[:PORT] (default mqtt://127.0.0.1:1883), or mqtts:// for TLS.", "URL"),
        option("bus-name", "The BUS of the topics zlt/BUS/... (default: the host and port).", "NAME"),
        option("client-id", "The MQTT client id (default zltctl-BUS).", "ID"),
        option("user", "The user name at the broker.", "NAME"),
        option("password-file", "Read the password from the first line of FILE (never give it on the command line).",
               "FILE"),
        option("cafile", "mqtts: the certificate authority file (default: the system's certificates).", "FILE"),
        option("cert", "mqtts: the client certificate (with --key).", "FILE"),
        option("key", "mqtts: the client key (with --cert).", "FILE"),
        option("qos", "The MQTT quality of service, 0 (default) or 1.", "0|1"),
        option("interval", "Poll and publish every MS milliseconds (default 1000; 100 with --on-change).", "MS"),
        option("on-change", "Publish an item only when its value changes."),
        option("queue", "Hold at most N messages while the broker is away (default 10000); older ones are dropped "
                        "and counted.",
               "N"),
        option("allow-set", "Carry out settings sent to zlt/BUS/ADDRESS/set/ITEM (moves motors and outputs; keep "
                            "the broker's authentication on)."),
        option("count", "Stop after N rounds of polling.", "N"),
    };
}

// Where the bus is, for the default bus name: the serial driver's port, or the kind of driver.
static QString whereTheBusIs(BusDriver &driver)
{
    // The serial driver's port description becomes part of the default bus name; other drivers
    // fall back to a fixed word.
    if (auto *serial = dynamic_cast<SerialBus *>(&driver))
        return QString::fromStdString(serial->portDescription());
    if (dynamic_cast<sim::SimulatedBus *>(&driver))
        return QStringLiteral("simulated");
    return QStringLiteral("driver");
}

void runPublish(Session &s)
{
    // The command takes no argument after its own name.
    s.noMoreThan(1);
    // Each line publishes under its own BUS (the default names its port) and as its own client.
    for (const QString &name : {QStringLiteral("bus-name"), QStringLiteral("client-id")})
        if (!s.settings().lineLabel.isEmpty() && s.isSet(name))
            usage(QStringLiteral("publish: --%1 names one line; with several --port each line takes its own").arg(name));
    QString bus = s.isSet(QStringLiteral("bus-name"))
                      ? s.value(QStringLiteral("bus-name"))
                      : telemetry::defaultBusName(whereTheBusIs(s.driver()), QSysInfo::machineHostName());
    QString problem;
    if (!telemetry::checkBusName(bus, problem))
        usage(QStringLiteral("publish: ") + problem);
    const bool onChange = s.isSet(QStringLiteral("on-change"));
    // Interval 0 to 86,400,000 ms, one day; the default is 100 with --on-change and 1000
    // otherwise. Count is at least 1, and -1 when not set.
    const int32_t interval = s.integerOption(QStringLiteral("interval"), 0, 86'400'000, onChange ? 100 : 1000);
    const int32_t count = s.integerOption(QStringLiteral("count"), 1, INT32_MAX, -1);  // -1: until stopped
    // Options are checked, and the password is read, before the bus is scanned.
    BrokerOptions broker = brokerOptions(s, bus);

    // The order matters. The publisher registers its callbacks, the scan fills `devices`, and
    // keepDevices lets inner sessions reuse the scan. start() then snapshots the table for
    // connected().
    Publisher publisher(s, bus, std::move(broker), s.isSet(QStringLiteral("allow-set")), onChange);
    publisher.devices = s.scan();
    s.keepDevices(publisher.devices);
    publisher.start();

    const auto clock = clockOf(s.settings().hooks);
    const auto wait = waitOf(s.settings().hooks);
    const uint32_t start = clock();
    bool stopping = false;
    // Round n waits until start + n × interval, so a late round does not shift the later ones.
    // With start 5000 and interval 1000, round 3 ending at 8200 gives left = -200, and round 4
    // starts at once.
    for (int32_t n = 1; !stopping; ++n) {
        publisher.round();
        if (count > 0 && n >= count)
            break;
        // Rounds keep to the schedule of the first; settings are taken up while waiting.
        for (;;) {
            // Worked in 64 bits so that a product past 32 bits or a negative `left` stays exact.
            const int64_t left = int64_t(start) + int64_t(n) * interval - int64_t(clock());
            if (left <= 0)
                break;
            // A false return from wait ends the loop and leads to stop().
            if (!wait(int(std::min<int64_t>(left, kSliceMs)))) {
                stopping = true;
                break;
            }
            if (publisher.settingsWaiting())
                publisher.takeSettings();
        }
    }
    // Reached after the last counted round or a stop; either way the retained "offline" goes out.
    publisher.stop();
}

} // namespace zlt::ctl
