/*
 * Builds the topic names and compact JSON payloads of the bus telemetry, and checks or derives bus
 * names so each forms one topic level. Text from peers is escaped and quoted before it is echoed
 * in error texts. parseRemoteSet checks a set topic and its payload and turns them into the words
 * of a setting command, or into an error text.
 */
#include "Telemetry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace zlt::telemetry {

namespace {

// Characters one topic level cannot hold, or that a subscriber would read as wildcards.
bool forbidden(QChar c)
{
    // '/' separates levels and '+' and '#' are wildcards. Characters below 0x20 and DEL are
    // refused.
    return c == u'/' || c == u'+' || c == u'#' || c.unicode() < 0x20 || c.unicode() == 0x7F;
}

QString numberText(double value)
{
    // Whole numbers are written without a fraction: 3.0 gives "3", while 2.5 gives "2.5" with up
    // to 9 significant digits. The 9e15 bound stays below 2^53, so the qint64 conversion is exact.
    if (std::floor(value) == value && std::fabs(value) < 9.0e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 9);
}

} // namespace

bool checkBusName(const QString &name, QString &error)
{
    if (name.isEmpty()) {
        error = QStringLiteral("the bus name is empty");
        return false;
    }
    // The length is counted in UTF-16 units.
    if (name.size() > 64) {
        error = QStringLiteral("bus name '%1' is longer than 64 characters").arg(name);
        return false;
    }
    for (QChar c : name) {
        if (forbidden(c)) {
            // Control characters are described rather than printed.
            error = QStringLiteral("bus name '%1' holds '%2'; a topic level cannot hold /, + or #")
                        .arg(name, c.unicode() < 0x20 ? QStringLiteral("a control character") : QString(c));
            return false;
        }
    }
    return true;
}

QString defaultBusName(const QString &port, const QString &hostName)
{
    QString name;
    const qsizetype scheme = port.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        name = port.mid(scheme + 3);
        name = name.left(name.indexOf(u'?') >= 0 ? name.indexOf(u'?') : name.size());
    } else {
        // "/dev/ttyUSB0" on host "lab" gives "lab:ttyUSB0".
        name = hostName + u':' + port.section(u'/', -1);
    }
    // Replaced rather than refused, so "a/b" becomes "a_b". The result is then cut to 64
    // characters.
    for (QChar &c : name)
        if (forbidden(c))
            c = u'_';
    return name.left(64);
}

QString itemTopic(const QString &bus, int address, const QString &item)
{
    return QStringLiteral("zlt/%1/%2/%3").arg(bus).arg(address).arg(item);
}

QString busTopic(const QString &bus, const QString &leaf)
{
    return QStringLiteral("zlt/%1/%2").arg(bus, leaf);
}

QString setPattern(const QString &bus)
{
    // Each '+' matches exactly one level, the address and the item, giving the five levels
    // parseRemoteSet expects.
    return QStringLiteral("zlt/%1/+/set/+").arg(bus);
}

QString resultTopic(const QString &bus, int address)
{
    return QStringLiteral("zlt/%1/%2/result").arg(bus).arg(address);
}

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray valuePayload(const QDateTime &time, const QString &model, int serial, const QJsonValue &value)
{
    QJsonObject object{{QStringLiteral("time"), timeText(time)},
                       {QStringLiteral("model"), model},
                       {QStringLiteral("serial"), serial}};
    // An array goes under "values" and anything else under "value".
    object.insert(value.isArray() ? QStringLiteral("values") : QStringLiteral("value"), value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray resultPayload(const QString &item, const QString &status, const QString &text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("item"), item},
                                     {QStringLiteral("status"), status},
                                     {QStringLiteral("text"), text}})
        .toJson(QJsonDocument::Compact);
}

QString escapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            out += QLatin1String("\\n");
        else if (u == u'\r')
            out += QLatin1String("\\r");
        else if (u == u'\t')
            out += QLatin1String("\\t");
        else if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString peerQuote(const QString &text, int limit)
{
    if (text.size() <= limit)
        return QLatin1Char('\'') + escapeControls(text) + QLatin1Char('\'');
    // The cut is in characters, but the size reported is the whole text in UTF-8 bytes.
    return QStringLiteral("'%1…' (%2 bytes)").arg(escapeControls(text.left(limit))).arg(text.toUtf8().size());
}

