#include "UserGuide.h"

#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>

namespace zlt {

void installUserGuide(QWidget &frame)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F1), &frame);
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &frame, [&frame] { openUserGuide(frame); });
}

QWidget *openUserGuide(QWidget &frame)
{
    auto *guide = frame.findChild<QTextBrowser *>(QStringLiteral("userGuide"), Qt::FindDirectChildrenOnly);
    if (!guide) {
        guide = new QTextBrowser(&frame);
        guide->setObjectName(QStringLiteral("userGuide"));
        guide->setWindowFlag(Qt::Window);
        guide->setWindowTitle(QStringLiteral("ZLT Explorer User Guide"));
        guide->setOpenExternalLinks(false);
        QFile file(QStringLiteral(":/docs/user-guide.md"));
        if (file.open(QIODevice::ReadOnly))
            guide->setMarkdown(QString::fromUtf8(file.readAll()));
        else
            guide->setPlainText(QStringLiteral("The user guide is missing from this build: %1").arg(file.errorString()));
        guide->resize(640, 620);
    }
    guide->show();
    guide->raise();
    guide->activateWindow();
    return guide;
}

} // namespace zlt
