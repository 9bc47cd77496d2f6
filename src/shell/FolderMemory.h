#pragma once

#include "bus/Interaction.h"

namespace zlt {

class SessionStore;

// The interaction seam with a memory of folders: each file dialog, by its
// title, opens in the folder it was last used in (in this run or an earlier
// one), and a chosen file's folder is remembered for it. The four device
// settings dialogs share one folder. Everything else goes
// to the seam it wraps unchanged.
class FolderMemory : public Interaction {
public:
    FolderMemory(Interaction &inner, SessionStore &store) : m_inner(inner), m_store(store) {}

    MsgResult message(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons,
                      MsgResult defaultButton) override;
    MsgResult messageWithDetails(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons,
                                 MsgResult defaultButton, const QString &details) override;
    QString inputText(const QString &title, const QString &prompt, const QString &defaultText) override;
    QString saveFileName(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                         const QStringList &filters) override;
    void saveFileNameLater(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                           const QStringList &filters, std::function<void(const QString &)> done) override;
    void openFileNameLater(const QString &title, const QString &directory, const QStringList &filters,
                           std::function<void(const QString &)> done) override;

    // `initialPath` moved into the folder remembered for `title`, the file name kept.
    QString remembered(const QString &title, const QString &initialPath, bool isFolder) const;

private:
    void chosen(const QString &title, const QString &path);

    Interaction &m_inner;
    SessionStore &m_store;
};

} // namespace zlt
