/*
 * Shows the bus frames that the diagnostics tap records, live, in a filterable table, and saves
 * them as text or as a pcapng capture. A 100 ms timer drives poll(), which reads the frames
 * written since a cursor, decodes each one and appends both the decoded and the raw tapped frame
 * to TrafficModel, which keeps the two in parallel vectors under a row cap. TrafficFilter sits
 * between the model and the table and hides rows by address and by a verdict bit mask. The pause,
 * hex and filter controls make up a view state that can be read and restored and is announced
 * through viewStateChanged. Saving first asks which rows to save when a filter is on, then asks
 * for a file name without blocking, so polling goes on while both dialogs are open.
 */
#include "TrafficMonitor.h"

#include "ElidedLabel.h"
#include "util/TextFile.h"

#include "bus/Interaction.h"
#include "bus/capture/Capture.h"
#include "bus/capture/TapAdapter.h"
#include "bus/diag/Diagnostics.h"
#include "bus/protocol/Frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <algorithm>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace zlt {

namespace {
// poll() compares the status text with this exact string, both to avoid setting it again and to
// clear it once a tapping driver returns.
const QString kNoTaps = QStringLiteral("This driver taps no frames.");

// Wide enough for every command and status name, also behind the longest
// "<verdict>, unverified: " a damaged frame's name starts with.
int nameColumnWidth(const QFontMetrics &metrics)
{
    // Measured across all 256 codes, so the column fits any command or status name, with padding
    // of two 'M' widths added at the end.
    int longestName = 0, longestVerdict = 0;
    for (int code = 0; code <= 0xFF; ++code)
        for (const std::string &name : {diag::commandName(uint8_t(code)), diag::replyStatusName(uint8_t(code))})
            longestName = std::max(longestName, metrics.horizontalAdvance(QString::fromStdString(name)));
    using diag::Verdict;
    // NoAnswer and Good are not in this list, so only these five verdicts are measured for the
    // "<verdict>, unverified: " prefix.
    for (Verdict v : {Verdict::CrcError, Verdict::Framing, Verdict::Stale, Verdict::WrongAddress, Verdict::Noise})
        longestVerdict = std::max(
            longestVerdict, metrics.horizontalAdvance(QString::fromStdString(diag::verdictName(v) + ", unverified: ")));
    return longestVerdict + longestName + 2 * metrics.horizontalAdvance(u'M');
}
} // namespace

using diag::DecodedFrame;
using diag::Verdict;

TrafficModel::TrafficModel(int64_t startWallMs, QObject *parent) : QAbstractTableModel(parent), m_startWallMs(startWallMs)
{
}

// Appends one batch of decoded frames and their tapped originals, dropping the oldest rows so the
// model never holds more than kMaxRows.
void TrafficModel::append(std::vector<DecodedFrame> frames, std::vector<diag::TappedFrame> tapped)
{
    // An empty batch changes nothing and sends no insert signals.
    if (frames.empty())
        return;
    // The raw frames must stay index for index with the decoded ones, since tapped(row) and
    // frame(row) are read with the same row; a shorter list is padded with default frames and a
    // longer one cut.
    tapped.resize(frames.size());
    // A batch bigger than the cap keeps only its newest kMaxRows frames, so the insert below never
    // goes past the cap alone.
    if (frames.size() > kMaxRows) {
        frames.erase(frames.begin(), frames.end() - qsizetype(kMaxRows));
        tapped.erase(tapped.begin(), tapped.end() - qsizetype(kMaxRows));
    }
    // How many old rows must go so that old and new together fit; were the cap 1000, 990 rows held
    // and 30 arriving give an overflow of 20, and the new rows then land at rows 970 to 999.
    const size_t overflow = m_rows.size() + frames.size() > kMaxRows ? m_rows.size() + frames.size() - kMaxRows : 0;
    if (overflow > 0) {
        // Removal is announced before the insert so the filter proxy and the view drop the first
        // rows before they learn of the new ones.
        beginRemoveRows({}, 0, int(overflow) - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + qsizetype(overflow));
        m_tapped.erase(m_tapped.begin(), m_tapped.begin() + qsizetype(overflow));
        endRemoveRows();
    }
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + frames.size()) - 1);
    for (DecodedFrame &f : frames)
        m_rows.push_back(std::move(f));
    m_tapped.insert(m_tapped.end(), tapped.begin(), tapped.end());
    endInsertRows();
}

