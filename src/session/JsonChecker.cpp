/*
 * Checks a JSON document and notes each problem it finds in the shared problem list, with its key
 * as a path, instead of stopping at the first. versionedObject() parses the bytes, then rescans
 * the raw bytes in duplicatedKeys(), because the parsed document keeps only one value of a
 * repeated key, and then checks format_version. Callers walk the returned object with required(),
 * unknownKeys() and the typed readers. Each reader returns nothing once it has noted a problem, so
 * the caller can go on to sibling keys and gather every problem in one pass.
 */
#include "JsonChecker.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace zlt::settings {

namespace {

// The text of the JSON string whose opening quote `p` is at, leaving `p` after
// its closing quote; its escapes are decoded only when `decode` is set.
QString jsonString(const char *&p, const char *end, bool decode)
{
    // Steps over the opening quote; `run` marks the plain text not yet copied, so the text between
    // escapes is converted in one piece.
    ++p;
    QString text;
    const char *run = p;
    // An escape is stepped over with its backslash even when nothing is decoded, so an escaped
    // quote never ends the string early.
    while (p < end && *p != '"') {
        if (*p != '\\') {
            ++p;
            continue;
        }
        // Copies the plain run before the backslash; the escaped character is added below.
        if (decode)
            text += QString::fromUtf8(run, qsizetype(p - run));
        if (++p >= end)
            break;
        const char c = *p++;
        if (decode) {
            switch (c) {
            case 'b': text += u'\b'; break;
            case 'f': text += u'\f'; break;
            case 'n': text += u'\n'; break;
            case 'r': text += u'\r'; break;
            case 't': text += u'\t'; break;
            case 'u':
                if (end - p >= 4)
                    text += QChar(char16_t(QByteArray(p, 4).toUShort(nullptr, 16)));
                break;
            default: text += QLatin1Char(c);  // '"', '\\' or '/'
            }
        }
        // The four hex digits are skipped whether decoded or not, clamped to the end of the bytes.
        if (c == 'u')
            p = std::min(p + 4, end);
        run = p;
    }
    if (decode)
        text += QString::fromUtf8(run, qsizetype(p - run));
    if (p < end)
        ++p;
    return text;
}

} // namespace

// Each unknown key is noted separately under its full path: path "device" and key "colour" give
// "device.colour: unknown key".
void JsonChecker::unknownKeys(const QJsonObject &object, const QString &path, const QStringList &allowed)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowed.contains(it.key()))
            add(join(path, it.key()), QStringLiteral("unknown key"));
    }
}

// A key whose value is null counts as present and is returned; only an absent key is noted.
std::optional<QJsonValue> JsonChecker::required(const QJsonObject &object, const QString &path, const QString &key)
{
    if (!object.contains(key)) {
        add(join(path, key), QStringLiteral("missing key"));
        return std::nullopt;
    }
    return object.value(key);
}

std::optional<int64_t> JsonChecker::integer(const QJsonValue &value, const QString &path, int64_t low, int64_t high)
{
    if (!value.isDouble()) {
        add(path, QStringLiteral("%1 where a whole number is expected").arg(kind(value)));
        return std::nullopt;
    }
    const double number = value.toDouble();
    // A whole-valued double such as 2.0 passes as 2. The 9.0e15 bound stays below 2^53, under
    // which a double holds every integer exactly, so the cast to int64_t is exact.
    if (number != std::floor(number) || std::abs(number) > 9.0e15) {
        add(path, QStringLiteral("%1 is not a whole number").arg(number));
        return std::nullopt;
    }
    const auto whole = int64_t(number);
    if (whole < low || whole > high) {
        add(path, QStringLiteral("%1 is outside %2..%3").arg(whole).arg(low).arg(high));
        return std::nullopt;
    }
    return whole;
}

std::optional<QString> JsonChecker::text(const QJsonValue &value, const QString &path)
{
    if (!value.isString()) {
        add(path, QStringLiteral("%1 where a text is expected").arg(kind(value)));
        return std::nullopt;
    }
    return value.toString();
}

