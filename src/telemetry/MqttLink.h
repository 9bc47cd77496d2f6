#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace zlt::telemetry {

// Where and how to reach the broker.
struct BrokerOptions {
    std::string host;
    int port = 1883;
    bool tls = false;          // mqtts://
    std::string clientId;
    std::string user;          // empty: no user name
    std::string password;
    std::string cafile;        // TLS: certificate authority file; empty: the system's certificates
    std::string cert;          // TLS: client certificate and key, both or neither
    std::string key;
    int qos = 0;               // 0 or 1
    size_t queueLimit = 10000; // messages held while the broker is away
    std::string willTopic;     // retained "offline" by the broker's last will, when set
    std::string willPayload;

    // "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"; false with `error` naming what is wrong.
    static bool parseUrl(const std::string &url, BrokerOptions &options, std::string &error);
    // "mqtt://HOST:PORT", for texts.
    std::string url() const;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
};

// One connection to an MQTT broker through libmosquitto, on a network thread
// of its own that reconnects with a bounded back-off. publish() never waits
// for the network: while the broker is away messages are held, at most
// queueLimit of them, the oldest dropped first and counted.
class MqttLink {
public:
    enum class Start { Connected, Pending, Refused };

    // On every connection, in the network thread: the messages to send before
    // the held ones go out. `dropped` is how many were dropped since the last
    // connection. It must not call publish().
    using ConnectHandler = std::function<std::vector<Message>(bool first, uint64_t dropped)>;
    // `retained`: the broker kept the message from before we subscribed.
    using MessageHandler = std::function<void(const std::string &topic, const std::string &payload, bool retained)>;
    using LogHandler = std::function<void(const std::string &line)>;

    explicit MqttLink(BrokerOptions options);
    ~MqttLink();
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    void onConnect(ConnectHandler handler) { m_onConnect = std::move(handler); }
    // Messages on the subscribed topics, in the network thread.
    void onMessage(MessageHandler handler) { m_onMessage = std::move(handler); }
    void onLog(LogHandler handler) { m_onLog = std::move(handler); }
    // Subscribed again on every connection; set before start().
    void subscribeTo(std::string pattern) { m_subscription = std::move(pattern); }

    // Starts the network thread and waits up to `waitMs` for the broker's answer.
    // Refused (with `error`) when the options are unusable or the broker turns
    // us away (a wrong user name or password); Pending when it has not answered yet.
    Start start(int waitMs, std::string &error);
    // Hands a message on, or holds it; never waits for the network.
    void publish(Message message);
    // Publishes `last` (if any), waits up to `waitMs` for what is pending to go, disconnects.
    void stop(const Message *last, int waitMs);

    bool connected() const;
    uint64_t droppedTotal() const;
    size_t held() const;

private:
    static void connectCallback(mosquitto *, void *self, int rc);
    static void disconnectCallback(mosquitto *, void *self, int rc);
    static void messageCallback(mosquitto *, void *self, const mosquitto_message *message);
    static void publishCallback(mosquitto *, void *self, int mid);

    void connected(int rc);
    void disconnected(int rc);
    // Under m_mutex: into libmosquitto, or held; false when there is no connection.
    bool send(const Message &message);
    void hold(Message message);
    void log(const std::string &line);

    BrokerOptions m_options;
    mosquitto *m_mosq = nullptr;
    bool m_loopRunning = false;
    std::string m_subscription;
    ConnectHandler m_onConnect;
    MessageHandler m_onMessage;
    LogHandler m_onLog;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false;
    bool m_answered = false;         // the broker answered a connection attempt at least once
    bool m_everConnected = false;
    int m_refusal = 0;               // the last CONNACK refusal code, 0 when none
    std::deque<Message> m_held;
    uint64_t m_dropped = 0;          // since the last connection
    uint64_t m_droppedTotal = 0;
    int m_unacknowledged = 0;        // QoS 1 messages not yet acknowledged
    std::atomic<bool> m_stopping{false};
};

} // namespace zlt::telemetry
