#pragma once

#include <QFile>
#include <QTemporaryDir>

namespace zlt::test {

// Writes `bytes` to `path` (replacing it, or with Append adding to it); false when it cannot.
inline bool writeFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

// Settings (QSettings) of a test's own, in a temporary directory; made before
// the first QSettings is used.
class IsolatedSettings {
public:
    bool start()
    {
        if (!m_dir.isValid())
            return false;
        // Not QStandardPaths' test mode: its folder is shared by every test and kept between runs.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
        return true;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace zlt::test
