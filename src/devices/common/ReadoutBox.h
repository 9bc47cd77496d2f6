#pragma once

#include <QFrame>

class QLabel;

namespace zlt {

// A read-out: a sunken box (`pic...`) holding one centred label (`lbl...`).
class ReadoutBox : public QFrame {
    Q_OBJECT

public:
    ReadoutBox(const QString &boxName, const QString &labelName, const QString &caption, QWidget *parent);
    QLabel *label() const { return m_label; }
    QString text() const;
    void setText(const QString &text);
    void setTextColor(const QColor &color);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_label;
};

} // namespace zlt
