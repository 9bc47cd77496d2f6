// zltctl publish against a real Mosquitto broker that the tests start:
// topics and payloads, retained status with the last will, --on-change, a
// broker restart with a bounded queue, authentication, remote settings with
// and without --allow-set, and wrong options.

#include "CtlCommands.h"
#include "support/CtlRun.h"

#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"
#include "support/NetServers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace zlt;
using test::makeBus;
using test::Result;
using test::runOn;
using test::runProgram;
using zlt::test::Mosquitto;
using zlt::test::MqttWatch;

namespace {

// Fixed values on every model, nothing moving.
const char *const kBench = "T7 100 3 pos=5;"
                           "QC4 200 0 pos1=1 pos2=-2 pos3=3 pos4=4;"
                           "VL3 300 13 pos1=1.5 pos2=-0.25 in=0x05;"
                           "W6 400 10 in=0xA5";

// What a command writes, readable from another thread while it runs.
class SharedOutput : public QIODevice {
public:
    // Opens itself on construction because QIODevice refuses writes to a device that is not open
    // for writing, and QTextStream writes here at once.
    SharedOutput() { open(QIODevice::WriteOnly | QIODevice::Text); }
    // Copies the bytes under the lock, so the caller gets a snapshot while the publish thread may
    // still be appending. Each call decodes the whole buffer as UTF-8 again.
    QString text() const
    {
        std::lock_guard lock(m_mutex);
        return QString::fromUtf8(m_bytes);
    }

protected:
    // The device is write-only, so any read is reported as an error.
    qint64 readData(char *, qint64) override { return -1; }
    // Appends under the same lock that text() takes and reports every byte as written, so
    // QTextStream never sees a short write.
    qint64 writeData(const char *data, qint64 size) override
    {
        std::lock_guard lock(m_mutex);
        m_bytes.append(data, size);
        return size;
    }

private:
    // Mutable so that the const text() can lock it.
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
};

// publish on its own thread until finish().
class Running {
public:
    // Runs the command through ctl::runCommand on a new thread, writing to m_out and m_err. The
    // command is split on spaces, so no argument can hold a space. The thread keeps a reference to
    // `bus`, so the bus must outlive finish(). In these tests the bus is declared before the
    // Running object and is therefore destroyed after it.
    void start(BusDriver &bus, const QString &command)
    {
        ctl::WatchHooks hooks;
        // Reports steady-clock milliseconds cut to 32 bits, which wrap after about 49.7 days. Each
        // read bumps m_clockReads, which waitForClockReads watches.
        hooks.clock = [this] {
            ++m_clockReads;
            return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
        };
        // Really sleeps, then tells the loop to go on until finish() sets m_stop. The stop is only
        // seen when a wait ends, so finish() can take up to one interval.
        hooks.wait = [this](int ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return !m_stop;
        };
        // The lambda copies `command` and `hooks`, but the hooks capture `this`. The object must
        // therefore stay alive until the join, which finish() and the destructor guarantee.
        m_thread = std::thread([this, &bus, command, hooks] {
            // The streams are destroyed when the lambda returns, which flushes anything they still
            // buffer before finish() reads the text.
            QTextStream out(&m_out);
            QTextStream err(&m_err);
            // Only the first field and the hooks are set. Every other setting keeps its default.
            m_result.code = ctl::runCommand(bus, command.split(u' ', Qt::SkipEmptyParts), out, err,
                                            ctl::Settings{false, hooks, {}, {}, 0, {}, {}, {}});
        });
    }

    // The output so far, while it runs.
    QString output() const { return m_out.text(); }

