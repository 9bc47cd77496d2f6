/*
 * Keeps the program's remembered values in a QSettings file and lets only one running copy write
 * that file. Reads go through contains() and value(): while the file is unreadable they return
 * nothing. Once claim() has failed and the store is apart, this copy's in-memory changes (m_own)
 * and removals (m_removed) take precedence over the file. setValue() and remove() either write to
 * QSettings and start the single-shot timer through changed(), or, when apart, only edit those two
 * sets. flush() runs from the timer and from the destructor. The typed readers check the kind and
 * range of each value and report each refused key once through refuse().
 */
#include "SessionStore.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

namespace zlt {

namespace {

const QString kRecentKey = QStringLiteral("connections/recent");
// Prefix of every file dialog's folder key: folder() and setFolder() append the dialog's name to
// it.
const QString kFolderGroup = QStringLiteral("folders/");
// The largest window side a window system takes (X11's sizes are 16-bit signed).
constexpr int kLargestSide = 32767;

// The combined area of the screens; empty without a display.
QRect screensArea()
{
    // A null rectangle, so with no screens, or under a plain QCoreApplication where screens()
    // cannot be asked, the union stays empty and placeProblem() uses its fallback area.
    QRect area;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        for (const QScreen *screen : QGuiApplication::screens())
            area |= screen->geometry();
    }
    return area;
}

} // namespace

// The timer is connected to flush(), so a burst of changes becomes one write. A status other than
// NoError sets m_unreadable. From then on every read gives its default and setValue(), remove()
// and flush() return at once, so the file on disk is not rewritten.
SessionStore::SessionStore(QObject *parent)
    : QObject(parent)
    , m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZLT"), QStringLiteral("ZLT Explorer"))
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(kWriteDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, &SessionStore::flush);
    if (m_settings.status() != QSettings::NoError) {
        // Every item takes its default; the file is left as it is.
        m_unreadable = true;
        // The key "*" makes refuse() print the reason alone, without the "setting KEY:" prefix,
        // and only once.
        refuse(QStringLiteral("*"), QStringLiteral("the settings file %1 cannot be read; starting from the defaults")
                                        .arg(m_settings.fileName()));
    }
}

// Pending changes are written at destruction; flush() writes nothing when the store is apart or
// unreadable.
SessionStore::~SessionStore()
{
    flush();
}

QString SessionStore::deviceGroup(const QString &model, int32_t serial)
{
    return QStringLiteral("devices/%1/%2").arg(model).arg(serial);
}

// m_warned is mutable so that const readers can record a key. Only the first reason for a key is
// shown; later ones for the same key are dropped even when they differ. The line goes to the sink
// when one is set, else to stderr with the program's prefix.
void SessionStore::refuse(const QString &key, const QString &why) const
{
    if (m_warned.contains(key))
        return;
    m_warned.insert(key);
    const QString line = key == QLatin1String("*") ? why : QStringLiteral("setting %1: %2").arg(key, why);
    if (m_sink)
        m_sink(line);
    else
        std::fprintf(stderr, "zlt-explorer: %s\n", qPrintable(line));
}

// A held lock makes later calls return true at once. The settings folder is created first, because
// the lock file lives beside the settings file and cannot be made in a folder that is not there.
// tryLock(0) does not wait for the holder.
bool SessionStore::claim()
{
    if (m_lock)
        return true;
    // Not "<file>.lock": QSettings takes that one for each write.
    auto lock = std::make_unique<QLockFile>(m_settings.fileName() + QStringLiteral(".owner.lock"));
    lock->setStaleLockTime(0);  // stale only when its process is gone
    QDir().mkpath(QFileInfo(m_settings.fileName()).absolutePath());
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return true;
    }
    // A lock that cannot be made at all (a read-only folder) keeps nobody apart.
    if (lock->error() != QLockFile::LockFailedError)
        return true;
    // Nothing in this class clears m_apart, so every later change stays in memory, even if a later
    // claim() succeeds.
    m_apart = true;
    return false;
}

bool SessionStore::contains(const QString &key) const
{
    if (m_unreadable)
        return false;
    // When apart, a key this copy set or removed is answered from memory: it is present exactly
    // when it is in m_own. Every other key falls through to the file as it is now.
    if (m_apart && (m_own.contains(key) || m_removed.contains(key)))
        return m_own.contains(key);
    return m_settings.contains(key);
}

