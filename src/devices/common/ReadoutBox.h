#pragma once

#include <QFrame>

class QLabel;

namespace zlt {

// A read-out: a sunken box (`pic...`) holding one centred label (`lbl...`)
// whose font fits its text to the box.
class ReadoutBox : public QFrame {
    Q_OBJECT

public:
    ReadoutBox(const QString &boxName, const QString &labelName, const QString &caption, QWidget *parent);
    QLabel *label() const { return m_label; }
    QString text() const;
    void setText(const QString &text);
    void setTextColor(const QColor &color);
    // Sizes the label's font to its text and the box, and places it.
    void fitLabel();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_label;
};

} // namespace zlt