// Empties both vectors in one reset; the Clear button calls this and leaves the driver's counters
// and the monitor's read cursor as they are.
void TrafficModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_tapped.clear();
    endResetModel();
}

int TrafficModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficModel::data(const QModelIndex &index, int role) const
{
    // A row past the end, such as one asked for during a change, gets an empty value.
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const DecodedFrame &f = m_rows[size_t(index.row())];
    // Every frame whose verdict is not Good is drawn in dark red in every column.
    if (role == Qt::ForegroundRole)
        return f.verdict == Verdict::Good ? QVariant() : QVariant(QColor(0xC0, 0x00, 0x00));
    // What a column cannot show whole is told in its tooltip.
    if (role == Qt::ToolTipRole && (index.column() == Name || index.column() == Values))
        return data(index, Qt::DisplayRole);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    // Time is shown relative to the wall clock at which the monitor started, as passed to the
    // constructor.
    case Time: return QString::fromStdString(diag::FrameDecoder::timeText(m_startWallMs, f.timeUs));
    case Direction: return f.direction == diag::Direction::Sent ? QStringLiteral("->") : QStringLiteral("<-");
    // A negative address or sequence means the frame carries none, as with noise, and is shown as
    // "-".
    case Address: return f.address >= 0 ? QVariant(f.address) : QVariant(QStringLiteral("-"));
    case Sequence: return f.sequence >= 0 ? QVariant(f.sequence) : QVariant(QStringLiteral("-"));
    case Name: return QString::fromStdString(f.name);
    case Values: return QString::fromStdString(f.values);
    case Verdict: return QString::fromStdString(diag::verdictName(f.verdict));
    case Hex: return QString::fromStdString(f.hex);
    default: return {};
    }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The tooltip list must stay in the order of the column enum, since it is indexed by section.
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole) {
        static const QStringList kTips{
            QStringLiteral("When the frame was sent or received (local time, microseconds)"),
            QStringLiteral("Direction: -> a request this program sent, <- a reply it received"),
            QStringLiteral("The device address in the frame (0 to 14; 15 is a broadcast to all)"),
            QStringLiteral("Sequence number (0 to 15): pairs a reply with the request it answers"),
            QStringLiteral("A request's command; a reply's status and the command it answers"),
            QStringLiteral("The values the frame carries; \"unverified\" where the frame failed its check"),
            QStringLiteral("What the driver made of the frame: good, CRC error, framing error, stale, wrong address "
                           "or noise skipped"),
            QStringLiteral("Every byte of the frame in hexadecimal")};
        // A section with no entry gets an empty string rather than going out of range.
        return section < kTips.size() ? kTips[section] : QString();
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList kHeaders{QStringLiteral("Time"),    QStringLiteral("Dir"),    QStringLiteral("Address"),
                                      QStringLiteral("Seq"),     QStringLiteral("Command / status"),
                                      QStringLiteral("Values"),  QStringLiteral("Verdict"), QStringLiteral("Hex")};
    return section < kHeaders.size() ? kHeaders[section] : QString();
}

// A negative address lets every address through; invalidateFilter makes the proxy run
// filterAcceptsRow again on every row.
void TrafficFilter::setAddress(int address)
{
    m_address = address;
    invalidateFilter();
}

void TrafficFilter::setVerdicts(int verdicts)
{
    m_verdicts = verdicts;
    invalidateFilter();
}

