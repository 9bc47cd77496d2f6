#pragma once

#include "ForwardingInteraction.h"

namespace zlt {

class SessionStore;

// The interaction seam with a memory of folders: each file dialog, by its
// title, opens in the folder it was last used in (in this run or an earlier
// one), and a chosen file's folder is remembered for it. The four device
// settings dialogs share one folder. Everything else goes
// to the seam it wraps unchanged.
class FolderMemory : public ForwardingInteraction {
public:
    FolderMemory(Interaction &inner, SessionStore &store) : ForwardingInteraction(inner), m_store(store) {}

protected:
    // `path` moved into the folder remembered for `title`, the file name kept.
    QString startPath(const QString &title, const QString &path, bool isFolder) const override;
    // Remembers the chosen file's folder for `title`.
    void fileChosen(const QString &title, const QString &path) override;

private:
    SessionStore &m_store;
};

} // namespace zlt
