#pragma once

#include "bus/diag/FrameDecoder.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QVariantMap>
#include <QWidget>

#include <deque>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QTableView;
class QTimer;

namespace zlt {

class Interaction;

namespace diag {
class Diagnostics;
}

// The decoded frames the traffic monitor lists, at most kMaxRows (the oldest go first).
class TrafficModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr size_t kMaxRows = 50000;
    enum Column { Time, Direction, Address, Sequence, Name, Values, Verdict, Hex, ColumnCount };

    explicit TrafficModel(int64_t startWallMs, QObject *parent = nullptr);

    // `tapped`, when given, holds the frames as tapped, one for each decoded frame.
    void append(std::vector<diag::DecodedFrame> frames, std::vector<diag::TappedFrame> tapped = {});
    const diag::DecodedFrame &frame(int row) const { return m_rows[size_t(row)]; }
    const diag::TappedFrame &tapped(int row) const { return m_tapped[size_t(row)]; }
    void clear();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int64_t m_startWallMs;
    std::deque<diag::DecodedFrame> m_rows;
    std::deque<diag::TappedFrame> m_tapped;   // beside m_rows, row for row
};

// Shows the rows of one address and of one kind of verdict.
class TrafficFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setAddress(int address);   // -1: every address
    void setVerdicts(int verdicts); // a bit per diag::Verdict; -1: all
    // True when a filter is set, so some rows may be hidden.
    bool active() const { return m_address >= 0 || m_verdicts != -1; }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;

private:
    int m_address = -1;
    int m_verdicts = -1;
};

// The live list of frames on the line, from the driver's ring of tapped
// frames: decoded with the protocol's tables, hex on demand, pause, filters by
// address and verdict, and save to a text file. Memory is bounded by the ring
// and by TrafficModel::kMaxRows; frames the ring overwrote before they were
// read are counted, not lost silently.
class TrafficMonitor : public QWidget {
    Q_OBJECT

public:
    TrafficMonitor(diag::Diagnostics *diagnostics, Interaction &ui, QWidget *parent = nullptr);

    // Reads what the ring has gathered since the last time.
    void poll();
    // Whether the driver behind the view keeps its frames (some keep counters only).
    bool tapsFrames() const;
    void setPaused(bool paused);
    bool isPaused() const;
    void setShowHex(bool hex);
    void setAddressFilter(int address);
    void setVerdictFilter(int verdicts);

    // The settings kept between runs: "address" (-1 for all), "verdicts" (a
    // bit per verdict, -1 for all), "hex" and "paused". restoreViewState()
    // takes those it is given and returns the keys whose values it cannot use.
    QVariantMap viewState() const;
    QStringList restoreViewState(const QVariantMap &state);

    enum class Rows { All, Shown };
    // The rows (those the filters show, or all), one line each as zltctl monitor prints them.
    QStringList lines(Rows rows = Rows::Shown) const;
    // Writes a header line and the rows; `written` is how many rows went.
    bool saveTo(const QString &path, Rows rows, int &written, QString &error) const;
    // Writes the rows as a pcapng capture (docs/capture.md): each frame's bytes
    // as they were on the line, its direction, verdict and time, the line.
    bool saveCaptureTo(const QString &path, Rows rows, int &written, QString &error) const;
    // True while the list keeps its newest row in view: until the user scrolls
    // up, and again once they scroll back to the end.
    bool isFollowing() const { return m_follow; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *viewNote() const { return m_viewNote; }

    uint64_t missed() const { return m_missed; }
    TrafficModel *model() const { return m_model; }
    TrafficFilter *filter() const { return m_filter; }

signals:
    // A value of viewState() changed.
    void viewStateChanged();

private:
    enum class Format { Text, Pcapng };
    // Save: asks, when a filter is set, whether all frames or the rows shown go
    // (a box that leaves polling running), then for the file.
    void save(Format format);
    void saveRows(Rows rows, Format format);
    void writeRows(const QString &path, Rows rows, Format format);
    // The model's rows for `rows`, in order.
    std::vector<int> rowsOf(Rows rows) const;
    void filterChanged();
    // Shows, above the list, that it is paused or filtered; hidden when neither.
    void updateViewNote();

    diag::Diagnostics *m_diagnostics;
    Interaction &m_ui;
    diag::FrameDecoder m_decoder;
    uint64_t m_cursor = 0;
    uint64_t m_missed = 0;
    TrafficModel *m_model = nullptr;
    TrafficFilter *m_filter = nullptr;
    QTableView *m_table = nullptr;
    QCheckBox *m_pause = nullptr;
    QCheckBox *m_hex = nullptr;
    QComboBox *m_address = nullptr;
    QComboBox *m_verdict = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_viewNote = nullptr;
    QTimer *m_timer = nullptr;
    bool m_follow = true;
};

} // namespace zlt