// Reads the frame straight from the source model, so the source must be a TrafficModel.
bool TrafficFilter::filterAcceptsRow(int row, const QModelIndex &) const
{
    const auto *model = static_cast<const TrafficModel *>(sourceModel());
    const DecodedFrame &f = model->frame(row);
    if (m_address >= 0 && f.address != m_address)
        return false;
    // A mask of -1 lets every verdict through; otherwise the frame passes when its verdict's bit,
    // 1 << int(verdict), is set, so "Errors only", all bits but Good's, passes every verdict but
    // Good.
    return m_verdicts == -1 || (m_verdicts & (1 << int(f.verdict)));
}

TrafficMonitor::TrafficMonitor(diag::Diagnostics *diagnostics, Interaction &ui, QWidget *parent)
    : QWidget(parent), m_diagnostics(diagnostics), m_ui(ui)
{
    setWindowTitle(QStringLiteral("Traffic Monitor"));
    setObjectName(QStringLiteral("TrafficMonitor"));
    // Without diagnostics the time base is 0 and the monitor never reads frames, since
    // tapsFrames() is then false.
    m_model = new TrafficModel(diagnostics ? diagnostics->monitor().startWallMs() : 0, this);
    m_filter = new TrafficFilter(this);
    m_filter->setSourceModel(m_model);
    m_table = new QTableView;
    m_table->setModel(m_filter);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(TrafficModel::Time, 120);
    m_table->setColumnWidth(TrafficModel::Direction, 34);
    m_table->setColumnWidth(TrafficModel::Address, 60);
    m_table->setColumnWidth(TrafficModel::Sequence, 40);
    // Sized by the widest text nameColumnWidth found, while Values is left narrow and shown elided
    // in the middle with its full text in the tooltip.
    m_table->setColumnWidth(TrafficModel::Name, nameColumnWidth(m_table->fontMetrics()));
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setColumnWidth(TrafficModel::Values, 140);
    // The hex column starts hidden; setShowHex is what shows it.
    m_table->setColumnHidden(TrafficModel::Hex, true);

    m_pause = new QCheckBox(QStringLiteral("Pause"));
    m_pause->setToolTip(QStringLiteral("Stop adding new frames to the list (frames that come meanwhile are not shown)"));
    // setPaused here finds the box already in the wanted state and does nothing; the note and the
    // signal are what the toggle needs.
    connect(m_pause, &QCheckBox::toggled, this, [this](bool on) {
        setPaused(on);
        updateViewNote();
        emit viewStateChanged();
    });
    m_hex = new QCheckBox(QStringLiteral("Hex"));
    m_hex->setToolTip(QStringLiteral("Show every byte of each frame in hexadecimal"));
    connect(m_hex, &QCheckBox::toggled, this, [this](bool on) {
        setShowHex(on);
        emit viewStateChanged();
    });
    m_address = new QComboBox;
    m_address->setToolTip(QStringLiteral("Show only the frames to and from one address"));
    m_address->addItem(QStringLiteral("All addresses"), -1);
    // Item a + 1 holds address a, after "All addresses" at item 0; setAddressFilter relies on this
    // order.
    for (int a = 0; a <= protocol::kBroadcastAddress; ++a) {
        m_address->addItem(a == protocol::kBroadcastAddress ? QStringLiteral("%1 (broadcast)").arg(a) : QString::number(a),
                           a);
    }
    // activated fires only on the user's choice, not on setCurrentIndex, so code that sets the box
    // calls the filter itself.
    connect(m_address, &QComboBox::activated, this, [this](int i) {
        m_filter->setAddress(m_address->itemData(i).toInt());
        filterChanged();
    });
    m_verdict = new QComboBox;
    m_verdict->setToolTip(QStringLiteral("Show only the frames with one verdict, or every damaged or dropped one"));
    m_verdict->addItem(QStringLiteral("All verdicts"), -1);
    // Each item carries a verdict bit mask: all bits but Good's for "Errors only", and one bit for
    // each single verdict.
    m_verdict->addItem(QStringLiteral("Errors only"), ~(1 << int(Verdict::Good)));
    for (Verdict v : {Verdict::Good, Verdict::CrcError, Verdict::Framing, Verdict::Stale, Verdict::WrongAddress,
                      Verdict::Noise, Verdict::NoAnswer})
        m_verdict->addItem(QString::fromStdString(diag::verdictName(v)), 1 << int(v));
    connect(m_verdict, &QComboBox::activated, this, [this](int i) {
        m_filter->setVerdicts(m_verdict->itemData(i).toInt());
        filterChanged();
    });
    auto *saveButton = new QPushButton(QStringLiteral("Save..."));
    saveButton->setObjectName(QStringLiteral("save"));
    saveButton->setToolTip(QStringLiteral("Write the frames to a text file, one line each, after a header line"));
    connect(saveButton, &QPushButton::clicked, this, [this] { save(Format::Text); });
    auto *capture = new QPushButton(QStringLiteral("Save as pcapng..."));
    capture->setObjectName(QStringLiteral("savePcapng"));
    capture->setToolTip(QStringLiteral("Write the frames as a pcapng capture, which Wireshark reads with the ZLT "
                                       "dissector: each frame's bytes as they were on the line"));
    connect(capture, &QPushButton::clicked, this, [this] { save(Format::Pcapng); });
    auto *clear = new QPushButton(QStringLiteral("Clear"));
    clear->setToolTip(QStringLiteral("Empty the list (the driver's counters stay)"));
    // Clear goes straight to the model, so the filter and the pause stay as they were.
    connect(clear, &QPushButton::clicked, m_model, &TrafficModel::clear);
    // A long message loses its middle rather than squeezing the controls beside it.
    m_status = new ElidedLabel;
    m_status->setToolTip(QStringLiteral("Frames the list could not take, or the file last saved"));

    // Following the newest frame stops only when the user scrolls up, and
    // starts again when they scroll back to the end.
    QScrollBar *scroll = m_table->verticalScrollBar();
    // Following is on only while the scroll bar sits at its maximum; any scroll action or drag
    // sets it again.
    connect(scroll, &QScrollBar::actionTriggered, this,
            [this, scroll] { m_follow = scroll->sliderPosition() >= scroll->maximum(); });
    connect(scroll, &QScrollBar::sliderMoved, this, [this, scroll](int value) { m_follow = value >= scroll->maximum(); });

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_pause);
    bar->addWidget(m_hex);
    bar->addWidget(m_address);
    bar->addWidget(m_verdict);
    bar->addWidget(saveButton);
    bar->addWidget(capture);
    bar->addWidget(clear);
    bar->addStretch(1);
    // Why the list may look empty or still: paused, or filtered (both kept between runs).
    m_viewNote = new QLabel;
    m_viewNote->setObjectName(QStringLiteral("viewNote"));
    m_viewNote->setFrameStyle(QFrame::StyledPanel);
    m_viewNote->setWordWrap(true);
    m_viewNote->hide();
    auto *rows = new QVBoxLayout(this);
    rows->addLayout(bar);
    rows->addWidget(m_viewNote);
    rows->addWidget(m_table, 1);
    rows->addWidget(m_status);  // a line of its own, as wide as the window

    if (diagnostics)
        m_cursor = diagnostics->monitor().frames().written();
    if (!tapsFrames())
        m_status->setText(kNoTaps);
    m_timer = new QTimer(this);
    // Every 100 ms the ring is read and the new frames are appended in one batch.
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &TrafficMonitor::poll);
    m_timer->start();
    resize(860, 400);
}

