/*
 * Drives one MQTT connection through libmosquitto, and parses and prints broker URLs for it. The
 * static callbacks receive `this` as libmosquitto's user data and pass each event to a member
 * function that runs on the network thread. `m_mutex` guards what both threads touch: the
 * connection flags, the held queue and the counters. `m_changed` wakes start() when the broker
 * answers, and wakes stop() when messages are acknowledged or the connection drops. The calls go
 * in this order: construct, set the handlers and the subscription, start(), any number of
 * publish() calls, then stop() (the destructor calls it if needed).
 */
#include "MqttLink.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zlt::telemetry {

namespace {

// Makes mosquitto_lib_init run only once per process, however many links are built.
std::once_flag g_libraryReady;

bool allDigits(const std::string &text)
{
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

bool BrokerOptions::parseUrl(const std::string &url, BrokerOptions &options, std::string &error)
{
    std::string rest;
    // rfind(prefix, 0) == 0 is a prefix test. Each scheme sets its default port, which stays
    // unless a port follows the host.
    if (url.rfind("mqtt://", 0) == 0) {
        options.tls = false;
        options.port = 1883;
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        options.tls = true;
        options.port = 8883;
        rest = url.substr(8);
    } else {
        error = "broker '" + url + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
        return false;
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            error = "broker '" + url + "': malformed IPv6 address";
            return false;
        }
        options.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            // Anything after ']' must begin with ':'. "[::1]x" is refused.
            if (rest[close + 1] != ':') {
                error = "broker '" + url + "': malformed IPv6 address";
                return false;
            }
            portText = rest.substr(close + 2);
        }
    } else if (const size_t colon = rest.find(':'); colon != std::string::npos) {
        options.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    } else {
        options.host = rest;
    }
    // Refuses a path, query, fragment, user info or a space left in the host.
    if (options.host.empty() || options.host.find_first_of("/?#@ ") != std::string::npos) {
        error = "broker '" + url + "': no usable host name";
        return false;
    }
    // The second test catches an unbracketed colon followed by nothing, so "host:" reaches
    // allDigits and fails instead of silently keeping the default port.
    if (!portText.empty() || (rest.find(':') != std::string::npos && rest.front() != '[')) {
        if (!allDigits(portText) || std::stoi(portText) < 1 || std::stoi(portText) > 65535) {
            error = "broker '" + url + "': port '" + portText + "' is not a number from 1 to 65535";
            return false;
        }
        options.port = std::stoi(portText);
    }
    return true;
}

std::string BrokerOptions::url() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

MqttLink::MqttLink(BrokerOptions options) : m_options(std::move(options))
{
    std::call_once(g_libraryReady, [] { mosquitto_lib_init(); });
}