    // True once a line of the output so far starts with `start` (within `timeoutMs`).
    bool waitForOutput(const QString &start, int timeoutMs) const
    {
        // Polls every 10 ms, splitting the whole output again each time. An unfinished last line
        // also counts if it already starts with `start`.
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(timeoutMs)) {
            const QStringList lines = output().split(u'\n');
            for (const QString &line : lines)
                if (line.startsWith(start))
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the polling loop has read its clock `reads` more times: each
    // round reads it at least once and at most twice (interval below the slice).
    bool waitForClockReads(int reads, int timeoutMs) const
    {
        // The target counts from now, so reads made before the call do not count. For example,
        // with 12 reads so far and reads = 8, it waits until 20.
        const int until = m_clockReads + reads;
        QElapsedTimer timer;
        timer.start();
        while (m_clockReads < until) {
            if (timer.hasExpired(timeoutMs))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Stops the loop, joins, then copies both outputs. A second call, such as the one the
    // destructor makes, finds nothing to join and only copies the texts again. m_result.code is
    // written only by the thread.
    Result finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_result.out = m_out.text();
        m_result.err = m_err.text();
        return m_result;
    }

    // Ensures the join also happens when a failed QVERIFY returns early. Destroying a std::thread
    // that is still joinable calls std::terminate.
    ~Running() { finish(); }

private:
    // Set by finish() and read by the wait hook on the publish thread.
    std::atomic<bool> m_stop{false};
    // Written by the clock hook on the publish thread and read by waitForClockReads on the test
    // thread.
    std::atomic<int> m_clockReads{0};
    std::thread m_thread;
    SharedOutput m_out;
    SharedOutput m_err;
    // Holds the exit code from the thread and the texts copied by finish().
    Result m_result;
};

// "TOPIC PAYLOAD" lines on `topic`, payloads as JSON objects.
QList<QJsonObject> payloadsOn(const QStringList &lines, const QString &topic)
{
    // Matches the topic followed by a space, so a longer topic that begins with the same text is
    // not taken. A payload that is not a JSON object still yields an entry, as an empty object.
    QList<QJsonObject> result;
    for (const QString &line : lines)
        if (line.startsWith(topic + u' '))
            result << QJsonDocument::fromJson(line.mid(topic.size() + 1).toUtf8()).object();
    return result;
}

// The settings the devices were given, as "W6SetMotors(10, 3) = 0".
QStringList changesOn(sim::SimulatedBus &bus)
{
    // Keeps only calls whose operation name contains "Set", so reads such as T7GetPosition are
    // left out. The calls stay in the order the bus recorded them.
    QStringList changes;
    for (const sim::CallRecord &c : bus.calls())
        if (QString::fromStdString(c.operation).contains("Set"))
            changes << QString::fromStdString(c.toString());
    return changes;
}

// Writes kBench with each ';' turned into a newline, so each device sits on its own line. If the
// file cannot be opened, the path is still returned and the run that reads it fails.
QString busFile(QTemporaryDir &dir)
{
    const QString path = dir.filePath("bench.zltbus");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(kBench).replace(';', '\n'));
    return path;
}

} // namespace

class TestZltctlPublish : public QObject {
    Q_OBJECT

private slots:
    // With --count 3, publishing every interval gives three messages per item. Since no value in
    // kBench moves, --on-change publishes each item only in its first round.
    void valuesStatusAndDevices_data()
    {
        QTest::addColumn<bool>("onChange");
        QTest::addColumn<int>("messagesPerItem");
        QTest::newRow("every interval") << false << 3;
        QTest::newRow("on change only") << true << 1;  // nothing moves
    }

    void valuesStatusAndDevices()
    {
        QFETCH(bool, onChange);
        QFETCH(int, messagesPerItem);
        Mosquitto broker;
        std::string error;
        QVERIFY2(broker.start(error), error.c_str());
        MqttWatch watch;
        QVERIFY2(watch.start(broker.port(), "zlt/#", error), error.c_str());
        QTemporaryDir dir;
        // One second of slack below the start, so a time stamped just as the run began still
        // passes the range check.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QStringList arguments{"--simulate", busFile(dir), "publish", "--broker", QString::fromStdString(broker.url()),
                              "--bus-name", "bench1", "--count", "3", "--interval", "20"};
        if (onChange)
            arguments << "--on-change";
        const Result r = runProgram(arguments);
        QCOMPARE(r.code, 0);
        // The first output line names the broker's address and the topic prefix built from
        // --bus-name.
        QVERIFY2(r.out.startsWith(QString("connected to mqtt://127.0.0.1:%1; publishing under zlt/bench1/\n").arg(broker.port())),
                 qPrintable(r.out));
        // The offline status is the last message, so waiting for it first means every earlier
        // message is already in the list.
        QVERIFY(watch.waitFor([](const QString &line) { return line == "zlt/bench1/status offline"; }, 5000));
        const QStringList lines = watch.lines();
        QCOMPARE(lines.first(), QString("zlt/bench1/status online"));