bool TrafficMonitor::tapsFrames() const
{
    // False with no diagnostics, or when the link reports a driver that does not tap frames.
    return m_diagnostics && m_diagnostics->linkInfo().tapsFrames;
}

void TrafficMonitor::poll()
{
    // Returns before reading, so m_cursor does not move while the box is ticked.
    if (m_pause->isChecked())
        return;
    if (!tapsFrames()) {  // a driver with counters only, or a bus switched to one
        if (m_status->text() != kNoTaps)
            m_status->setText(kNoTaps);
        return;
    }
    if (m_status->text() == kNoTaps)
        m_status->clear();
    std::vector<diag::TappedFrame> frames;
    // readSince advances m_cursor and returns a count that is added to m_missed, so the status
    // below shows the total over the window's life.
    m_missed += m_diagnostics->monitor().frames().readSince(m_cursor, frames, diag::FrameRing::Rows::WithUnanswered);
    if (frames.empty())
        return;
    std::vector<DecodedFrame> decoded;
    decoded.reserve(frames.size());
    for (const diag::TappedFrame &f : frames)
        decoded.push_back(m_decoder.decode(f));
    // Both lists are moved in, in the same order, which keeps each decoded frame beside its raw
    // bytes.
    m_model->append(std::move(decoded), std::move(frames));
    if (m_follow)
        m_table->scrollToBottom();
    if (m_missed > 0)
        m_status->setText(QStringLiteral("%1 frames not shown (they came faster than the list could take them)")
                              .arg(m_missed));
}

