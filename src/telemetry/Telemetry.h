#pragma once

// Topics and payloads of the bus telemetry:
//   zlt/BUS/ADDRESS/ITEM          one item of one device: {"time", "model", "serial", "value" or "values"}
//   zlt/BUS/devices               the scan table, retained
//   zlt/BUS/status                "online", retained; "offline" by the broker's last will
//   zlt/BUS/dropped               after a reconnection: how many messages were dropped meanwhile
//   zlt/BUS/ADDRESS/set/ITEM      a remote setting (only with --allow-set)
//   zlt/BUS/ADDRESS/result        its answer: {"item", "status", "text"}

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

namespace zlt::telemetry {

// A bus name usable as one topic level; false with `error` saying why not.
bool checkBusName(const QString &name, QString &error);
// The default name: HOST:PORT of a network line, or this host's name and the
// port's (or driver's) last path part, with characters topics cannot hold replaced.
QString defaultBusName(const QString &port, const QString &hostName);

QString itemTopic(const QString &bus, int address, const QString &item);
QString busTopic(const QString &bus, const QString &leaf);  // devices, status, dropped
QString setPattern(const QString &bus);                     // zlt/BUS/+/set/+
QString resultTopic(const QString &bus, int address);

// UTC with milliseconds, as every payload carries it.
QString timeText(const QDateTime &time);
// A value payload: `value` is a number, or an array of numbers for several channels.
QByteArray valuePayload(const QDateTime &time, const QString &model, int serial, const QJsonValue &value);
QByteArray resultPayload(const QString &item, const QString &status, const QString &text);

// Text from a peer made safe to print: control characters (a line break, an
// escape sequence) written as \n, \r, \t or \xHH.
QString escapeControls(const QString &text);
// A peer's value for echoing in a text: escaped, in quotes, and cut after
// `limit` characters with its full size in bytes ("'123456…' (1048576 bytes)").
QString peerQuote(const QString &text, int limit = 40);

// A remote setting as the words of `zltctl set`, or an error text.
struct RemoteSet {
    int address = -1;
    QString item;
    QStringList words;  // "set ADDRESS ITEM [VALUE] [PORT]"
    QString error;      // not empty: the message is refused with this text
};

// Reads a message on zlt/BUS/ADDRESS/set/ITEM. The payload is a decimal
// number, or {"value": N, "port": P}; origin takes none, or {"port": P}.
RemoteSet parseRemoteSet(const QString &bus, const QString &topic, const QByteArray &payload);

} // namespace zlt::telemetry
