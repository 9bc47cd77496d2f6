#pragma once

#include "bus/Interaction.h"

class QWidget;

namespace zlt {

// The interaction seam shown to a person: message boxes, input prompts and the
// file-save dialog of the toolkit.
class QtInteraction : public Interaction {
public:
    explicit QtInteraction(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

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

private:
    QWidget *m_parent;
};

// Texts carry CR, LF or CR LF line breaks; the toolkit wants LF.
QString displayText(const QString &text);

} // namespace zlt
