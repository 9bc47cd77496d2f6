#pragma once

#include "model/DeviceTable.h"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace zlt {

// The bus panel on the frame's left: one slot per bus address, each showing the
// device at that address, and the Reinitialize button. A device label can be
// dragged onto another slot; the panel turns the toolkit's drag events into the
// signals below and leaves what they mean to the frame.
class BusPanel : public QWidget {
    Q_OBJECT

public:
    // The kind of data a dragged device label carries: its address as text.
    static const QString kMimeType;

    explicit BusPanel(QWidget *parent = nullptr);

    QLabel *lblDevice(int address) const { return m_lblDevice[size_t(address)]; }
    QWidget *picDevice(int address) const { return m_picDevice[size_t(address)]; }
    QLabel *lblGeneric(int index) const;
    QPushButton *cmdReinitialize() const { return m_cmdReinitialize; }
    QWidget *tabMain() const { return m_tabMain; }

    // Each device label spans its box plus 10 twips, from the box's left edge.
    void fitDeviceLabels();
    // Makes every slot's label hidden, black and not bold.
    void clearSlots();
    void setTabHeightTwips(double twips);
    // Slot box colours: blue while a drag hovers over it, button face otherwise.
    void setSlotHighlighted(int address, bool highlighted);
    bool isSlotHighlighted(int address) const;

signals:
    // A drag hovers over the box of an empty slot.
    void slotDragOver(int address);
    // A device label from address `source` was dropped on the box of `address`,
    // on the tab control or one of its text labels, on the Reinitialize button,
    // or on the shown device label of `address`.
    void droppedOnSlot(int source, int address);
    void droppedOnTab(int source);
    void droppedOnReinitialize(int source);
    void droppedOnDeviceLabel(int source, int address);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startDrag(int address);
    QPoint m_pressPos;
    int m_pressed = -1;
    QWidget *m_tabMain;
    QPushButton *m_cmdReinitialize;
    std::array<QLabel *, kAddressCount> m_lblAddress{};
    QLabel *m_lblHeading;
    std::array<QWidget *, kAddressCount> m_picDevice{};
    std::array<QLabel *, kAddressCount> m_lblDevice{};
};

} // namespace zlt
