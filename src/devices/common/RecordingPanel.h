#pragma once

#include "recording/Recorder.h"

#include <QFrame>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zlt {

struct AppContext;

// The data-recording panel (`picFile`) of the T7, QC4 and VL3 windows: a box
// along the window's bottom edge with the file name, the interval and the two
// triggers. It owns the window's Recorder. The window owns the popup items that
// show and hide it, and re-lays itself out when asked to.
class RecordingPanel : public QFrame {
    Q_OBJECT

public:
    // `window` is the device window the panel sits in; `source` is usually that window.
    RecordingPanel(AppContext &context, RecordingSource &source, QWidget *window);

    Recorder &recorder() { return m_recorder; }
    const Recorder &recorder() const { return m_recorder; }

    QLabel *lblFileName = nullptr;
    QPushButton *cmdChangeFilename = nullptr;
    QLabel *lblInterval = nullptr;
    QLineEdit *txtInterval = nullptr;
    QCheckBox *chkInterval = nullptr;
    QCheckBox *chkPositionChange = nullptr;

    // "Show Data Recording Panel": shows the panel, asks for the re-layout, sets
    // the default file name in the current directory, then runs Change File.
    // With a remembered file (setRememberedFile()), that file takes the
    // default name's place, in the panel and in the dialog.
    void ShowPanel();
    // The file a past run used, an absolute path; empty for the default name.
    void setRememberedFile(const QString &path) { m_remembered = path; }
    // "Hide Data Recording Panel": hides the panel; recording goes on.
    void HidePanel();
    bool isShown() const { return m_shown; }
    // The panel's height in twips for the window's layout: 620 shown, 0 hidden.
    int heightTwips() const;
    // The width in pixels that shows every control of the panel whole.
    int controlsWidth() const;

signals:
    // The window should lay itself out again (its resize handling).
    void layoutRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void alignToBottom();
    void showBoxes();
    void showInterval();
    void showFileName();

    Recorder m_recorder;
    bool m_shown = false;
    QString m_remembered;
};

} // namespace zlt
