#pragma once

#include "bus/Interaction.h"

#include <QList>

#include <functional>
#include <QQueue>
#include <QString>

namespace zlt::test {

// The interaction seam for tests: records every box, prompt and dialog exactly
// and answers from queues the test fills. An empty queue answers with the
// box's default button, an empty prompt text, or a cancelled file dialog.
class RecordingInteraction : public Interaction {
public:
    struct Message {
        QString text, title;
        MsgIcon icon;
        MsgButtons buttons;
        MsgResult defaultButton;
        QString details;  // the "Show Details..." text, empty for a plain box
    };
    struct Prompt {
        QString title, prompt, defaultText;
    };
    struct FileDialog {
        QString title, initialPath, defaultSuffix;
        QStringList filters;
    };

    QList<Message> messages;
    QList<Prompt> prompts;
    QList<FileDialog> fileDialogs;

    QQueue<MsgResult> answers;
    QQueue<QString> inputs;
    QQueue<QString> fileNames;

    // Runs inside each message box or prompt, as a person might click around
    // (or leave it open) meanwhile.
    std::function<void(const Message &)> onMessage;
    std::function<void(const Prompt &)> onPrompt;

    MsgResult message(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons,
                      MsgResult defaultButton) override
    {
        return messageWithDetails(text, title, icon, buttons, defaultButton, QString());
    }

    MsgResult messageWithDetails(const QString &text, const QString &title, MsgIcon icon, MsgButtons buttons,
                                 MsgResult defaultButton, const QString &details) override
    {
        messages.append({text, title, icon, buttons, defaultButton, details});
        if (onMessage)
            onMessage(messages.constLast());
        return answers.isEmpty() ? defaultButton : answers.dequeue();
    }

    QString inputText(const QString &title, const QString &prompt, const QString &defaultText) override
    {
        prompts.append({title, prompt, defaultText});
        if (onPrompt)
            onPrompt(prompts.constLast());
        return inputs.isEmpty() ? QString() : inputs.dequeue();
    }

    QString saveFileName(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                         const QStringList &filters) override
    {
        fileDialogs.append({title, initialPath, defaultSuffix, filters});
        return fileNames.isEmpty() ? QString() : fileNames.dequeue();
    }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message &m : messages)
            texts << m.text;
        return texts;
    }
};

} // namespace zlt::test
