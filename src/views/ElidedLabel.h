#pragma once

#include <QLabel>

namespace zlt {

// A one-line label that takes no more room than its layout gives it: a text
// too long for its width is shown with its middle left out ("Saved 3 rows
// (all frames) to /home/…/traffic.txt"), and then its tooltip holds it whole.
// text() is always the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // What is drawn at the present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};

} // namespace zlt
