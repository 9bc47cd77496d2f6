#pragma once

#include "TrendPlot.h"

#include <QMutex>
#include <QWaitCondition>
#include <QWidget>

#include <atomic>
#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QThread;

namespace zlt {

class Interaction;
struct RecordBlock;

// A recording file in a trend plot: read by a worker thread with a progress
// bar and Cancel, so the program polls on meanwhile; then, with Follow, the
// lines a writer adds appear as they come. The time axis is the file's own:
// each opening's header time plus the record's seconds.
class RecordingPlot : public QWidget {
    Q_OBJECT

public:
    // Samples kept: four million values (a T7's four million records, a QC4's one million).
    static constexpr size_t kMaxValues = 4'000'000;

    // A plot of the recording at `path`, loading; null with `error` when the
    // file cannot be read or is not a recording.
    static RecordingPlot *open(const QString &path, Interaction &ui, QString &error, QWidget *parent = nullptr);
    ~RecordingPlot() override;

    TrendPlot *plot() const { return m_plot; }
    QString path() const { return m_path; }
    bool isLoading() const { return m_loading; }
    bool isFollowing() const;
    void setFollowing(bool follow);
    // Stops loading; what was read stays shown.
    void cancel();
    // Records read and kept, damaged lines, and why following stopped (if it did).
    QString statusText() const;
    qint64 records() const { return m_records; }
    qint64 damaged() const { return m_damaged; }

    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    // The first reading reached the end of the file (or was cancelled).
    void loaded();
    // Following added records.
    void grown();
    // Following ended: the file shrank, was replaced or removed.
    void followStopped(const QString &message);

private:
    RecordingPlot(const QString &path, const PlotChannels &channels, const QDateTime &origin, Interaction &ui,
                  QWidget *parent);
    void work(int channels, const QDateTime &origin);
    void take(const std::shared_ptr<RecordBlock> &block);
    void updateStatus();

    QString m_path;
    TrendPlot *m_plot = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QCheckBox *m_follow = nullptr;
    QLabel *m_status = nullptr;
    QThread *m_thread = nullptr;

    // Shared with the worker.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_following{true};
    QMutex m_mutex;
    QWaitCondition m_wake;

    bool m_loading = true;
    bool m_cancelled = false;
    qint64 m_records = 0;
    qint64 m_damaged = 0;
    QString m_damageText;
    QString m_stopMessage;
    QString m_notes;
};

} // namespace zlt
