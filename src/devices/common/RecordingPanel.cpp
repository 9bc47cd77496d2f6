/*
 * A sunken panel of recording controls that watches its window's resizes so it stays along the
 * bottom edge. The controls and the owned Recorder are wired both ways: edits go to the Recorder's
 * setters, and the Recorder's change signals refresh the controls. showBoxes blocks the boxes'
 * signals so a refresh is not sent back. Showing or hiding switches the height between 620 twips
 * and 0 and emits layoutRequested, so the window lays itself out around the panel.
 */
#include "RecordingPanel.h"

#include "FrameServices.h"

#include "state/AppContext.h"
#include "Twips.h"

#include <QCheckBox>
#include <algorithm>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace zlt {

namespace {

constexpr int kShownHeight = 620;

template <class W>
W *placed(W *widget, const char *name, double left, double top, double width, double height)
{
    widget->setObjectName(QLatin1String(name));
    // Names the widget and places it from a rectangle given in twips, returning it so creation and
    // placement fit one expression.
    widget->setGeometry(twipsRect(left, top, width, height));
    return widget;
}

} // namespace

RecordingPanel::RecordingPanel(AppContext &context, RecordingSource &source, QWidget *window)
    : QFrame(window)
    , m_recorder(source, context.ui, context.clock, context.frame.maxFileSizeFactor())
{
    setObjectName(QStringLiteral("picFile"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);

    lblFileName = placed(new QLabel(QStringLiteral("FileName: Date"), this), "lblFileName", 60, 30, 1755, 210);
    lblFileName->setAlignment(Qt::AlignCenter);
    cmdChangeFilename
        = placed(new QPushButton(QStringLiteral("Change File"), this), "cmdChangeFilename", 360, 260, 1155, 240);
    lblInterval = placed(new QLabel(QStringLiteral("Interval (mSec)"), this), "lblInterval", 1800, 0, 1215, 225);
    lblInterval->setAlignment(Qt::AlignCenter);
    // The edit starts with the Recorder's own interval text, so the two agree before any signal
    // runs.
    txtInterval = placed(new QLineEdit(m_recorder.intervalText(), this), "txtInterval", 1980, 190, 795, 315);
    chkInterval = placed(new QCheckBox(QStringLiteral("Record Every Time Interval"), this), "chkInterval", 3060, 60,
                         2595, 195);
    chkPositionChange = placed(new QCheckBox(QStringLiteral("Record Every Position Change"), this),
                               "chkPositionChange", 3060, 300, 2595, 195);

    connect(cmdChangeFilename, &QPushButton::clicked, this, [this] { m_recorder.ChangeFile(); });
    connect(txtInterval, &QLineEdit::textChanged, this, [this](const QString &text) { m_recorder.setIntervalText(text); });
    connect(chkInterval, &QCheckBox::toggled, this, [this](bool on) { m_recorder.setIntervalChecked(on); });
    connect(chkPositionChange, &QCheckBox::toggled, this,
            [this](bool on) { m_recorder.setPositionChangeChecked(on); });
    // These slots refresh the controls whenever the Recorder's state changes, including changes
    // the Recorder makes itself.
    connect(&m_recorder, &Recorder::checkBoxesChanged, this, &RecordingPanel::showBoxes);
    connect(&m_recorder, &Recorder::intervalTextChanged, this, &RecordingPanel::showInterval);
    connect(&m_recorder, &Recorder::fileNameChanged, this, &RecordingPanel::showFileName);

    // The window's resizes keep the panel on its bottom edge; alignToBottom then sets the first
    // geometry, hidden because m_shown starts false.
    window->installEventFilter(this);
    alignToBottom();
}

int RecordingPanel::heightTwips() const
{
    return m_shown ? kShownHeight : 0;
}

int RecordingPanel::controlsWidth() const
{
    int right = 0;
    for (const QWidget *control : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        right = std::max(right, control->geometry().right() + 1);
    return right + frameWidth();
}

void RecordingPanel::ShowPanel()
{
    m_shown = true;
    alignToBottom();
    // The window lays itself out with the new height before any file is chosen.
    emit layoutRequested();
    // Taken first: the name set below may be remembered in its place.
    const QString remembered = m_remembered;
    // An empty remembered path means the default location; either way ChangeFile gets the same
    // remembered path, empty or not.
    if (remembered.isEmpty())
        m_recorder.useDefaultLocation();
    else
        m_recorder.useLocation(remembered);
    m_recorder.ChangeFile(remembered);
}

void RecordingPanel::HidePanel()
{
    m_shown = false;
    alignToBottom();
    emit layoutRequested();
}

bool RecordingPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only the parent window's resize events are acted on, and every event still goes on to the
    // base filter, so none is consumed.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        alignToBottom();
    return QFrame::eventFilter(watched, event);
}

// Full width along the window's bottom edge; a hidden panel takes no room and no focus.
void RecordingPanel::alignToBottom()
{
    const QWidget *window = parentWidget();
    const int height = twipsToPixels(heightTwips());
    // Hidden, the panel has height 0 at the very bottom; shown, it spans from the window's height
    // minus 620 twips in pixels down to the bottom edge, across the full width.
    setGeometry(0, window->height() - height, window->width(), height);
    setVisible(m_shown);
}

void RecordingPanel::showBoxes()
{
    // Blocked so that setting the boxes does not fire toggled and send the same values back to the
    // Recorder.
    const QSignalBlocker blockInterval(chkInterval);
    const QSignalBlocker blockChange(chkPositionChange);
    chkInterval->setChecked(m_recorder.intervalChecked());
    chkPositionChange->setChecked(m_recorder.positionChangeChecked());
}

void RecordingPanel::showInterval()
{
    // Compared first, so an echo of what was just typed does not replace the text and move the
    // cursor.
    if (txtInterval->text() != m_recorder.intervalText())
        txtInterval->setText(m_recorder.intervalText());
}

void RecordingPanel::showFileName()
{
    // The label shows the file name; the tooltip shows the full path.
    lblFileName->setText(m_recorder.RecordFileName);
    lblFileName->setToolTip(m_recorder.fullPath());
}

} // namespace zlt