// The guard stops a repeated toggle; when the state differs, setChecked fires toggled, whose
// handler refreshes the note and emits viewStateChanged.
void TrafficMonitor::setPaused(bool paused)
{
    if (m_pause->isChecked() != paused)
        m_pause->setChecked(paused);
}

bool TrafficMonitor::isPaused() const
{
    return m_pause->isChecked();
}

// When the box changes, its toggled handler calls this again, which then only sets the column.
void TrafficMonitor::setShowHex(bool hex)
{
    if (m_hex->isChecked() != hex)
        m_hex->setChecked(hex);
    m_table->setColumnHidden(TrafficModel::Hex, !hex);
}

void TrafficMonitor::setAddressFilter(int address)
{
    // Index address + 1 follows the combo's order, so -1 selects "All addresses"; restoreViewState
    // checks the value is offered before calling this.
    m_address->setCurrentIndex(address + 1);
    m_filter->setAddress(address);
    filterChanged();
}

void TrafficMonitor::setVerdictFilter(int verdicts)
{
    // A mask the combo does not offer leaves its current item unchanged, yet the filter still
    // takes the mask.
    if (const int index = m_verdict->findData(verdicts); index >= 0)
        m_verdict->setCurrentIndex(index);
    m_filter->setVerdicts(verdicts);
    filterChanged();
}

QVariantMap TrafficMonitor::viewState() const
{
    // The combos' data values, not their indexes, are stored, so a saved state reads the same as
    // setAddressFilter and setVerdictFilter take.
    return {{QStringLiteral("address"), m_address->currentData().toInt()},
            {QStringLiteral("verdicts"), m_verdict->currentData().toInt()},
            {QStringLiteral("hex"), m_hex->isChecked()},
            {QStringLiteral("paused"), isPaused()}};
}

// Applies each key present and returns the filter keys whose value no combo item offers; those are
// skipped, while hex and paused are taken as they are.
QStringList TrafficMonitor::restoreViewState(const QVariantMap &state)
{
    QStringList refused;
    // Matches by item data, so an address of 3 passes and one of 99 is refused.
    auto offered = [&](const QString &key, const QComboBox *box) {
        const QVariant value = state.value(key);
        if (box->findData(value.toInt()) >= 0)
            return true;
        refused << key;
        return false;
    };
    if (state.contains(QStringLiteral("address")) && offered(QStringLiteral("address"), m_address))
        setAddressFilter(state.value(QStringLiteral("address")).toInt());
    if (state.contains(QStringLiteral("verdicts")) && offered(QStringLiteral("verdicts"), m_verdict))
        setVerdictFilter(state.value(QStringLiteral("verdicts")).toInt());
    if (state.contains(QStringLiteral("hex")))
        setShowHex(state.value(QStringLiteral("hex")).toBool());
    if (state.contains(QStringLiteral("paused")))
        setPaused(state.value(QStringLiteral("paused")).toBool());
    return refused;
}

