#pragma once

// Checking a JSON document key by key: every problem is noted with its key as
// a path into the document ("devices[1].settings.cmr[2]") and the reason,
// so a file is refused with everything wrong in it named at once.

#include "DeviceSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace zlt::settings {

class JsonChecker {
public:
    explicit JsonChecker(std::vector<Problem> &problems) : m_problems(problems) {}

    void add(const QString &key, const QString &reason) { m_problems.push_back({key, reason}); }
    // The number of problems noted so far.
    size_t count() const { return m_problems.size(); }

    // Reports keys of `object` not among `allowed`.
    void unknownKeys(const QJsonObject &object, const QString &path, const QStringList &allowed);
    // The member `key`, or nothing with "missing key" noted.
    std::optional<QJsonValue> required(const QJsonObject &object, const QString &path, const QString &key);

    // A whole number in low..high; a text, a number, true or false, an object: or nothing with the reason noted.
    std::optional<int64_t> integer(const QJsonValue &value, const QString &path, int64_t low, int64_t high);
    std::optional<QString> text(const QJsonValue &value, const QString &path);
    std::optional<double> number(const QJsonValue &value, const QString &path);
    std::optional<bool> boolean(const QJsonValue &value, const QString &path);
    std::optional<QJsonObject> object(const QJsonValue &value, const QString &path);

    // The top object of a versioned file: JSON, an object, and a
    // "format_version" from 1 to `newest`; nothing with the problem noted.
    // `what` names the kind of file: "a settings file". A key given twice in
    // one object is noted too (duplicatedKeys()).
    std::optional<QJsonObject> versionedObject(const QByteArray &bytes, const QString &what, int newest);
    // Notes each key that an object of `bytes` (JSON that parses) gives more
    // than once, once with its path ("device.settings.mode: duplicated key"):
    // a JSON reader keeps only one of its values, and which is its own choice.
    void duplicatedKeys(const QByteArray &bytes);

    // "a.b", or "b" when `path` is empty.
    static QString join(const QString &path, const QString &key);
    // "a number", "a text", "a list", ...: what a value is, for a reason.
    static QString kind(const QJsonValue &value);

private:
    std::vector<Problem> &m_problems;
};

} // namespace zlt::settings
