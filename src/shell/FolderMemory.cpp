#include "FolderMemory.h"

#include "SettingsCommands.h"

#include "session/SessionStore.h"

#include <QDir>
#include <QFileInfo>

namespace zlt {

namespace {

// The device settings dialogs share one folder: a bus saved there is restored from there.
QString folderKey(const QString &title)
{
    for (const QString &shared : {kSaveDeviceSettingsTitle, kRestoreDeviceSettingsTitle, kSaveBusSettingsTitle,
                                  kRestoreBusSettingsTitle})
        if (title == shared)
            return kSaveDeviceSettingsTitle;
    return title;
}

} // namespace

MsgResult FolderMemory::message(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons,
                                MsgResult defaultButton)
{
    return m_inner.message(text, title, icon, buttons, defaultButton);
}

MsgResult FolderMemory::messageWithDetails(const QString &text, const QString &title, MsgIcon icon,
                                           MsgButtons buttons, MsgResult defaultButton, const QString &details)
{
    return m_inner.messageWithDetails(text, title, icon, buttons, defaultButton, details);
}

QString FolderMemory::inputText(const QString &title, const QString &prompt, const QString &defaultText)
{
    return m_inner.inputText(title, prompt, defaultText);
}

QString FolderMemory::remembered(const QString &title, const QString &initialPath, bool isFolder) const
{
    const QString folder = m_store.folder(folderKey(title));  // empty when none, or gone since
    if (folder.isEmpty())
        return initialPath;
    if (isFolder || initialPath.isEmpty())
        return folder;
    return QDir(folder).filePath(QFileInfo(initialPath).fileName());
}

void FolderMemory::chosen(const QString &title, const QString &path)
{
    if (!path.isEmpty())
        m_store.setFolder(folderKey(title), QFileInfo(path).absolutePath());
}

QString FolderMemory::saveFileName(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                                   const QStringList &filters)
{
    const QString path = m_inner.saveFileName(title, remembered(title, initialPath, false), defaultSuffix, filters);
    chosen(title, path);
    return path;
}

void FolderMemory::saveFileNameLater(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                                     const QStringList &filters, std::function<void(const QString &)> done)
{
    m_inner.saveFileNameLater(title, remembered(title, initialPath, false), defaultSuffix, filters,
                              [this, title, done](const QString &path) {
                                  chosen(title, path);
                                  done(path);
                              });
}

void FolderMemory::openFileNameLater(const QString &title, const QString &directory, const QStringList &filters,
                                     std::function<void(const QString &)> done)
{
    m_inner.openFileNameLater(title, remembered(title, directory, true), filters,
                              [this, title, done](const QString &path) {
                                  chosen(title, path);
                                  done(path);
                              });
}

} // namespace zlt
