#include "JsonChecker.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace zlt::settings {

void JsonChecker::unknownKeys(const QJsonObject &object, const QString &path, const QStringList &allowed)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowed.contains(it.key()))
            add(join(path, it.key()), QStringLiteral("unknown key"));
    }
}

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

std::optional<QJsonObject> JsonChecker::versionedObject(const QByteArray &bytes, const QString &what, int newest)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        add({}, QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset));
        return std::nullopt;
    }
    if (!document.isObject()) {
        add({}, QStringLiteral("not %1: the JSON is not an object").arg(what));
        return std::nullopt;
    }
    const QJsonObject top = document.object();
    const auto version = required(top, {}, QStringLiteral("format_version"));
    if (!version)
        return std::nullopt;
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