MqttLink::~MqttLink()
{
    // Stops with no last message and no wait, so the network thread has ended before the handle is
    // destroyed.
    if (m_loopRunning)
        stop(nullptr, 0);
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

void MqttLink::log(const std::string &line)
{
    if (m_onLog)
        m_onLog(line);
}

MqttLink::Start MqttLink::start(int waitMs, std::string &error)
{
    // A null id lets libmosquitto pick one. `true` asks for a clean session. `this` is the user
    // data that the static callbacks cast back.
    m_mosq = mosquitto_new(m_options.clientId.empty() ? nullptr : m_options.clientId.c_str(), true, this);
    if (!m_mosq) {
        error = "cannot create an MQTT client";
        return Start::Refused;
    }
    mosquitto_connect_callback_set(m_mosq, connectCallback);
    mosquitto_disconnect_callback_set(m_mosq, disconnectCallback);
    mosquitto_message_callback_set(m_mosq, messageCallback);
    mosquitto_publish_callback_set(m_mosq, publishCallback);
    // The reconnect delay starts at 1 s and grows exponentially up to 8 s.
    mosquitto_reconnect_delay_set(m_mosq, 1, 8, true);
    int rc = MOSQ_ERR_SUCCESS;
    // The will is sent at QoS 1 and retained.
    if (!m_options.willTopic.empty())
        rc = mosquitto_will_set(m_mosq, m_options.willTopic.c_str(), int(m_options.willPayload.size()),
                                m_options.willPayload.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !m_options.user.empty())
        rc = mosquitto_username_pw_set(m_mosq, m_options.user.c_str(), m_options.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        error = m_options.url() + ": " + mosquitto_strerror(rc);
        return Start::Refused;
    }
    if (m_options.tls) {
        // With no CA file, the directory /etc/ssl/certs is used instead.
        rc = mosquitto_tls_set(m_mosq, m_options.cafile.empty() ? nullptr : m_options.cafile.c_str(),
                               m_options.cafile.empty() ? "/etc/ssl/certs" : nullptr,
                               m_options.cert.empty() ? nullptr : m_options.cert.c_str(),
                               m_options.key.empty() ? nullptr : m_options.key.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = m_options.url() + ": cannot set up TLS: " + mosquitto_strerror(rc);
            return Start::Refused;
        }
    }
    // The loop thread starts before connecting, so a failed first connect_async is only logged and
    // the thread keeps retrying. The 30 passed below is the keep-alive in seconds.
    if ((rc = mosquitto_loop_start(m_mosq)) != MOSQ_ERR_SUCCESS) {
        error = m_options.url() + ": cannot start the network thread: " + mosquitto_strerror(rc);
        return Start::Refused;
    }
    m_loopRunning = true;
    rc = mosquitto_connect_async(m_mosq, m_options.host.c_str(), m_options.port, 30);
    if (rc != MOSQ_ERR_SUCCESS)
        log("cannot reach the broker at " + m_options.url() + " yet: "
            + (rc == MOSQ_ERR_ERRNO ? std::string(strerror(errno)) : std::string(mosquitto_strerror(rc))));

    std::unique_lock lock(m_mutex);
    // Ends when connected() sets m_answered, or after waitMs.
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_answered; });
    if (m_refusal != 0) {
        error = "the broker at " + m_options.url() + " refused the connection: " + mosquitto_connack_string(m_refusal);
        // Unlocked first because stop() takes m_mutex itself.
        lock.unlock();
        stop(nullptr, 0);
        return Start::Refused;
    }
    // Pending means the broker has not answered within waitMs and the link goes on trying.
    return m_connected ? Start::Connected : Start::Pending;
}

bool MqttLink::send(const Message &message)
{
    const int rc = mosquitto_publish(m_mosq, nullptr, message.topic.c_str(), int(message.payload.size()),
                                     message.payload.data(), m_options.qos, message.retain);
    // Without a connection it returns false so the caller holds the message. Any other error is
    // logged and the message is dropped, not held.
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST)
        return false;
    if (rc == MOSQ_ERR_SUCCESS)
        ++m_unacknowledged;
    else
        log("cannot publish on " + message.topic + ": " + mosquitto_strerror(rc));
    return true;
}

void MqttLink::hold(Message message)
{
    // With a limit of 0, every message is dropped and counted.
    if (m_options.queueLimit == 0) {
        ++m_dropped;
        ++m_droppedTotal;
        return;
    }
    // Evicts the oldest messages. With a limit of 3 and three held, one is popped and counted
    // before the push.
    while (m_held.size() >= m_options.queueLimit) {
        m_held.pop_front();
        ++m_dropped;
        ++m_droppedTotal;
    }
    m_held.push_back(std::move(message));
}

void MqttLink::publish(Message message)
{
    std::lock_guard lock(m_mutex);
    // Sends directly only when nothing is held, so a new message never overtakes held ones.
    if (m_connected && m_held.empty() && send(message))
        return;
    hold(std::move(message));
}

void MqttLink::connectCallback(mosquitto *, void *self, int rc)
{
    static_cast<MqttLink *>(self)->connected(rc);
}

void MqttLink::disconnectCallback(mosquitto *, void *self, int rc)
{
    static_cast<MqttLink *>(self)->disconnected(rc);
}

void MqttLink::messageCallback(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *link = static_cast<MqttLink *>(self);
    // The payload is copied with its length, so NUL bytes survive. A negative length is treated as
    // 0.
    if (link->m_onMessage && message && message->topic)
        link->m_onMessage(message->topic,
                          std::string(static_cast<const char *>(message->payload), size_t(std::max(message->payloadlen, 0))),
                          message->retain);
}

