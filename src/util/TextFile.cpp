/*
 * Writes text to a file as UTF-8 in place of what it held, and puts the path and the reason into
 * `error` on failure.
 */
#include "TextFile.h"

#include <QFile>

namespace zlt {

bool writeTextFile(const QString &path, const QString &text, QString &error)
{
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed flush counts as failure too, so a file cut short is reported.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace zlt