QVariant SessionStore::value(const QString &key) const
{
    if (m_unreadable)
        return {};
    // Same precedence as contains(): a removed key that was not set again gives an invalid
    // QVariant.
    if (m_apart && (m_own.contains(key) || m_removed.contains(key)))
        return m_own.value(key);
    return m_settings.value(key);
}

void SessionStore::setValue(const QString &key, const QVariant &value)
{
    if (m_unreadable)
        return;
    // An equal value is skipped, so repeating a set starts no write and, when apart, does not copy
    // the file's value into m_own.
    if (contains(key) && this->value(key) == value)
        return;
    // Apart: the value is recorded in memory and taken out of m_removed so contains() sees it
    // again. No timer is started, since flush() would not write anyway.
    if (m_apart) {
        m_own.insert(key, value);
        m_removed.remove(key);
        return;
    }
    m_settings.setValue(key, value);
    changed();
}

void SessionStore::remove(const QString &key)
{
    if (m_unreadable)
        return;
    if (m_apart) {
        // The key, and as QSettings does, every key under it.
        m_settings.beginGroup(key);
        // allKeys() inside the group gives keys relative to it, so the prefix is put back.
        // Removing "devices/T7" with the file key "devices/T7/1234/linear" records both
        // "devices/T7/1234/linear" and "devices/T7".
        const QStringList under = m_settings.allKeys();
        m_settings.endGroup();
        for (const QString &k : under)
            m_removed.insert(key + u'/' + k);
        m_removed.insert(key);
        const QString start = key + u'/';
        // The '/'-terminated start keeps "devices/T70" from matching a removal of "devices/T7".
        m_own.removeIf([&](const auto &entry) { return entry.key() == key || entry.key().startsWith(start); });
        return;
    }
    // Only a key that has a value of its own in the file is removed here and starts the timer.
    if (!m_settings.contains(key))
        return;
    m_settings.remove(key);
    changed();
}

QStringList SessionStore::childGroups(const QString &group) const
{
    if (m_unreadable)
        return {};
    m_settings.beginGroup(group);
    QStringList groups = m_settings.childGroups();
    m_settings.endGroup();
    // When apart, groups made only by this copy's keys are added, and a file group is dropped once
    // none of its keys is left.
    if (m_apart) {
        // With this copy's own keys: a group is one while a key under it is there.
        const QString prefix = group.isEmpty() ? QString() : group + u'/';
        const auto below = [&prefix](const QString &key) {
            // A key counts as under the group only if a '/' follows the prefix. With prefix
            // "devices/", "devices/T7/1234" gives the group "T7", but "devices/T7" alone is a
            // value, not a group.
            return key.startsWith(prefix) && key.indexOf(u'/', prefix.size()) > 0;
        };
        for (auto it = m_own.cbegin(); it != m_own.cend(); ++it)
            if (below(it.key()))
                groups << it.key().mid(prefix.size()).section(u'/', 0, 0);
        groups.removeDuplicates();
        // A group is kept while any of its file keys is not removed, or while any own key lies
        // under it.
        groups.removeIf([&](const QString &name) {
            const QString start = prefix + name + u'/';
            m_settings.beginGroup(start);
            const QStringList keys = m_settings.allKeys();
            m_settings.endGroup();
            for (const QString &key : keys)
                if (!m_removed.contains(start + key))
                    return false;
            for (auto it = m_own.cbegin(); it != m_own.cend(); ++it)
                if (it.key().startsWith(start))
                    return false;
            return true;
        });
    }
    return groups;
}

// A running timer is not restarted, so a steady stream of changes cannot postpone the write
// indefinitely.
void SessionStore::changed()
{
    // Written within kWriteDelayMs of the first change not yet written.
    if (!m_writeTimer.isActive())
        m_writeTimer.start();
}

void SessionStore::flush()
{
    // Stopping the timer first makes an explicit flush cancel the pending timeout. written() is
    // emitted after each sync here, even when nothing had changed.
    m_writeTimer.stop();
    if (m_unreadable || m_apart)
        return;
    m_settings.sync();
    emit written();
}

int SessionStore::integer(const QString &key, int fallback, int low, int high) const
{
    if (!contains(key))
        return fallback;
    bool ok = false;
    const int number = value(key).toInt(&ok);
    // The range is inclusive. With low 0 and high 10, a stored 11 or a non-number gives the
    // fallback and one warning for that key.
    if (!ok || number < low || number > high) {
        refuse(key, QStringLiteral("not a number in %1..%2; using %3").arg(low).arg(high).arg(fallback));
        return fallback;
    }
    return number;
}