        // The device table comes once per run, whatever --count is.
        const QList<QJsonObject> tables = payloadsOn(lines, "zlt/bench1/devices");
        QCOMPARE(tables.size(), 1);
        const QJsonArray devices = tables[0]["devices"].toArray();
        QCOMPARE(devices.size(), 4);
        // Slot 0 is the T7, the first device in kBench.
        QCOMPARE(devices[0].toObject(), QJsonObject({{"slot", 0}, {"model", "T7"}, {"serial", 100}, {"version", "1.00"},
                                                     {"address", 3}}));

        struct Expected {
            const char *topic;
            const char *model;
            int serial;
            QJsonValue value;
        };
        // Single values come under "value" and several under "values". For example, W6 in=0xA5 is
        // published as 165, and the QC4's four positions as an array.
        const Expected expected[] = {
            {"zlt/bench1/3/position", "T7", 100, 5},
            {"zlt/bench1/0/position", "QC4", 200, QJsonArray{1, -2, 3, 4}},
            {"zlt/bench1/13/position", "VL3", 300, QJsonArray{1.5, -0.25}},
            {"zlt/bench1/13/inputs", "VL3", 300, 5},
            {"zlt/bench1/10/inputs", "W6", 400, 165},
        };
        for (const Expected &e : expected) {
            const QList<QJsonObject> payloads = payloadsOn(lines, e.topic);
            QCOMPARE(payloads.size(), messagesPerItem);
            for (const QJsonObject &p : payloads) {
                QCOMPARE(p["model"].toString(), QString(e.model));
                QCOMPARE(p["serial"].toInt(), e.serial);
                QCOMPARE(e.value.isArray() ? p["values"] : p["value"], e.value);
                // Each payload time must parse with milliseconds and fall between `before` and the
                // moment of the check.
                const QDateTime time = QDateTime::fromString(p["time"].toString(), Qt::ISODateWithMs);
                QVERIFY2(time >= before && time <= QDateTime::currentDateTimeUtc(), qPrintable(p["time"].toString()));
            }
        }
        QCOMPARE(lines.last(), QString("zlt/bench1/status offline"));
    }

    // Killed outright, the publisher leaves its status to the broker's last will.
    void lastWillMarksTheBusOffline()
    {
        // The watcher subscribes to zlt/+/status, so it sees the status of any bus name, including
        // the default one.
        Mosquitto broker;
        std::string error;
        QVERIFY2(broker.start(error), error.c_str());
        MqttWatch watch;
        QVERIFY2(watch.start(broker.port(), "zlt/+/status", error), error.c_str());
        QTemporaryDir dir;
        test::ServerProcess publisher;
        QVERIFY2(publisher.start(ZLTCTL_PATH, {"--simulate", busFile(dir), "publish", "--broker",
                                               QString::fromStdString(broker.url()), "--interval", "50"},
                                 {}, error),
                 error.c_str());
        QVERIFY(watch.waitFor([](const QString &line) { return line.endsWith("/status online"); }, 10000));
        // SIGKILL gives the publisher no chance to send "offline" itself. Only the will left with
        // the broker at connect time can produce the next status.
        publisher.stop(SIGKILL);
        QVERIFY(watch.waitFor([](const QString &line) { return line.endsWith("/status offline"); }, 10000));
        // The default bus name: this host and the kind of bus.
        const QString line = watch.lines().last();
        QVERIFY2(line.startsWith("zlt/") && line.contains(":simulated/status"), qPrintable(line));
    }

