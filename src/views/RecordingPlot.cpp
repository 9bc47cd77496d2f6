/*
 * A worker thread reads a recording file through a parser and a follower, turning each record into
 * a time and a row of channel values, and hands them over in shared RecordBlocks queued to take()
 * on the window's thread, which feeds the TrendPlot and updates the progress bar and status line.
 * open() reads the head of the file first, so a file that is not a recording is refused before any
 * window or thread exists. m_stop, m_following, m_mutex and m_wake are the only state the worker
 * shares; cancel(), setFollowing() and the destructor change a flag and then wake it. The plot
 * stays paused through the first reading and is unpaused when that reading ends.
 */
#include "RecordingPlot.h"

#include "recording/RecordingFile.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <climits>
#include <vector>

namespace zlt {

// What the worker hands the window at a time: records in file order (times on
// the plot's axis, values channel after channel) and the reading's state.
struct RecordBlock {
    std::vector<double> times;
    std::vector<double> values;
    qint64 bytesRead = 0;
    qint64 fileSize = 0;
    qint64 records = 0;
    qint64 damaged = 0;
    QString damageText;
    QString notes;
    bool atEnd = false;
    QString stopped;  // following ended with this message
};

namespace {

// Long enough for any header line; the first line decides whether this is a recording.
constexpr qint64 kProbe = 64 * 1024;
// The byte count handed to each poll: 4 << 20 is 4,194,304, so a large file arrives as several
// blocks and the progress bar moves between them.
constexpr qint64 kChunk = 4 << 20;
// At the end of the file the worker sleeps this long between polls while following; when not
// following it sleeps until it is woken.
constexpr unsigned long kFollowMs = 300;

} // namespace

// Reads at most kProbe bytes; the worker later reads the file again from its start with its own
// parser.
RecordingPlot *RecordingPlot::open(const QString &path, Interaction &ui, QString &error, QWidget *parent)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return nullptr;
    }
    RecordingParser probe;
    const QByteArray head = file.read(kProbe);
    probe.feed(head);
    // finish() is called only when the head is the whole file or the parser has not started on it,
    // so its refusal is known here rather than in the worker.
    if (head.size() < kProbe || !probe.started())
        probe.finish();
    if (!probe.refused().isEmpty()) {
        error = QStringLiteral("%1 is not a recording: %2").arg(path, probe.refused());
        return nullptr;
    }
    const RecordingHeader header = probe.headers().front();
    PlotChannels channels;
    channels.names = probe.channelNames();
    channels.model = header.model;
    channels.serial = header.serial;
    channels.resolutions = header.resolutions;
    return new RecordingPlot(path, channels, header.start, ui, parent);
}

