#pragma once

#include "bus/DeviceTable.h"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace zlt {

// The bus panel on the frame's left: one slot per bus address, each showing the
// device at that address, and the Reinitialize button.
class BusPanel : public QWidget {
    Q_OBJECT

public:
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

private:
    QWidget *m_tabMain;
    QPushButton *m_cmdReinitialize;
    std::array<QLabel *, kAddressCount> m_lblAddress{};
    QLabel *m_lblHeading;
    std::array<QWidget *, kAddressCount> m_picDevice{};
    std::array<QLabel *, kAddressCount> m_lblDevice{};
};

} // namespace zlt
