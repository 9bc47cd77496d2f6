#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QTableWidget;

namespace zlt {

// One line of a restore's report: what happened to one setting of one device.
struct SettingsReportRow {
    QString device; // "T7 #1240 at 3"
    QString item;   // "resolution", "port 2 count mode"
    QString inFile; // the value the file holds
    QString before; // the value the device had; empty when it could not be read
    QString result; // "set", "unchanged", "failed: ...", "not written", ...
    bool failed = false;
};

// The report a restore leaves for the user to read: one row per setting with
// the device, the item, the value in the file, the value before and what
// became of it. It does not wait: the polling loop goes on while it is up,
// and Close or Esc closes it.
class SettingsReport : public QDialog {
    Q_OBJECT

  public:
    // `summary` is the line above the table (the file and the counts).
    SettingsReport(const QString &title, const QString &summary, const QList<SettingsReportRow> &rows,
                   QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    QString summary() const;
    // The rows as shown, one line each, the columns separated by " | ".
    QStringList rowTexts() const;

  private:
    QLabel *m_summary = nullptr;
    QTableWidget *m_table = nullptr;
};

} // namespace zlt
