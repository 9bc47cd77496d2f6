/*
 * Shows the counters the driver's diagnostics collected: a line describing the link above a table
 * with a row per active address and a last Bus row. A one-second timer calls refresh(), which
 * reads Diagnostics::monitor().statistics() and rewrites the cells in place. Cells come from
 * rowTexts in the order of kColumns, which text() also writes as its header line, so the two must
 * stay in step. Reset clears the monitor and refreshes at once; Copy puts text() on the clipboard.
 * With no diagnostics object the table stays empty and Reset is disabled.
 */
#include "StatisticsView.h"

#include "bus/diag/Diagnostics.h"
#include "bus/diag/StatsText.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace zlt {

namespace {

// Column headers; rowTexts fills cells in this same order, and the constructor's tooltips follow
// it by index.
const QStringList kColumns{QStringLiteral("Address"),     QStringLiteral("Transactions"), QStringLiteral("Successes"),
                           QStringLiteral("Timeouts"),    QStringLiteral("CRC errors"),   QStringLiteral("Wrong address"),
                           QStringLiteral("Stale"),       QStringLiteral("Retries"),      QStringLiteral("Failures"),
                           QStringLiteral("RTT min ms"),  QStringLiteral("RTT median ms"), QStringLiteral("RTT p99 ms"),
                           QStringLiteral("RTT max ms")};

QStringList rowTexts(const QString &who, const diag::Counters &c)
{
    // Round-trip times are kept in microseconds; diag::millisecondsText turns each into its text.
    auto ms = [](int64_t us) { return QString::fromStdString(diag::millisecondsText(us)); };
    return {who,
            QString::number(c.transactions),
            QString::number(c.successes),
            QString::number(c.timeouts),
            QString::number(c.crcErrors),
            QString::number(c.wrongAddress),
            QString::number(c.stale),
            QString::number(c.retries),
            QString::number(c.failures),
            ms(c.rtt.minUs),
            ms(c.rtt.medianUs),
            ms(c.rtt.p99Us),
            ms(c.rtt.maxUs)};
}

// Whole seconds only, and hours are not wrapped at a day: 90,061,000,000 µs is 90061 s, shown as
// 25:01:01.
QString durationText(int64_t us)
{
    const int64_t s = us / 1000000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

StatisticsView::StatisticsView(diag::Diagnostics *diagnostics, QWidget *parent)
    : QWidget(parent), m_diagnostics(diagnostics)
{
    setWindowTitle(QStringLiteral("Statistics"));
    setObjectName(QStringLiteral("StatisticsView"));
    m_link = new QLabel;
    m_table = new QTableWidget(0, int(kColumns.size()));
    m_table->setHorizontalHeaderLabels(kColumns);
    static const QStringList kTips{
        QStringLiteral("The device address, or Bus for the whole line"),
        QStringLiteral("Calls that put a request on the line"),
        QStringLiteral("Calls that ended with a good reply"),
        QStringLiteral("Attempts that heard no usable reply in time"),
        QStringLiteral("Replies that failed their CRC (cyclic redundancy check) or were cut short"),
        QStringLiteral("Replies dropped because another address sent them"),
        QStringLiteral("Replies dropped because they answered an earlier attempt"),
        QStringLiteral("Requests sent again after a failed attempt"),
        QStringLiteral("Calls that returned an error"),
        QStringLiteral("Shortest round trip (RTT: request sent to reply received), in milliseconds"),
        QStringLiteral("Middle round trip of the last 256 replies, in milliseconds"),
        QStringLiteral("99th percentile: 99 in 100 of the last 256 round trips were at most this long, in milliseconds"),
        QStringLiteral("Longest round trip, in milliseconds")};
    // Stops at the shorter list, so a column without a tip keeps a header without one.
    for (int c = 0; c < m_table->columnCount() && c < kTips.size(); ++c)
        m_table->horizontalHeaderItem(c)->setToolTip(kTips[c]);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_link->setToolTip(QStringLiteral("The line the counters are for: port, baud rate, the latency the driver "
                                      "allows for, and how long it has been open"));
    auto *reset = new QPushButton(QStringLiteral("Reset counters"));
    reset->setToolTip(QStringLiteral("Start every counter and round-trip figure from zero"));
    connect(reset, &QPushButton::clicked, this, &StatisticsView::resetCounters);
    auto *copy = new QPushButton(QStringLiteral("Copy"));
    copy->setToolTip(QStringLiteral("Copy the table to the clipboard as text"));
    connect(copy, &QPushButton::clicked, this, &StatisticsView::copyToClipboard);
    // Reset needs diagnostics to act on; Copy stays enabled and copies the link line and the
    // header.
    reset->setEnabled(diagnostics != nullptr);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_link, 1);
    buttons->addWidget(reset);
    buttons->addWidget(copy);
    auto *rows = new QVBoxLayout(this);
    rows->addLayout(buttons);
    rows->addWidget(m_table, 1);

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &StatisticsView::refresh);
    m_timer->start();
    // Filled once at once, so the view does not stand empty for the first second.
    refresh();
    resize(900, 320);
}

void StatisticsView::refresh()
{
    if (!m_diagnostics) {
        m_link->setText(QStringLiteral("This driver keeps no counters."));
        m_table->setRowCount(0);
        return;
    }
    const diag::LinkInfo link = m_diagnostics->linkInfo();
    QString text = QString::fromStdString(link.describe());
    // A latency timer of 0 or less adds nothing to the line.
    if (link.latencyTimerMs > 0)
        text += QStringLiteral(", latency timer %1 ms").arg(link.latencyTimerMs);
    text += link.open ? QStringLiteral(", open for %1").arg(durationText(link.sinceOpenUs))
                      : QStringLiteral(", closed");
    m_link->setText(text);

    const diag::Statistics s = m_diagnostics->monitor().statistics();
    QList<QStringList> rows;
    // The address is the index in s.address. An address gets a row only once it has transactions,
    // failures or line errors, so rows can appear between refreshes; the Bus row is always last.
    for (size_t a = 0; a < s.address.size(); ++a) {
        const diag::Counters &c = s.address[a];
        if (c.transactions > 0 || c.failures > 0 || c.lineErrors() > 0)
            rows << rowTexts(QString::number(a), c);
    }
    rows << rowTexts(QStringLiteral("Bus"), s.bus);
    // setRowCount drops surplus rows and adds empty ones; items are made only for cells that have
    // none, with the address column left-aligned and figures right-aligned, and later refreshes
    // only change their text.
    m_table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            QTableWidgetItem *item = m_table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(r, c, item);
            }
            item->setText(rows[r][c]);
        }
    }
}

void StatisticsView::resetCounters()
{
    if (m_diagnostics)
        m_diagnostics->monitor().reset();
    refresh();
}

// The link line, the column names, then one line per row, cells joined by tabs; a cell with no
// item gives an empty field.
QString StatisticsView::text() const
{
    QString out = m_link->text() + QLatin1Char('\n') + kColumns.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m_table->columnCount(); ++c)
            cells << (m_table->item(r, c) ? m_table->item(r, c)->text() : QString());
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

void StatisticsView::copyToClipboard() const
{
    QApplication::clipboard()->setText(text());
}

} // namespace zlt
