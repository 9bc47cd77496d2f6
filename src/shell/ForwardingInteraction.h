#pragma once

#include "bus/Interaction.h"

namespace zlt {

// An interaction seam that hands every call to another one. A wrapper derives
// from it to choose where file dialogs open and to learn which file was chosen;
// everything else passes unchanged.
class ForwardingInteraction : public Interaction {
public:
    explicit ForwardingInteraction(Interaction &inner) : m_inner(inner) {}

    MsgResult message(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons,
                      MsgResult defaultButton) override
    {
        return m_inner.message(text, title, icon, buttons, defaultButton);
    }
    MsgResult messageWithDetails(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons,
                                 MsgResult defaultButton, const QString &details) override
    {
        return m_inner.messageWithDetails(text, title, icon, buttons, defaultButton, details);
    }
    QString inputText(const QString &title, const QString &prompt, const QString &defaultText) override
    {
        return m_inner.inputText(title, prompt, defaultText);
    }
    QString saveFileName(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                         const QStringList &filters) override
    {
        const QString path = m_inner.saveFileName(title, startPath(title, initialPath, false), defaultSuffix, filters);
        fileChosen(title, path);
        return path;
    }
    void saveFileNameLater(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                           const QStringList &filters, std::function<void(const QString &)> done) override
    {
        m_inner.saveFileNameLater(title, startPath(title, initialPath, false), defaultSuffix, filters,
                                  chosenThen(title, std::move(done)));
    }
    void openFileNameLater(const QString &title, const QString &directory, const QStringList &filters,
                           std::function<void(const QString &)> done) override
    {
        m_inner.openFileNameLater(title, startPath(title, directory, true), filters,
                                  chosenThen(title, std::move(done)));
    }

protected:
    // Where the file dialog titled `title` opens, from the file or folder the
    // caller gave; unchanged here.
    virtual QString startPath(const QString &title, const QString &path, bool isFolder) const
    {
        Q_UNUSED(title)
        Q_UNUSED(isFolder)
        return path;
    }
    // The file dialog titled `title` closed with `path`, empty when cancelled.
    virtual void fileChosen(const QString &title, const QString &path)
    {
        Q_UNUSED(title)
        Q_UNUSED(path)
    }

private:
    std::function<void(const QString &)> chosenThen(const QString &title, std::function<void(const QString &)> done)
    {
        return [this, title, done = std::move(done)](const QString &path) {
            fileChosen(title, path);
            done(path);
        };
    }

    Interaction &m_inner;
};

} // namespace zlt