// No good payload comes near this; a longer one is refused before it is read.
constexpr qsizetype kMaxSetPayload = 256;

RemoteSet parseRemoteSet(const QString &bus, const QString &topic, const QByteArray &payload)
{
    RemoteSet set;
    const QStringList parts = topic.split(u'/');
    // Exactly five levels: "zlt", this bus, an address, "set", an item.
    if (parts.size() != 5 || parts[0] != QLatin1String("zlt") || parts[1] != bus || parts[3] != QLatin1String("set")) {
        set.error = QStringLiteral("topic %1 is not zlt/%2/ADDRESS/set/ITEM").arg(peerQuote(topic, 80), bus);
        return set;
    }
    bool ok = false;
    const int address = parts[2].toInt(&ok);
    // The round trip refuses non-canonical forms such as "07" or "+3".
    if (!ok || address < 0 || address > 14 || parts[2] != QString::number(address)) {
        set.error = QStringLiteral("address %1 is not 0..14").arg(peerQuote(parts[2]));
        return set;
    }
    set.address = address;
    set.item = parts[4];
    if (set.item.isEmpty()) {
        set.error = QStringLiteral("no item named");
        return set;
    }
    // Refuses items longer than 40 characters, and items that escapeControls would change, that
    // is, ones holding control characters.
    if (set.item.size() > 40 || escapeControls(set.item) != set.item) {
        set.error = QStringLiteral("item %1 is not an item name").arg(peerQuote(set.item));
        return set;
    }
    const bool origin = set.item == QLatin1String("origin");
    const QByteArray text = payload.trimmed();
    const QString shape = origin ? QStringLiteral("an empty payload or {\"port\": P}")
                                 : QStringLiteral("a decimal number or {\"value\": N, \"port\": P}");
    QString value;
    QString port;
    // Checked before JSON parsing, so a huge payload is never parsed.
    if (text.size() > kMaxSetPayload) {
        set.error = QStringLiteral("payload %1 is not %2").arg(peerQuote(QString::fromUtf8(text)), shape);
        return set;
    }
    if (text.startsWith('{')) {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        const QJsonObject object = document.object();
        bool good = parseError.error == QJsonParseError::NoError && document.isObject();
        // Every key must be "port" or "value" with a number, and origin may not take "value". Any
        // other key refuses the payload.
        for (auto it = object.begin(); good && it != object.end(); ++it)
            good = (it.key() == QLatin1String("port") && it.value().isDouble())
                   || (it.key() == QLatin1String("value") && it.value().isDouble() && !origin);
        if (good && object.contains(QStringLiteral("port"))) {
            const double p = object.value(QStringLiteral("port")).toDouble();
            // {"port": 2.5} is refused. {"port": 2} gives "2".
            good = std::floor(p) == p;
            port = numberText(p);
        }
        if (good && !origin) {
            good = object.contains(QStringLiteral("value"));
            value = numberText(object.value(QStringLiteral("value")).toDouble());
        }
        if (!good) {
            set.error = QStringLiteral("payload %1 is not %2").arg(peerQuote(QString::fromUtf8(text)), shape);
            return set;
        }
    } else if (!text.isEmpty() || !origin) {
        // "12.5" and "1e3" match, but ".5" and "12." do not. Payload "12.5" on zlt/b/3/set/speed
        // gives the words set, 3, speed, 12.5.
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
        if (origin || !decimal.match(QString::fromUtf8(text)).hasMatch()) {
            set.error = QStringLiteral("payload %1 is not %2").arg(peerQuote(QString::fromUtf8(text)), shape);
            return set;
        }
        value = QString::fromUtf8(text);
    }
    set.words = QStringList{QStringLiteral("set"), QString::number(address), set.item};
    if (!origin)
        set.words << value;
    if (!port.isEmpty())
        set.words << port;
    return set;
}

} // namespace zlt::telemetry