RecordingPlot::RecordingPlot(const QString &path, const PlotChannels &channels, const QDateTime &origin,
                             Interaction &ui, QWidget *parent)
    : QWidget(parent), m_path(path)
{
    setWindowTitle(QStringLiteral("Recording - %1").arg(QFileInfo(path).fileName()));
    setObjectName(QStringLiteral("RecordingPlot"));
    // Each channel's share of kMaxValues: with 4 channels the plot keeps 1,000,000 samples. The
    // max with 1 keeps a file with no channel names from dividing by zero.
    m_plot = new TrendPlot(windowTitle(), {}, ui, nullptr, channels,
                           kMaxValues / size_t(std::max<qsizetype>(1, channels.names.size())));
    m_plot->setOrigin(origin);
    m_plot->setExportName(QFileInfo(path).completeBaseName());
    // The axis is the file's own times, not the clock, and while paused the plot waits for take()
    // to unpause it when the first reading ends.
    m_plot->setFollowsClock(false);
    m_plot->setPaused(true);

    m_progress = new QProgressBar;
    m_progress->setRange(0, 1000);
    m_progress->setToolTip(QStringLiteral("How much of the file has been read"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_cancel->setToolTip(QStringLiteral("Stop reading the file; what was read stays shown"));
    connect(m_cancel, &QPushButton::clicked, this, &RecordingPlot::cancel);
    m_follow = new QCheckBox(QStringLiteral("Follow"));
    m_follow->setChecked(true);
    m_follow->setToolTip(QStringLiteral("Keep reading the lines added to the file while it is being written"));
    connect(m_follow, &QCheckBox::toggled, this, &RecordingPlot::setFollowing);
    m_status = new QLabel;
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setToolTip(QStringLiteral("Records read, damaged lines skipped (the first named by its line number)"));

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_progress, 1);
    bar->addWidget(m_cancel);
    bar->addWidget(m_follow);
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(bar);
    rows->addWidget(m_status);
    rows->addWidget(m_plot, 1);
    // Sixty pixels more than the plot leave room for the bar and the status line above it.
    resize(m_plot->size() + QSize(0, 60));
    updateStatus();

    // Started last, once every member the worker reads is set. The channel count and origin are
    // copied into the lambda, so the worker does not read the widgets.
    m_thread = QThread::create([this, count = int(channels.names.size()), origin] { work(count, origin); });
    m_thread->start();
}

RecordingPlot::~RecordingPlot()
{
    // m_stop is set before the wake, and the wake is made under the mutex: a worker about to wait
    // checks m_stop under that mutex, so it either sees the flag or is woken. wait() then joins it
    // before the members it uses go.
    m_stop = true;
    {
        QMutexLocker lock(&m_mutex);
        m_wake.wakeAll();
    }
    m_thread->wait();
    delete m_thread;
}

bool RecordingPlot::isFollowing() const
{
    return m_following;
}

void RecordingPlot::setFollowing(bool follow)
{
    // setChecked is skipped when the box already shows the value, as it does when the call came
    // from the box's own toggled signal. The wake lets a worker sleeping without a limit poll
    // again, or one on a short wait notice the change.
    m_following = follow;
    if (m_follow->isChecked() != follow)
        m_follow->setChecked(follow);
    QMutexLocker lock(&m_mutex);
    m_wake.wakeAll();
}

// Works only while loading. The worker is told to stop, and the window ends loading itself without
// waiting for a last block: Follow is unticked (which also calls setFollowing(false)) and
// disabled, the plot unpaused, and loaded() emitted here.
void RecordingPlot::cancel()
{
    if (!m_loading)
        return;
    m_cancelled = true;
    m_stop = true;
    {
        QMutexLocker lock(&m_mutex);
        m_wake.wakeAll();
    }
    m_loading = false;
    m_cancel->setEnabled(false);
    m_follow->setChecked(false);
    m_follow->setEnabled(false);
    m_plot->setPaused(false);
    updateStatus();
    emit loaded();
}

// The worker thread: reads the file to its end, then follows it while asked.
// Everything it finds goes to the window as blocks, through the window's own thread.
void RecordingPlot::work(int channels, const QDateTime &origin)
{
    // The block being filled. After each hand-over a new one replaces it, so the block the window
    // received is never written again by the worker.
    auto block = std::make_shared<RecordBlock>();
    // The line of the header last seen; a record under a different header line starts a new
    // opening.
    qint64 openingLine = -1;
    double base = 0, last = 0;
    QString notes;
    RecordingParser parser([&](double seconds, const RecordingHeader &header, const double *values) {
        if (header.line != openingLine) {
            openingLine = header.line;
            // Each opening starts at its header's time; without one, where the previous ended.
            base = origin.isValid() && header.start.isValid() ? double(origin.msecsTo(header.start)) / 1000 : last;
            // Times never go back. Worked: the previous opening ended at 120 s and this header
            // lies 100 s after the origin, so base becomes 120 and a record at 0 s is drawn at 120
            // s. Only the first such opening is named in the note.
            if (base < last) {
                if (notes.isEmpty())
                    notes = QStringLiteral("The opening at line %1 starts before the one above it ends; "
                                           "its records are drawn after them.").arg(header.line);
                base = last;
            }
        }
        last = base + seconds;
        block->times.push_back(last);
        // Each record adds `channels` values, the count open() found, which is also the plot's
        // channel count that take() steps by.
        block->values.insert(block->values.end(), values, values + channels);
    });
    RecordingFollower follower(m_path, parser);
    bool reachedEnd = false;
    while (!m_stop) {
        // Records the poll parses reach `block` through the callback above. A false result sends
        // one last block carrying follower.error() and ends the worker.
        const bool ok = follower.poll(kChunk);
        block->bytesRead = follower.offset();
        block->fileSize = follower.size();
        block->records = parser.records();
        block->damaged = parser.damaged();
        block->damageText = parser.damageText();
        block->notes = notes;
        block->atEnd = follower.atEnd();
        if (!ok)
            block->stopped = follower.error();
        // Once the end has been reached, a poll that found nothing sends nothing, so an idle file
        // posts no block every 300 ms. Before that every poll is sent, to keep the progress
        // moving, and a failed poll is always sent.
        const bool quiet = block->times.empty() && reachedEnd && ok;
        if (!quiet) {
            QMetaObject::invokeMethod(this, [this, block] { take(block); }, Qt::QueuedConnection);
            block = std::make_shared<RecordBlock>();
        }
        if (!ok)
            return;
        // m_following is read here, under the mutex, so a change made by setFollowing() takes
        // effect at the next wait.
        if (follower.atEnd()) {
            reachedEnd = true;
            QMutexLocker lock(&m_mutex);
            if (!m_stop)
                m_wake.wait(&m_mutex, m_following ? kFollowMs : ULONG_MAX);
        }
    }
}

// Runs on the window's thread, once per block, in the order the worker queued them.
void RecordingPlot::take(const std::shared_ptr<RecordBlock> &block)
{
    // Values lie record after record, `channels` each, so with 3 channels record 2 starts at value
    // 6.
    const size_t channels = size_t(m_plot->channels().names.size());
    for (size_t i = 0; i < block->times.size(); ++i)
        m_plot->addSample(block->times[i], block->values.data() + i * channels);
    m_records = block->records;
    m_damaged = block->damaged;
    m_damageText = block->damageText;
    m_notes = block->notes;
    if (block->fileSize > 0)
        m_progress->setValue(int(1000 * double(block->bytesRead) / double(block->fileSize)));
    // Loading ends on the first block that reached the end or carries a stop; with m_loading then
    // false, later blocks skip this branch.
    const bool firstEnd = m_loading && (block->atEnd || !block->stopped.isEmpty() || m_cancelled);
    if (firstEnd) {
        m_loading = false;
        m_cancel->setEnabled(false);
        m_progress->setValue(1000);
        m_plot->setPaused(false);
    } else if (!block->times.empty() && !m_loading && !m_plot->isPaused()) {
        m_plot->redraw();
    }
    // Only the first stop message is kept; it unticks and disables Follow, and followStopped()
    // below is emitted for it.
    if (!block->stopped.isEmpty() && m_stopMessage.isEmpty()) {
        m_stopMessage = block->stopped;
        m_follow->setChecked(false);
        m_follow->setEnabled(false);
    }
    updateStatus();
    if (firstEnd)
        emit loaded();
    else if (!block->times.empty() && !m_loading)
        emit grown();
    if (!block->stopped.isEmpty() && block->stopped == m_stopMessage)
        emit followStopped(m_stopMessage);
}

QString RecordingPlot::statusText() const
{
    return m_status->text();
}

// Joins the parts with "; " in a fixed order: record count, cancellation, dropped samples, damage,
// notes, then the stop message or "following the file", e.g. "5000 records; following the file".
// The text turns red when following stopped, a line was damaged or reading was cancelled.
void RecordingPlot::updateStatus()
{
    QStringList parts;
    parts << (m_loading ? QStringLiteral("Reading: %1 records so far").arg(m_records)
                        : QStringLiteral("%1 records").arg(m_records));
    if (m_cancelled)
        parts << QStringLiteral("reading cancelled: the plot shows only what was read");
    const size_t dropped = m_plot->samples().dropped();
    if (dropped)
        parts << QStringLiteral("only the newest %1 are kept (%2 older dropped)").arg(m_plot->samples().size()).arg(dropped);
    if (!m_damageText.isEmpty())
        parts << m_damageText;
    if (!m_notes.isEmpty())
        parts << m_notes;
    if (!m_stopMessage.isEmpty())
        parts << m_stopMessage;
    else if (!m_loading && m_following && !m_cancelled)
        parts << QStringLiteral("following the file");
    m_status->setText(parts.join(QStringLiteral("; ")));
    const bool bad = !m_stopMessage.isEmpty() || m_damaged > 0 || m_cancelled;
    m_status->setStyleSheet(bad ? QStringLiteral("color: #b00000") : QString());
}

} // namespace zlt