    // The broker goes away for a while: polling goes on, the newest --queue
    // messages wait, the rest are dropped, counted and reported, and publishing resumes.
    void brokerRestart()
    {
        Mosquitto broker;
        std::string error;
        QVERIFY2(broker.start(error), error.c_str());
        // The publisher reaches the broker through a relay, so that it comes
        // back only once the new watcher is subscribed.
        test::TcpRelay relay;
        QVERIFY2(relay.start(broker.port(), error), error.c_str());
        const QString url = QString::fromStdString(relay.url());
        // The simulated bus runs in this process, so publish runs on a thread through Running
        // rather than as a separate program.
        auto bus = makeBus(kBench);
        Running publisher;
        publisher.start(*bus, QString("publish --broker %1 --bus-name rs --interval 10 --queue 5").arg(url));
        {
            // This watcher lives only in this block. It confirms that publishing has started and
            // is gone before the broker stops.
            MqttWatch first;
            QVERIFY2(first.start(broker.port(), "zlt/rs/#", error), error.c_str());
            QVERIFY(first.waitFor([](const QString &line) { return line.startsWith("zlt/rs/3/position "); }, 10000));
        }
        // The relay closes before the broker stops, so the publisher cannot reach the restarted
        // broker until the new watcher listens.
        relay.setOpen(false);
        broker.stop();
        // Once the loss is seen every message is held: three more rounds of five
        // items overflow a queue of five.
        QVERIFY2(publisher.waitForOutput("lost the connection to the broker", 30000), qPrintable(publisher.output()));
        // At two clock reads per round at most, eight reads mean at least four rounds of five
        // items, twenty messages, while disconnected.
        QVERIFY(publisher.waitForClockReads(8, 30000));
        QVERIFY2(broker.restart(error), error.c_str());
        MqttWatch watch;
        QVERIFY2(watch.start(broker.port(), "zlt/rs/#", error), error.c_str());
        relay.setOpen(true);
        // The link retries with a back-off of up to 8 s.
        QVERIFY(watch.waitFor([](const QString &line) { return line.startsWith("zlt/rs/dropped "); }, 30000));
        // Only a position read after the report proves that polling goes on past the replay of
        // held messages.
        const QDateTime reported = QDateTime::currentDateTimeUtc();
        QVERIFY(watch.waitFor(
            [&reported](const QString &line) {
                // "zlt/rs/3/position " is 18 characters long, so mid(18) leaves the JSON payload.
                return line.startsWith("zlt/rs/3/position ")
                       && QDateTime::fromString(QJsonDocument::fromJson(line.mid(18).toUtf8()).object()["time"].toString(),
                                                Qt::ISODateWithMs)
                              > reported;
            },
            30000));
        const Result r = publisher.finish();

        const QStringList lines = watch.lines();
        const qsizetype droppedAt = lines.indexOf(QRegularExpression("^zlt/rs/dropped .*"));
        // "zlt/rs/dropped " is 15 characters long, so mid(15) leaves the report's JSON.
        const QJsonObject report = QJsonDocument::fromJson(lines[droppedAt].mid(15).toUtf8()).object();
        const int dropped = report["dropped"].toInt();
        QVERIFY2(dropped > 0, qPrintable(lines[droppedAt]));
        // What was held follows the report on the new connection, before anything
        // read since: the queue's five, one of each item, read before the report.
        const QDateTime reconnected = QDateTime::fromString(report["time"].toString(), Qt::ISODateWithMs);
        QVERIFY2(reconnected.isValid(), qPrintable(lines[droppedAt]));
        static const QRegularExpression item("^(zlt/rs/[0-9]+/(position|inputs)) (.*)$");
        QSet<QString> heldItems;
        // Checks up to the five lines after the report. Each must be an item read no later than
        // the report's time. kBench has exactly five items, so five distinct topics means one of
        // each. If fewer than five lines follow, the set is too small and the count check fails.
        for (qsizetype i = droppedAt + 1; i < lines.size() && i <= droppedAt + 5; ++i) {
            const QRegularExpressionMatch m = item.match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            const QDateTime read = QDateTime::fromString(
                QJsonDocument::fromJson(m.captured(3).toUtf8()).object()["time"].toString(), Qt::ISODateWithMs);
            QVERIFY2(read.isValid() && read <= reconnected, qPrintable(lines[i] + " after " + lines[droppedAt]));
            heldItems.insert(m.captured(1));
        }
        QCOMPARE(heldItems.size(), 5);
        // The status goes back to online on the new connection.
        QVERIFY(lines.contains("zlt/rs/status online"));
        QCOMPARE(r.code, 0);
        // The loss and the reconnection are both logged on stdout with the relay's address. The
        // drop count in the log must match the one in the report.
        QVERIFY2(r.out.contains(QString("lost the connection to the broker at %1").arg(url)), qPrintable(r.out));
        QVERIFY2(r.out.contains(QString("reconnected to %1; %2 messages dropped while it was away").arg(url).arg(dropped)),
                 qPrintable(r.out));
    }