void TrafficMonitor::updateViewNote()
{
    QStringList parts;
    if (isPaused())
        parts << QStringLiteral("Paused: new frames are not added to the list.");
    // Example: with address 3 and "Errors only" chosen the note reads "Filtered (address 3, Errors
    // only): the other frames are hidden."
    if (m_filter->active()) {
        QStringList filters;
        if (m_address->currentIndex() > 0)
            filters << QStringLiteral("address ") + m_address->currentText();
        if (m_verdict->currentIndex() > 0)
            filters << m_verdict->currentText();
        parts << QStringLiteral("Filtered (%1): the other frames are hidden.").arg(filters.join(QStringLiteral(", ")));
    }
    m_viewNote->setText(parts.join(u' '));
    // With neither pause nor filter the note hides, so it takes no room.
    m_viewNote->setVisible(!parts.isEmpty());
}

void TrafficMonitor::filterChanged()
{
    updateViewNote();
    emit viewStateChanged();
    // The rows around the old position are gone: the list goes on following.
    if (m_follow && !isPaused())
        m_table->scrollToBottom();
}

// Source-model row numbers, oldest first: every row for Rows::All, or the rows the filter passes,
// each mapped from the proxy to the source.
std::vector<int> TrafficMonitor::rowsOf(Rows rows) const
{
    std::vector<int> out;
    const int count = rows == Rows::All ? m_model->rowCount() : m_filter->rowCount();
    for (int r = 0; r < count; ++r)
        out.push_back(rows == Rows::All ? r : m_filter->mapToSource(m_filter->index(r, 0)).row());
    return out;
}

QStringList TrafficMonitor::lines(Rows rows) const
{
    QStringList out;
    // The same time base the table uses, so saved times match the ones shown.
    const int64_t start = m_diagnostics ? m_diagnostics->monitor().startWallMs() : 0;
    for (const int row : rowsOf(rows))
        out << QString::fromStdString(diag::FrameDecoder::line(m_model->frame(row), start, m_hex->isChecked()));
    return out;
}

bool TrafficMonitor::saveCaptureTo(const QString &path, Rows rows, int &written, QString &error) const
{
    QFile file(path);
    // Truncate replaces any file already at the path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    capture::FileSink sink(file.handle());
    const QString version = QCoreApplication::applicationVersion();
    // trimmed() drops the trailing space when the application has no version string.
    capture::CaptureWriter writer(sink, QStringLiteral("ZLT Explorer %1").arg(version).trimmed().toStdString());
    const diag::LinkInfo link = m_diagnostics ? m_diagnostics->linkInfo() : diag::LinkInfo{};
    const int64_t start = m_diagnostics ? m_diagnostics->monitor().startWallMs() : 0;
    std::string failed;
    // The capture header records the port and baud rate; with no diagnostics a default LinkInfo is
    // used.
    bool ok = writer.begin(capture::Line{link.port, link.baudRate}, failed);
    // Writes the raw tapped bytes, not the decoded text, and stops at the first write that fails.
    for (const int row : rowsOf(rows)) {
        if (!ok)
            break;
        ok = writer.write(capture::fromTapped(m_model->tapped(row), start), failed);
    }
    if (!ok) {
        // The error tells how many frames did reach the file, each written whole.
        error = QStringLiteral("Cannot write %1: %2 (%3 frames in it, each whole)")
                    .arg(QDir::toNativeSeparators(path), QString::fromStdString(failed))
                    .arg(writer.written());
        return false;
    }
    written = int(writer.written());
    return true;
}

