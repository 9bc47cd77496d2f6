#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zlt {

// The application title that message boxes carry when they name no title of their own.
inline const QString kAppTitle = QStringLiteral("ZLT Explorer");

enum class MsgIcon { None, Information, Exclamation, Critical };
enum class MsgButtons { OK, YesNo, YesNoCancel };
enum class MsgResult { OK, Yes, No, Cancel };

// Every message box, input prompt and file dialog of the program goes through
// this interface: the program shows real dialogs, tests record the calls and
// answer from a queue.
class Interaction {
public:
    virtual ~Interaction() = default;

    // A modal message box; returns the button pressed. `defaultButton` is the
    // button that Enter presses (the first button when left as OK for a box
    // without an OK button).
    virtual MsgResult message(const QString &text, const QString &title, MsgIcon icon,
                              MsgButtons buttons, MsgResult defaultButton) = 0;

    // The same box with a "Show Details..." text below it (the ports a search
    // tried, for example). Empty `details` make it the plain box.
    virtual MsgResult messageWithDetails(const QString &text, const QString &title, MsgIcon icon,
                                         MsgButtons buttons, MsgResult defaultButton, const QString &details)
    {
        Q_UNUSED(details);
        return message(text, title, icon, buttons, defaultButton);
    }

    // A single-line input prompt; returns the text, or an empty text on Cancel.
    virtual QString inputText(const QString &title, const QString &prompt,
                              const QString &defaultText) = 0;

    // A file-save dialog offering the name filters in order, as "Text files (*.txt)";
    // returns the full path chosen, or an empty text on Cancel.
    virtual QString saveFileName(const QString &title, const QString &initialPath,
                                 const QString &defaultSuffix, const QStringList &filters) = 0;

    // File dialogs that do not wait: `done` gets the full path chosen, or an
    // empty text on Cancel, once the dialog closes, while the caller and the
    // polling loop go on. For the program's own dialogs (exports, opening a
    // recording). By default they ask saveFileName and answer at once.
    virtual void saveFileNameLater(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                                   const QStringList &filters, std::function<void(const QString &)> done)
    {
        done(saveFileName(title, initialPath, defaultSuffix, filters));
    }
    virtual void openFileNameLater(const QString &title, const QString &directory, const QStringList &filters,
                                   std::function<void(const QString &)> done)
    {
        done(saveFileName(title, directory, QString(), filters));
    }

    // Shorthands for the common boxes.
    void info(const QString &text, const QString &title = kAppTitle)
    {
        message(text, title, MsgIcon::None, MsgButtons::OK, MsgResult::OK);
    }
};

} // namespace zlt