bool SessionStore::flag(const QString &key, bool fallback) const
{
    if (!contains(key))
        return fallback;
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString t = v.toString();
    // Besides a real bool, only the exact texts "true" and "false" are taken; "1" or "True" is
    // refused.
    if (t == QLatin1String("true") || t == QLatin1String("false"))
        return t == QLatin1String("true");
    refuse(key, QStringLiteral("not true or false; using %1").arg(fallback ? "true" : "false"));
    return fallback;
}

QString SessionStore::text(const QString &key, const QString &fallback) const
{
    if (!contains(key))
        return fallback;
    const QVariant v = value(key);
    // Any other type, a string list included, is refused.
    if (v.typeId() != QMetaType::QString) {
        refuse(key, QStringLiteral("not a text; using the default"));
        return fallback;
    }
    return v.toString();
}

QString SessionStore::placeProblem(const QRect &place, const QRect &screens)
{
    // With no screens, the area is a square centred on the origin with sides of 2 * kLargestSide.
    // Only sizes beyond it are refused, and corners more than that far away.
    const QRect area = screens.isEmpty() ? QRect(-kLargestSide, -kLargestSide, 2 * kLargestSide, 2 * kLargestSide)
                                         : screens;
    if (place.width() > area.width() || place.height() > area.height())
        return QStringLiteral("larger than the screens (%1x%2)").arg(area.width()).arg(area.height());
    // In 64 bits: a corner near the end of the numbers must not wrap round.
    const qint64 x = place.left(), y = place.top();
    // A corner may lie off the screens by up to their own width and height. For screens at 0,0 of
    // 1920x1080, x = -1921 is refused (left - width = -1920), and so is x = 3840 (right 1919 +
    // 1920 = 3839).
    if (x < qint64(area.left()) - area.width() || x > qint64(area.right()) + area.width()
        || y < qint64(area.top()) - area.height() || y > qint64(area.bottom()) + area.height())
        return QStringLiteral("out of reach of the screens");
    return {};
}

QRect SessionStore::rect(const QString &key, const QRect &fallback) const
{
    if (!contains(key))
        return fallback;
    const QVariant v = value(key);
    // A QRect with zero or negative size fails isValid() and counts as the wrong kind.
    if (v.typeId() != QMetaType::QRect || !v.toRect().isValid()) {
        refuse(key, QStringLiteral("not a window place; using the default"));
        return fallback;
    }
    // The screens are taken anew at each call, so a place that was valid becomes refused once a
    // screen is unplugged.
    if (const QString problem = placeProblem(v.toRect(), screensArea()); !problem.isEmpty()) {
        refuse(key, problem + QStringLiteral("; using the default"));
        return fallback;
    }
    return v.toRect();
}

QStringList SessionStore::textList(const QString &key) const
{
    // Any other type, a number say, is refused and gives an empty list.
    if (!contains(key))
        return {};
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QString)  // a list of one is stored as a text
        return {v.toString()};
    refuse(key, QStringLiteral("not a list of texts; using none"));
    return {};
}

QStringList SessionStore::recentConnections() const
{
    // What is read is cleaned: empty entries go, repeats keep their first place, and the list is
    // cut to kRecentConnections. For example, [a, "", b, a] gives [a, b].
    QStringList list = textList(kRecentKey);
    list.removeAll(QString());
    list.removeDuplicates();
    return list.mid(0, kRecentConnections);
}

void SessionStore::addRecentConnection(const QString &connection)
{
    if (connection.isEmpty())
        return;
    // A connection already in the list moves to the front instead of repeating: [a, b, c] plus b
    // stores [b, a, c]. With five entries, a new one pushes out the last.
    QStringList list = recentConnections();
    list.removeAll(connection);
    list.prepend(connection);
    setValue(kRecentKey, list.mid(0, kRecentConnections));
}

QString SessionStore::folder(const QString &dialog) const
{
    const QString path = text(kFolderGroup + dialog);
    // A stored folder that is no longer a directory gives an empty result, the same as none
    // stored.
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

void SessionStore::setFolder(const QString &dialog, const QString &folder)
{
    // An empty folder leaves the stored one in place. cleanPath drops a trailing '/' and resolves
    // "." and ".." parts, so one folder is stored one way.
    if (!folder.isEmpty())
        setValue(kFolderGroup + dialog, QDir::cleanPath(folder));
}

} // namespace zlt
