/*
 * Shows the built-in markdown user guide in a separate top-level window that the frame owns and
 * that is reused between openings. installUserGuide binds F1 across the whole application to
 * openUserGuide. openUserGuide looks for an existing guide among the frame's direct children by
 * object name and creates one only on the first call. Every call then shows, raises and activates
 * that window.
 */
#include "UserGuide.h"

#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>

namespace zlt {

void installUserGuide(QWidget &frame)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F1), &frame);
    // An application shortcut makes F1 work in any window of the program, not only when the frame
    // has focus.
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &frame, [&frame] { openUserGuide(frame); });
}

QWidget *openUserGuide(QWidget &frame)
{
    // This name must match the one set below, or a new guide would be created on each F1.
    auto *guide = frame.findChild<QTextBrowser *>(QStringLiteral("userGuide"), Qt::FindDirectChildrenOnly);
    if (!guide) {
        guide = new QTextBrowser(&frame);
        guide->setObjectName(QStringLiteral("userGuide"));
        guide->setWindowFlag(Qt::Window);
        guide->setWindowTitle(QStringLiteral("ZLT Explorer User Guide"));
        guide->setOpenExternalLinks(false);
        QFile file(QStringLiteral(":/docs/user-guide.md"));
        // If the resource cannot be opened, the window shows the error text instead of the guide.
        if (file.open(QIODevice::ReadOnly))
            guide->setMarkdown(QString::fromUtf8(file.readAll()));
        else
            guide->setPlainText(QStringLiteral("The user guide is missing from this build: %1").arg(file.errorString()));
        guide->resize(640, 620);
        // Closed from the keyboard as a window of its own is.
        for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            auto *close = new QShortcut(keys, guide);
            close->setContext(Qt::WindowShortcut);
            QObject::connect(close, &QShortcut::activated, guide, &QWidget::close);
        }
    }
    guide->show();
    guide->raise();
    guide->activateWindow();
    return guide;
}

} // namespace zlt