std::optional<double> JsonChecker::number(const QJsonValue &value, const QString &path)
{
    if (!value.isDouble()) {
        add(path, QStringLiteral("%1 where a number is expected").arg(kind(value)));
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<bool> JsonChecker::boolean(const QJsonValue &value, const QString &path)
{
    if (!value.isBool()) {
        add(path, QStringLiteral("%1 where true or false is expected").arg(kind(value)));
        return std::nullopt;
    }
    return value.toBool();
}

std::optional<QJsonObject> JsonChecker::object(const QJsonValue &value, const QString &path)
{
    if (!value.isObject()) {
        add(path, QStringLiteral("%1 where an object is expected").arg(kind(value)));
        return std::nullopt;
    }
    return value.toObject();
}

// Stops at the first problem of parse, shape or version, since nothing after it can be checked.
std::optional<QJsonObject> JsonChecker::versionedObject(const QByteArray &bytes, const QString &what, int newest)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        add({}, QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset));
        return std::nullopt;
    }
    // Runs only on bytes that parsed, and before the object check, so repeated keys are named even
    // in a file refused just after.
    duplicatedKeys(bytes);
    if (!document.isObject()) {
        add({}, QStringLiteral("not %1: the JSON is not an object").arg(what));
        return std::nullopt;
    }
    const QJsonObject top = document.object();
    const auto version = required(top, {}, QStringLiteral("format_version"));
    if (!version)
        return std::nullopt;
    // Accepts any 32-bit whole number, so with newest 1 a value of 5 is reported as newer and 0 as
    // "version 0 is not known".
    const auto number = integer(*version, QStringLiteral("format_version"), INT32_MIN, INT32_MAX);
    if (!number)
        return std::nullopt;
    if (*number > newest) {
        add(QStringLiteral("format_version"),
            QStringLiteral("version %1 is newer than this program reads (%2)").arg(*number).arg(newest));
        return std::nullopt;
    }
    if (*number < 1) {
        add(QStringLiteral("format_version"), QStringLiteral("version %1 is not known").arg(*number));
        return std::nullopt;
    }
    return top;
}

// Scans the raw bytes with a stack of open objects and lists. Brackets push and pop levels, and
// commas either expect a new key or count the next list element. Every string is read through, so
// braces and commas inside it are not taken for structure. Numbers, colons, literals and
// whitespace pass through the default.
void JsonChecker::duplicatedKeys(const QByteArray &bytes)
{
    struct Level {
        bool object = false;
        QString path;
        QSet<QString> keys;
        QSet<QString> reported;
        QString key;          // the member being read (an object)
        qsizetype index = 0;  // the element being read (a list)
    };
    std::vector<Level> levels;
    bool keyNext = false;
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    while (p < end) {
        switch (*p) {
        case '{':
        case '[': {
            QString path;
            if (!levels.empty()) {
                const Level &up = levels.back();
                // A nested level's path comes from its parent: a list under key "devices" gets
                // "devices", and an object in its second element gets "devices[1]".
                path = up.object ? join(up.path, up.key) : up.path + QStringLiteral("[%1]").arg(up.index);
            }
            // Only an object expects a key next; '[' clears the flag, so list elements are never
            // taken as keys.
            keyNext = *p == '{';
            levels.push_back({keyNext, path, {}, {}, {}, 0});
            ++p;
            break;
        }
        case '}':
        case ']':
            if (!levels.empty())
                levels.pop_back();
            ++p;
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                keyNext = true;
            else if (!levels.empty())
                ++levels.back().index;
            ++p;
            break;
        case '"': {
            const bool isKey = keyNext && !levels.empty() && levels.back().object;
            const QString text = jsonString(p, end, isKey);
            if (!isKey)
                break;
            Level &level = levels.back();
            // `reported` names a key given three times only once: {"devices":[{},{"a":1,"a":2}]}
            // notes "devices[1].a: duplicated key".
            if (level.keys.contains(text)) {
                if (!level.reported.contains(text)) {
                    level.reported.insert(text);
                    add(join(level.path, text), QStringLiteral("duplicated key"));
                }
            } else {
                level.keys.insert(text);
            }
            level.key = text;
            keyNext = false;
            break;
        }
        default:
            ++p;
        }
    }
}

QString JsonChecker::join(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + u'.' + key;
}

QString JsonChecker::kind(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("true or false");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a text");
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    default: return QStringLiteral("nothing");
    }
}

} // namespace zlt::settings
