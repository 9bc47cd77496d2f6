/*
 * Shows the program's questions and messages with Qt dialogs parented to m_parent. message(),
 * inputText() and saveFileName() run a dialog's own loop and return its answer; the two "Later"
 * methods open a dialog with open(), return at once and hand the chosen path to `done` when it
 * closes. An empty string stands for a cancelled or empty answer in every file and text call.
 * MsgIcon, MsgButtons and MsgResult are mapped to and from QMessageBox's own values.
 */
#include "QtInteraction.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>

#include <cstdio>

namespace zlt {

QString displayText(const QString &text)
{
    // CRLF is replaced first, so "a\r\nb" becomes "a\nb" rather than "a\n\nb"; a lone CR then also
    // becomes a newline.
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QChar(u'\r'), QChar(u'\n'));
    return out;
}

MsgResult QtInteraction::message(const QString &text, const QString &title, MsgIcon icon,
                                 MsgButtons buttons, MsgResult defaultButton)
{
    return messageWithDetails(text, title, icon, buttons, defaultButton, QString());
}

MsgResult QtInteraction::messageWithDetails(const QString &text, const QString &title, MsgIcon icon,
                                            MsgButtons buttons, MsgResult defaultButton, const QString &details)
{
    QMessageBox box(m_parent);
    box.setWindowTitle(title);
    box.setText(displayText(text));
    if (!details.isEmpty())
        box.setDetailedText(details);
    // Nobody sees a box on a platform without a screen: what it asks goes to
    // stderr too, so a program that waits in one says why.
    if (const QString platform = QGuiApplication::platformName();
        platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        const QString shown = title + QStringLiteral(":\n") + displayText(text)
            + (details.isEmpty() ? QString() : QStringLiteral("\n") + details);
        // In the local 8-bit encoding, flushed at once so it shows before the box blocks.
        std::fprintf(stderr, "%s\n", shown.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    switch (icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    // Exclamation is shown with Qt's Warning icon.
    case MsgIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    }
    switch (buttons) {
    case MsgButtons::OK: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    QMessageBox::StandardButton def = QMessageBox::Ok;
    switch (defaultButton) {
    // OK as the default of Yes/No buttons becomes Yes.
    case MsgResult::OK: def = buttons == MsgButtons::OK ? QMessageBox::Ok : QMessageBox::Yes; break;
    case MsgResult::Yes: def = QMessageBox::Yes; break;
    case MsgResult::No: def = QMessageBox::No; break;
    case MsgResult::Cancel: def = QMessageBox::Cancel; break;
    }
    box.setDefaultButton(def);
    // The close box answers like the last button: OK, No or Cancel.
    box.setEscapeButton(buttons == MsgButtons::OK      ? QMessageBox::Ok
                        : buttons == MsgButtons::YesNo ? QMessageBox::No
                                                       : QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    case QMessageBox::Cancel: return MsgResult::Cancel;
    // Ok, and any other result, is reported as OK.
    default: return MsgResult::OK;
    }
}

QString QtInteraction::inputText(const QString &title, const QString &prompt, const QString &defaultText)
{
    bool ok = false;
    const QString text =
        QInputDialog::getText(m_parent, title, displayText(prompt), QLineEdit::Normal, defaultText, &ok);
    // A cancelled dialog and an accepted empty text both give an empty string.
    return ok ? text : QString();
}

QString QtInteraction::saveFileName(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                                    const QStringList &filters)
{
    QFileDialog dialog(m_parent, title, initialPath);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(defaultSuffix);
    // The initial path also fills the name box, so accepting at once returns it.
    dialog.selectFile(initialPath);
    // Overwrite, append or a new name is asked by the recorder itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

namespace {

// Shown with open(): the caller returns at once and `done` runs when it closes.
void openLater(QFileDialog *dialog, const QStringList &filters, std::function<void(const QString &)> done)
{
    // The dialog deletes itself once closed; the connection below ends with it, since the dialog
    // is also its context.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!filters.isEmpty())
        dialog->setNameFilters(filters);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        // `done` gets the first chosen file, or an empty string when cancelled or nothing was
        // chosen.
        done(result == QDialog::Accepted && !files.isEmpty() ? files.constFirst() : QString());
    });
    dialog->open();
}

} // namespace

void QtInteraction::saveFileNameLater(const QString &title, const QString &initialPath, const QString &defaultSuffix,
                                      const QStringList &filters, std::function<void(const QString &)> done)
{
    auto *dialog = new QFileDialog(m_parent, title, initialPath);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Unlike saveFileName(), the overwrite question is left on, so the dialog asks before an
    // existing file is chosen.
    dialog->setDefaultSuffix(defaultSuffix);
    dialog->selectFile(initialPath);
    openLater(dialog, filters, std::move(done));
}

void QtInteraction::openFileNameLater(const QString &title, const QString &directory, const QStringList &filters,
                                      std::function<void(const QString &)> done)
{
    auto *dialog = new QFileDialog(m_parent, title, directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Only one file that already exists can be chosen.
    dialog->setFileMode(QFileDialog::ExistingFile);
    openLater(dialog, filters, std::move(done));
}

} // namespace zlt
