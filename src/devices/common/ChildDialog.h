#pragma once

#include "state/AppContext.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class QMdiSubWindow;

namespace zlt {

// A dialog shown as a fixed-size child window of the frame, not as a modal
// window. While it is open no command opens another dialog (it saves the
// program's dialog-open state and sets it when it loads, and restores the
// saved value when it unloads); the lines go on polling. A 100 ms timer keeps
// it in front of the other child windows. However it closes, the window that
// opened it becomes the active window again.
class ChildDialog : public QWidget {
    Q_OBJECT

public:
    ChildDialog(AppContext &context, const QString &title, double widthTwips, double heightTwips);
    ~ChildDialog() override;

    // Loads and shows the dialog in the frame's client area. `opener` is the
    // window the dialog is opened from; without one, the active window.
    void showInFrame(QWidget *opener = nullptr);
    // Closes the dialog (its Unload).
    void closeDialog();
    QMdiSubWindow *subWindow() const { return m_sub; }
    bool isOpen() const { return m_open; }

signals:
    // Emitted once when the dialog unloads, however it was closed.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Enter presses the dialog's default button, as in a toolkit dialog; Esc
    // presses the button named here, the dialog's Cancel.
    void keyPressEvent(QKeyEvent *event) override;
    void setCancelButton(QPushButton *button) { m_cancelButton = button; }
    AppContext &ctx;

private:
    void unload();
    void activateOpener();
    void takeFocus();

    QMdiSubWindow *m_sub = nullptr;
    QPointer<QMdiSubWindow> m_opener;
    QPointer<QPushButton> m_cancelButton;
    QTimer m_tmrAlign;
    bool m_open = false;
    bool m_savedDialogOpen = false;
};

} // namespace zlt