bool TrafficMonitor::saveTo(const QString &path, Rows rows, int &written, QString &error) const
{
    const QStringList body = lines(rows);
    // Says "all frames" whenever no filter is on, even for Rows::Shown, since the two are then the
    // same rows.
    const QString which = rows == Rows::All || !m_filter->active()
                              ? QStringLiteral("all frames")
                              : QStringLiteral("the rows shown (%1, %2)").arg(m_address->currentText(), m_verdict->currentText());
    // The header's %4 adds the hex column to the list of columns only when the lines carry hex.
    QString text = QStringLiteral("# ZLT traffic, %1: %2 rows, saved %3; columns: time, direction, address, "
                                  "sequence, command or status, [values], verdict%4\n")
                       .arg(which)
                       .arg(body.size())
                       .arg(QDateTime::currentDateTime().toString(Qt::ISODate), m_hex->isChecked() ? QStringLiteral(", | hex") : QString());
    for (const QString &line : body)
        text += line + QLatin1Char('\n');
    if (!writeTextFile(path, text, error))
        return false;
    // Counts the body lines, not the header.
    written = int(body.size());
    return true;
}

void TrafficMonitor::save(Format format)
{
    // With no filter, all rows are the rows shown, so nothing is asked.
    if (!m_filter->active()) {
        saveRows(Rows::All, format);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, windowTitle(),
                                QStringLiteral("Save all %1 frames, or only the %2 rows the filter shows?")
                                    .arg(m_model->rowCount())
                                    .arg(m_filter->rowCount()),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("saveWhich"));
    QPushButton *all = box->addButton(QStringLiteral("&All Frames"), QMessageBox::AcceptRole);
    QPushButton *shown = box->addButton(QStringLiteral("&Rows Shown"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    // "Rows Shown" is the default, and Cancel saves nothing since its button matches neither check
    // below.
    box->setDefaultButton(shown);
    // The box deletes itself once closed, so no one else frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, all, shown, format](QAbstractButton *button) {
        if (button == all || button == shown)
            saveRows(button == all ? Rows::All : Rows::Shown, format);
    });
    box->open();  // window-modal: the polling loop goes on meanwhile
}

// The file dialog does not wait, so the polling loop and the list go on while it is open.
void TrafficMonitor::saveRows(Rows rows, Format format)
{
    // The callback may run after this window is gone; the QPointer is then null and the write is
    // skipped.
    QPointer<TrafficMonitor> self(this);
    const bool text = format == Format::Text;
    m_ui.saveFileNameLater(text ? QStringLiteral("Save Traffic") : QStringLiteral("Save Traffic as pcapng"),
                           text ? QStringLiteral("traffic.txt") : QStringLiteral("traffic.pcapng"),
                           text ? QStringLiteral("txt") : QStringLiteral("pcapng"),
                           {text ? QStringLiteral("Text files (*.txt)") : QStringLiteral("pcapng captures (*.pcapng)")},
                           [self, rows, format](const QString &path) {
                               // An empty path means the dialog was cancelled.
                               if (self && !path.isEmpty())
                                   self->writeRows(path, rows, format);
                           });
}

void TrafficMonitor::writeRows(const QString &path, Rows rows, Format format)
{
    QString error;
    int written = 0;
    const bool text = format == Format::Text;
    // Text goes through saveTo and pcapng through saveCaptureTo; both fill written and error the
    // same way.
    if (!(text ? saveTo(path, rows, written, error) : saveCaptureTo(path, rows, written, error))) {
        // A failed save is reported in a message box and leaves the status line as it was.
        m_ui.message(error, windowTitle(), MsgIcon::Critical, MsgButtons::OK, MsgResult::OK);
        return;
    }
    const QString unit = text ? QStringLiteral("row") : QStringLiteral("frame");
    // Example: 12 shown rows saved as a capture give "Saved 12 frames (the rows shown) as pcapng
    // to <path>", and one row of text gives "Saved 1 row (all frames) to <path>".
    m_status->setText(QStringLiteral("Saved %1 %2 (%3) %4to %5")
                          .arg(written)
                          .arg(written == 1 ? unit : unit + u's',
                               rows == Rows::All || !m_filter->active() ? QStringLiteral("all frames")
                                                                        : QStringLiteral("the rows shown"),
                               text ? QString() : QStringLiteral("as pcapng "), path));
}

} // namespace zlt
