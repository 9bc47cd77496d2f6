#pragma once

#include <QWidget>

class QLabel;
class QTableWidget;
class QTimer;

namespace zlt {

namespace diag {
class Diagnostics;
}

// The counters of the driver's diagnostics: one row per address that saw
// traffic and a bus row, refreshed once a second from what the driver already
// counted (it reads no device), "Reset counters", and a copy as text.
class StatisticsView : public QWidget {
    Q_OBJECT

public:
    // `diagnostics` may be null: the view then says the driver keeps none.
    explicit StatisticsView(diag::Diagnostics *diagnostics, QWidget *parent = nullptr);

    void refresh();
    void resetCounters();
    // The table as tab-separated text, a header line first.
    QString text() const;
    void copyToClipboard() const;

    QTableWidget *table() const { return m_table; }

private:
    diag::Diagnostics *m_diagnostics;
    QLabel *m_link = nullptr;
    QTableWidget *m_table = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace zlt
