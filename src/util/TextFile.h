#pragma once

#include <QString>

namespace zlt {

// Writes `text` to `path`, replacing it. False with `error` ("PATH: reason") when it cannot.
bool writeTextFile(const QString &path, const QString &text, QString &error);

} // namespace zlt
