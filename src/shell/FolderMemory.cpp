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

QString FolderMemory::startPath(const QString &title, const QString &initialPath, bool isFolder) const
{
    const QString folder = m_store.folder(folderKey(title));  // empty when none, or gone since
    if (folder.isEmpty())
        return initialPath;
    if (isFolder || initialPath.isEmpty())
        return folder;
    return QDir(folder).filePath(QFileInfo(initialPath).fileName());
}

void FolderMemory::fileChosen(const QString &title, const QString &path)
{
    if (!path.isEmpty())
        m_store.setFolder(folderKey(title), QFileInfo(path).absolutePath());
}

} // namespace zlt