// Runs once for each completed publish. The count stops at zero, and the notify wakes stop()'s
// wait.
void MqttLink::publishCallback(mosquitto *, void *self, int)
{
    auto *link = static_cast<MqttLink *>(self);
    std::lock_guard lock(link->m_mutex);
    if (link->m_unacknowledged > 0)
        --link->m_unacknowledged;
    link->m_changed.notify_all();
}

void MqttLink::connected(int rc)
{
    // A CONNACK refusal is recorded so a waiting start() returns Refused.
    if (rc != 0) {
        {
            std::lock_guard lock(m_mutex);
            m_answered = true;
            m_refusal = rc;
            m_changed.notify_all();
        }
        log("the broker at " + m_options.url() + " refused the connection: " + mosquitto_connack_string(rc));
        return;
    }
    // Subscribes again on every connection, since the session is clean. This happens outside the
    // lock.
    if (!m_subscription.empty())
        mosquitto_subscribe(m_mosq, nullptr, m_subscription.c_str(), 1);
    std::lock_guard lock(m_mutex);
    const bool first = !m_everConnected;
    m_everConnected = true;
    // The handler runs under m_mutex, which is why it must not call publish(). The dropped count
    // goes to it and is then reset.
    const std::vector<Message> greeting = m_onConnect ? m_onConnect(first, m_dropped) : std::vector<Message>{};
    m_dropped = 0;
    // The greeting first, then what was held, in order, and only then new
    // messages; one refused for want of a connection stays held.
    for (const Message &message : greeting)
        if (!send(message))
            hold(message);
    // Stops at the first send refused for lack of a connection, keeping that message and the rest
    // held.
    while (!m_held.empty() && send(m_held.front()))
        m_held.pop_front();
    // Set only after the flush. publish() waits on the mutex meanwhile, so ordering holds.
    m_connected = true;
    m_answered = true;
    m_refusal = 0;
    m_changed.notify_all();
}

void MqttLink::disconnected(int rc)
{
    {
        std::lock_guard lock(m_mutex);
        const bool was = m_connected;
        m_connected = false;
        if (m_options.qos == 0)
            m_unacknowledged = 0;  // QoS 0 messages still queued are gone with the connection
        m_changed.notify_all();
        // Logs only for the loss of a real connection, and not during stop(). The log runs outside
        // the lock.
        if (!was || m_stopping)
            return;
    }
    log("lost the connection to the broker at " + m_options.url() + (rc != 0 ? " (" + std::string(mosquitto_strerror(rc)) + ")" : "")
        + "; polling goes on, holding up to " + std::to_string(m_options.queueLimit) + " messages");
}

void MqttLink::stop(const Message *last, int waitMs)
{
    // Does nothing when the loop is not running, so a second stop() or the destructor after stop()
    // is harmless.
    if (!m_loopRunning)
        return;
    if (last)
        publish(*last);
    {
        std::unique_lock lock(m_mutex);
        // Ends when the link is disconnected, when everything is sent and acknowledged, or after
        // waitMs.
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                           [this] { return !m_connected || (m_unacknowledged == 0 && m_held.empty()); });
    }
    // Set before disconnecting so disconnected() stays silent.
    m_stopping = true;
    // Without a connection the network thread may be waiting to reconnect: end it outright.
    const bool wasConnected = mosquitto_disconnect(m_mosq) == MOSQ_ERR_SUCCESS;
    // After a clean disconnect the thread is allowed to finish. Otherwise it is forced to end.
    mosquitto_loop_stop(m_mosq, !wasConnected);
    m_loopRunning = false;
    std::lock_guard lock(m_mutex);
    m_connected = false;
}

bool MqttLink::connected() const
{
    // Locked because the network thread writes these fields.
    std::lock_guard lock(m_mutex);
    return m_connected;
}

uint64_t MqttLink::droppedTotal() const
{
    std::lock_guard lock(m_mutex);
    return m_droppedTotal;
}

size_t MqttLink::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held.size();
}

} // namespace zlt::telemetry
