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

    m_table = new QTableWidget(int(rows.size()), int(kColumns.size()), this);
    m_table->setObjectName(QStringLiteral("tblReport"));
    m_table->setHorizontalHeaderLabels(kColumns);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < rows.size(); ++r) {
        const SettingsReportRow &row = rows[r];
        const QString cells[] = {row.device, row.item, row.inFile, row.before, row.result};
        for (int c = 0; c < int(kColumns.size()); ++c) {
            auto *cell = new QTableWidgetItem(cells[c]);
            if (row.failed && c == int(kColumns.size()) - 1)
                cell->setForeground(QColor(0xC0, 0x00, 0x00));
            m_table->setItem(r, c, cell);
        }
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    layout->addWidget(buttons);

    // Wide enough for the columns as filled, within reason.
    int width = 40;
    for (int c = 0; c < m_table->columnCount(); ++c)
        width += m_table->columnWidth(c);
    resize(std::clamp(width, 480, 900), std::clamp(140 + 26 * int(rows.size()), 240, 560));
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