    // The broker accepts a single user and password. The "no user" row passes no credentials at
    // all.
    void authentication_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::newRow("right password") << "bench" << "s3cret pass" << 0;
        QTest::newRow("wrong password") << "bench" << "guess" << 1;
        QTest::newRow("unknown user") << "intruder" << "s3cret pass" << 1;
        QTest::newRow("no user") << "" << "" << 1;
    }

    void authentication()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, code);
        Mosquitto broker;
        std::string error;
        QVERIFY2(broker.start(error, "bench", "s3cret pass"), error.c_str());
        QTemporaryDir dir;
        QStringList arguments{"--simulate", busFile(dir), "publish", "--broker", QString::fromStdString(broker.url()),
                              "--count", "1"};
        // The password goes into a file with a trailing newline. The successful row shows that
        // this newline is not counted as part of the password.
        if (!user.isEmpty()) {
            QFile file(dir.filePath("password"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(password.toUtf8() + "\n");
            file.close();
            arguments << "--user" << user << "--password-file" << file.fileName();
        }
        const Result r = runProgram(arguments);
        QCOMPARE(r.code, code);
        if (code == 0) {
            QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
            return;
        }
        // The text after this prefix is the broker's own reason and is not checked.
        QVERIFY2(r.err.startsWith(QString("zltctl: publish: the broker at %1 refused the connection: Connection Refused: ")
                                      .arg(QString::fromStdString(broker.url()))),
                 qPrintable(r.err));
        // A refused connection prints nothing on stdout, not even the "connected to" line.
        QVERIFY(r.out.isEmpty());
    }

    // In the QC4 row, port 2 in the payload shows up as 1 in the bus call, since the call counts
    // ports from 0. Address 5 has no device in kBench, hence "failed".
    void remoteSet_data()
    {
        QTest::addColumn<bool>("allowSet");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("status");  // of the answer; empty: none comes
        QTest::addColumn<QString>("call");    // the change on the bus; empty: none
        QTest::newRow("without --allow-set") << false << "3/set/position" << "777" << "" << "";
        QTest::newRow("motors without --allow-set") << false << "10/set/motors" << "3" << "" << "";
        QTest::newRow("T7 position") << true << "3/set/position" << "777" << "ok" << "T7SetPosition(3, 777) = 0";
        QTest::newRow("QC4 port") << true << "0/set/position" << "{\"value\": 42, \"port\": 2}" << "ok"
                                  << "QC4SetPosition(0, 1, 42) = 0";
        QTest::newRow("motors") << true << "10/set/motors" << "3" << "ok" << "W6SetMotors(10, 3) = 0";
        QTest::newRow("not a number") << true << "10/set/motors" << "fast" << "invalid" << "";
        QTest::newRow("out of range") << true << "10/set/motors" << "300" << "invalid" << "";
        QTest::newRow("no such device") << true << "5/set/position" << "1" << "failed" << "";
    }

    void remoteSet()
    {
        QFETCH(bool, allowSet);
        QFETCH(QString, topic);
        QFETCH(QString, payload);
        QFETCH(QString, status);
        QFETCH(QString, call);
        Mosquitto broker;
        std::string error;
        QVERIFY2(broker.start(error), error.c_str());
        MqttWatch watch;
        QVERIFY2(watch.start(broker.port(), "zlt/rm/#", error), error.c_str());
        auto bus = makeBus(kBench);
        Running publisher;
        publisher.start(*bus, QString("publish --broker %1 --bus-name rm --interval 20%2")
                                  .arg(QString::fromStdString(broker.url()), allowSet ? " --allow-set" : ""));
        // A first position shows that the publisher has connected. It publishes values only after
        // subscribing on that connection.
        QVERIFY(watch.waitFor([](const QString &line) { return line.startsWith("zlt/rm/3/position "); }, 10000));
        QVERIFY2(test::mqttPublish(broker.port(), "zlt/rm/" + topic, payload, error), error.c_str());
        // The answer goes to the address level of the set topic: "10/set/motors" gives
        // zlt/rm/10/result.
        const QString address = topic.section(u'/', 0, 0);
        const QString answerTopic = "zlt/rm/" + address + "/result";
        if (status.isEmpty()) {
            // Several rounds go by and nothing answers.
            const int seen = payloadsOn(watch.lines(), "zlt/rm/3/position").size();
            QVERIFY(watch.waitFor([&](const QString &) { return payloadsOn(watch.lines(), "zlt/rm/3/position").size() >= seen + 5; },
                                  5000));
        } else {
            QVERIFY(watch.waitFor([&](const QString &line) { return line.startsWith(answerTopic + u' '); }, 5000));
        }
        const Result r = publisher.finish();
        QCOMPARE(r.code, 0);
        const QList<QJsonObject> answers = payloadsOn(watch.lines(), answerTopic);
        QCOMPARE(answers.size(), status.isEmpty() ? 0 : 1);
        if (!status.isEmpty()) {
            // The item is the topic after "set/", so "3/set/position" gives "position".
            QCOMPARE(answers[0]["item"].toString(), topic.section(u'/', 2));
            QCOMPARE(answers[0]["status"].toString(), status);
            QVERIFY(!answers[0]["text"].toString().isEmpty());
        }
        // Either exactly the expected Set call reached the bus or none did.
        QCOMPARE(changesOn(*bus), call.isEmpty() ? QStringList() : QStringList{call});
    }

    // A setting the broker kept (the retain flag) was sent before we listened,
    // maybe long ago: it is answered as refused and never reaches the bus; one
    // sent while we listen is carried out.
    void retainedSetRefused()
    {
        Mosquitto broker;
        std::string error;
        QVERIFY2(broker.start(error), error.c_str());
        // The -r flag makes the broker keep this setting and deliver it to whoever subscribes
        // later, here the publisher at startup.
        QVERIFY2(test::mqttPublish(broker.port(), "zlt/rt/10/set/motors", "3", error, {"-r"}), error.c_str());
        MqttWatch watch;
        QVERIFY2(watch.start(broker.port(), "zlt/rt/10/result", error), error.c_str());
        auto bus = makeBus(kBench);
        Running publisher;
        publisher.start(*bus, QString("publish --broker %1 --bus-name rt --interval 20 --allow-set")
                                  .arg(QString::fromStdString(broker.url())));
        // The first answer is the one for the retained setting.
        QVERIFY(watch.waitFor([](const QString &line) { return line.startsWith("zlt/rt/10/result "); }, 10000));
        // Sent without -r while the publisher listens, so it must be carried out.
        QVERIFY2(test::mqttPublish(broker.port(), "zlt/rt/10/set/motors", "4", error), error.c_str());
        QVERIFY(watch.waitFor([&](const QString &) { return payloadsOn(watch.lines(), "zlt/rt/10/result").size() >= 2; },
                              10000));
        const Result r = publisher.finish();
        QCOMPARE(r.code, 0);
        const QList<QJsonObject> answers = payloadsOn(watch.lines(), "zlt/rt/10/result");
        QCOMPARE(answers[0]["status"].toString(), QString("refused"));
        QCOMPARE(answers[0]["item"].toString(), QString("motors"));
        QCOMPARE(answers[1]["status"].toString(), QString("ok"));
        // Only the value 4 reaches the bus; the retained 3 never does.
        QCOMPARE(changesOn(*bus), QStringList{"W6SetMotors(10, 4) = 0"});
        QVERIFY2(r.out.contains("remote set motors at address 10: refused: a retained setting is not carried out"),
                 qPrintable(r.out));
    }

    // What a peer sends is printed and echoed with its control characters
    // escaped, one line per setting, and cut short with its size when long.
    void peerTextEscaped_data()
    {
        // `shown` is a prefix. In the first row it keeps the first 40 characters (x, the escaped
        // newline and 38 more), then "…" and the size. That size is 56 bytes: 45 before the second
        // newline, then that newline and 10 more.
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("shown");  // in the log line and the result's text
        QTest::newRow("forged line and terminal title")
            << "x\nremote set motors at address 10: ok: forged\n\x1b]0;owned\a"
            << "payload 'x\\nremote set motors at address 10: ok: f…' (56 bytes)";
        QTest::newRow("escape codes, short") << "\x1b[2J\x07" << "payload '\\x1b[2J\\x07' is not";
        QTest::newRow("100000 digits") << QString(100000, u'1') << "payload '1111111111111111111111111111111111111111…' (100000 bytes)";
    }

    void peerTextEscaped()
    {
        QFETCH(QString, payload);
        QFETCH(QString, shown);
        Mosquitto broker;
        std::string error;
        QVERIFY2(broker.start(error), error.c_str());
        MqttWatch watch;
        QVERIFY2(watch.start(broker.port(), "zlt/pe/#", error), error.c_str());
        auto bus = makeBus(kBench);
        Running publisher;
        publisher.start(*bus, QString("publish --broker %1 --bus-name pe --interval 20 --allow-set")
                                  .arg(QString::fromStdString(broker.url())));
        // Its values come after its subscription on the same connection: it listens.
        QVERIFY(watch.waitFor([](const QString &line) { return line.startsWith("zlt/pe/3/position "); }, 10000));
        QVERIFY2(test::mqttPublish(broker.port(), "zlt/pe/10/set/motors", payload, error), error.c_str());
        QVERIFY(watch.waitFor([](const QString &line) { return line.startsWith("zlt/pe/10/result "); }, 10000));
        const Result r = publisher.finish();
        QCOMPARE(r.code, 0);
        const QList<QJsonObject> answers = payloadsOn(watch.lines(), "zlt/pe/10/result");
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0]["status"].toString(), QString("invalid"));
        const QString text = answers[0]["text"].toString();
        // The answer text stays short and holds no raw control character (0x00 to 0x1f or 0x7f),
        // whatever the payload.
        QVERIFY2(text.startsWith(shown) && text.size() < 200, qPrintable(text));
        static const QRegularExpression control("[\\x00-\\x1f\\x7f]");
        QVERIFY2(!text.contains(control), qPrintable(text));
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QStringList remote;
        for (const QString &line : lines) {
            // Every stdout line is checked. A newline in the payload must not start a second line,
            // so exactly one "remote set" line may appear.
            QVERIFY2(!line.contains(control) && line.size() < 300, qPrintable(line.left(300)));
            if (line.startsWith("remote set"))
                remote << line;
        }
        QCOMPARE(remote.size(), 1);
        QVERIFY2(remote[0].startsWith("remote set motors at address 10: invalid: " + shown), qPrintable(remote[0]));
        // An invalid payload never reaches the bus.
        QCOMPARE(changesOn(*bus), QStringList());
    }

    // Waiting for the password from a FIFO that no one writes: the usual stop
    // signals end the wait, with a line saying so.
    void passwordFifoWaitEndsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void passwordFifoWaitEndsOnSignal()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath("password"));
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        QProcess publisher;
        // The port 1 broker is never reached, because the program is still waiting for the
        // password when it is signalled.
        publisher.start(ZLTCTL_PATH, {"--simulate", "publish", "--broker", "mqtt://127.0.0.1:1", "--user", "bench",
                                      "--password-file", QString::fromLocal8Bit(fifo)});
        QVERIFY(publisher.waitForStarted(10000));
        // A writer can open the FIFO without waiting only once a reader holds it:
        // then zltctl is waiting for the line. The writer stays, silent.
        int writer = -1;
        QElapsedTimer timer;
        timer.start();
        // A non-blocking open of the write end fails until zltctl has opened the read end.
        // waitForFinished(10) both paces the loop and ends it if the program exits early.
        while ((writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !timer.hasExpired(30000)
               && publisher.state() == QProcess::Running)
            publisher.waitForFinished(10);
        // If the FIFO was never opened for writing, the program's stderr explains why.
        QVERIFY2(writer >= 0, qPrintable(publisher.readAllStandardError()));
        ::kill(pid_t(publisher.processId()), signal);
        const bool ended = publisher.waitForFinished(30000);
        // A program that ignored the signal is killed so it does not outlive the test.
        if (!ended) {
            publisher.kill();
            publisher.waitForFinished(5000);
        }
        ::close(writer);
        QVERIFY2(ended, "zltctl kept waiting for the password after the signal");
        // A normal exit with code 1 shows the signal was handled and reported, not left to kill
        // the process.
        QCOMPARE(publisher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(publisher.exitCode(), 1);
        QCOMPARE(QString::fromLocal8Bit(publisher.readAllStandardError()).trimmed(),
                 QString("zltctl: publish: stopped while waiting for the password file %1")
                     .arg(QString::fromLocal8Bit(fifo)));
    }

    // Code 2 marks options rejected on their own. Code 1 marks a failure found while running, such
    // as a password file that cannot be read.
    void wrongOptions_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("qos") << "--qos 2" << 2 << "zltctl: invalid qos '2' (0..1)";
        QTest::newRow("password on the command line") << "--password x" << 2 << "zltctl: publish: unknown option '--password' (try --help)";
        QTest::newRow("password file without user") << "--password-file /etc/hostname" << 2
                                                    << "zltctl: publish: --password-file needs --user";
        QTest::newRow("unreadable password file")
            << "--user u --password-file /nonexistent/pw" << 1
            << "zltctl: publish: cannot read the password file /nonexistent/pw: No such file or directory";
        QTest::newRow("broker scheme") << "--broker http://bench7" << 2
                                       << "zltctl: publish: broker 'http://bench7' is not mqtt://HOST[:PORT] or "
                                          "mqtts://HOST[:PORT]";
        QTest::newRow("broker port") << "--broker mqtt://bench7:0" << 2
                                     << "zltctl: publish: broker 'mqtt://bench7:0': port '0' is not a number from 1 "
                                        "to 65535";
        QTest::newRow("bus name") << "--bus-name a/b" << 2
                                  << "zltctl: publish: bus name 'a/b' holds '/'; a topic level cannot hold /, + or #";
        QTest::newRow("TLS file without TLS") << "--cafile /etc/hostname" << 2
                                              << "zltctl: publish: --cafile, --cert and --key need an mqtts:// broker";
        QTest::newRow("cert without key") << "--broker mqtts://bench7 --cert /etc/hostname" << 2
                                          << "zltctl: publish: --cert and --key go together";
    }

    void wrongOptions()
    {
        QFETCH(QString, options);
        QFETCH(int, code);
        QFETCH(QString, text);
        // The options are split on spaces, so no row may hold an argument containing a space.
        const Result r = runProgram(QStringList{"--simulate", "publish"} + options.split(u' '));
        QCOMPARE(r.code, code);
        QCOMPARE(r.err.trimmed(), text);
        // A rejected option prints nothing on stdout.
        QVERIFY(r.out.isEmpty());
    }
};

// Creates a QCoreApplication without a GUI and runs every private slot above, the _data slots
// supplying rows to their tests.
QTEST_GUILESS_MAIN(TestZltctlPublish)
#include "tst_zltctl_publish.moc"
