#pragma once

#include <QHash>
#include <QLockFile>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

namespace zlt {

// What the program remembers between runs, in QSettings under organization
// "ZLT", application "ZLT Explorer" (the user's configuration folder). Keys
// are plain paths ("frame/geometry", "devices/T7/1234/linear"). Changes are
// written within a second of the first unwritten one, and by flush().
//
// Reads never fail: a value of the wrong kind, or a file that cannot be
// read, gives the caller's default and one line on standard error per key.
//
// One copy of the program at a time writes the file: the one whose claim()
// took its lock. A store whose claim failed (another copy of the program
// runs for the same user) is kept apart: it reads the file as it was, and
// keeps its own changes in memory, so the two never overwrite each other.
class SessionStore : public QObject {
    Q_OBJECT

public:
    // The longest a change waits before it is written.
    static constexpr int kWriteDelayMs = 1000;
    // How many recent connections are kept.
    static constexpr int kRecentConnections = 5;

    explicit SessionStore(QObject *parent = nullptr);
    ~SessionStore() override;

    // Takes the file for this copy of the program; false, and the store kept
    // apart from then on, when another process holds it. A stale lock (its
    // program gone) is taken over.
    bool claim();
    // True when another copy of the program writes the file.
    bool isApart() const { return m_apart; }

    // The group of a device's values: "devices/MODEL/SERIAL".
    static QString deviceGroup(const QString &model, int32_t serial);

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // The groups directly under `group` ("" for the top level).
    QStringList childGroups(const QString &group) const;

    // Typed reads: the stored value when it is of that kind (and in range),
    // else `fallback` with a line on standard error.
    int integer(const QString &key, int fallback, int low, int high) const;
    bool flag(const QString &key, bool fallback) const;
    QString text(const QString &key, const QString &fallback = {}) const;
    // A window's place: refused as well when placeProblem() finds one against
    // the screens there are now, so a damaged value never sizes a window
    // beyond them. A caller checks what it needs beyond that (a title bar in
    // reach of the client area, say).
    QRect rect(const QString &key, const QRect &fallback) const;
    // Why `place` cannot be a window's place with `screens` (their combined
    // area), or empty: "larger than the screens (3840x1080)", or "out of reach
    // of the screens" (its corner further off them than their own size).
    // Without screens (no display) only sizes no window system takes are refused.
    static QString placeProblem(const QRect &place, const QRect &screens);
    QStringList textList(const QString &key) const;

    // Tells of a stored value that cannot be used (a window where no screen
    // is now, for example): one line on standard error, once per key.
    void refuse(const QString &key, const QString &why) const;

    // The connections that found devices, newest first, at most kRecentConnections.
    QStringList recentConnections() const;
    void addRecentConnection(const QString &connection);

    // The folder a file dialog used last, by the dialog's name; empty when none.
    QString folder(const QString &dialog) const;
    void setFolder(const QString &dialog, const QString &folder);

    // Writes every change now.
    void flush();
    // Where the values are kept.
    QString fileName() const { return m_settings.fileName(); }

    // Lines on standard error go here instead (tests).
    void setWarningSink(std::function<void(const QString &)> sink) { m_sink = std::move(sink); }

signals:
    void written();

private:
    void changed();

    mutable QSettings m_settings;
    std::unique_ptr<QLockFile> m_lock;
    bool m_apart = false;
    // Kept apart: the changes of this copy, and the keys it removed.
    QHash<QString, QVariant> m_own;
    QSet<QString> m_removed;
    QTimer m_writeTimer;
    bool m_unreadable = false;
    mutable QSet<QString> m_warned;
    std::function<void(const QString &)> m_sink;
};

} // namespace zlt
