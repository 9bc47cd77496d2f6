/*
 * Builds a read-only report dialog: a wrapping, selectable summary label above a five-column table
 * with one row per SettingsReportRow, and a Close button. The constructor fills every cell,
 * colours the result cell of failed rows red, and sizes the columns to their text. It then sizes
 * the dialog itself from those column widths and the row heights. The dialog deletes itself on
 * close, so the pointer table() returns is only usable while it is open. summary() and rowTexts()
 * read back what the widgets show.
 */
#include "SettingsReport.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zlt {

namespace {

// The order here must match the cells array built for each row below, and the last column is the
// one coloured for a failed row.
const QStringList kColumns = {QStringLiteral("Device"), QStringLiteral("Item"),
                              QStringLiteral("Value in file"), QStringLiteral("Value before"),
                              QStringLiteral("Result")};

} // namespace

SettingsReport::SettingsReport(const QString &title, const QString &summary,
                               const QList<SettingsReportRow> &rows, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSettingsReport"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);

    auto *layout = new QVBoxLayout(this);
    m_summary = new QLabel(summary, this);
    m_summary->setObjectName(QStringLiteral("lblSummary"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_summary);

    // The row count comes from rows and the column count from kColumns, so every cell the loop
    // below sets already exists.
    m_table = new QTableWidget(int(rows.size()), int(kColumns.size()), this);
    m_table->setObjectName(QStringLiteral("tblReport"));
    m_table->setHorizontalHeaderLabels(kColumns);
    m_table->verticalHeader()->hide();
    // A line of text a row, so that a bus's settings fit in one view.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < rows.size(); ++r) {
        const SettingsReportRow &row = rows[r];
        const QString cells[] = {row.device, row.item, row.inFile, row.before, row.result};
        for (int c = 0; c < int(kColumns.size()); ++c) {
            auto *cell = new QTableWidgetItem(cells[c]);
            cell->setToolTip(cells[c]);  // a driver's text can be longer than the column
            // Only the last column is coloured, so with five columns the test is c == 4.
            if (row.failed && c == int(kColumns.size()) - 1)
                cell->setForeground(QColor(0xC0, 0x00, 0x00));
            m_table->setItem(r, c, cell);
        }
    }
    // Sizing to contents first gives the column widths the dialog's own size is computed from
    // below.
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so rejected closes the dialog, as Esc also does through QDialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    layout->addWidget(buttons);

    // Wide and tall enough for the table as filled, within reason: the
    // summary, the header, the rows and the Close button.
    int width = 40;
    for (int c = 0; c < m_table->columnCount(); ++c)
        width += m_table->columnWidth(c);
    const int rowsHeight = m_table->verticalHeader()->defaultSectionSize() * int(rows.size());
    const int height = m_summary->sizeHint().height() + m_table->horizontalHeader()->sizeHint().height() + rowsHeight
                       + buttons->sizeHint().height() + 60;
    // For example, five columns adding up to 1000 pixels give a width of 1040, which is cut to
    // 900, and a few short rows give a height under 240, which is raised to 240.
    resize(std::clamp(width, 480, 900), std::clamp(height, 240, 640));
}

QString SettingsReport::summary() const
{
    return m_summary->text();
}

QStringList SettingsReport::rowTexts() const
{
    QStringList lines;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m_table->columnCount(); ++c)
            cells << m_table->item(r, c)->text();
        lines << cells.join(QStringLiteral(" | "));
    }
    return lines;
}

} // namespace zlt
