/*
 * Exercises the bus panel's drag-and-drop address moves and the device windows' address and
 * baud-rate commands, on a frame over a simulated bus. A drag is faked by sending a
 * QDragEnterEvent, and for a drop a QDropEvent after it, each carrying the source address under
 * BusPanel::kMimeType. The harness records bus calls, prompts and messages, so tests clear the
 * calls before acting and then compare calls, the line's address tables and the slot labels. Each
 * test calls Form_Load first, which fills the panel; window slot 0 holds the T7 #1234 at 3, slot 2
 * the VL3 #1236 at 13 and slot 3 the W6 at 10.
 */
#include "devices/t7/frmT7Main.h"
#include "shell/AddressDrag.h"
#include "support/LineTurns.h"
#include "support/FrameHarness.h"

#include <QStatusBar>

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

using namespace zlt;
using test::FrameHarness;

namespace {

// What a dragged device label carries.
std::unique_ptr<QMimeData> deviceDrag(int address)
{
    // The address travels as decimal text, 3 as "3", under the panel's own MIME type.
    auto mime = std::make_unique<QMimeData>();
    mime->setData(BusPanel::kMimeType, QByteArray::number(address));
    return mime;
}

// Sends only a drag-enter: enough to light the slot under it and set the remembered slot, without
// moving anything; sendEvent delivers the event before the function returns and frees the MIME
// data.
void hover(QWidget *target, int source)
{
    const auto mime = deviceDrag(source);
    QDragEnterEvent enter(QPoint(2, 2), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
}

// A drop, as the toolkit delivers it: the drag enters the target first.
void drop(QWidget *target, int source)
{
    // A fresh MIME object is made for the drop, because the one hover used was freed when hover
    // returned.
    hover(target, source);
    const auto mime = deviceDrag(source);
    QDropEvent event(QPointF(2, 2), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// Checks slots 0 to 14, the fifteen addresses the panel shows.
QList<int> blueSlots(FrameHarness &h)
{
    QList<int> blue;
    for (int a = 0; a < 15; ++a)
        if (h.frame->busPanel()->isSlotHighlighted(a))
            blue << a;
    return blue;
}

// A failed device's label is drawn with red text.
bool isRed(QLabel *label)
{
    return label->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

// A device window lives inside a QMdiSubWindow; closing that closes the window.
void closeWindow(DeviceWindow *w)
{
    qobject_cast<QMdiSubWindow *>(w->parentWidget())->close();
}

} // namespace

class TestBusPanel : public QObject {
    Q_OBJECT

private slots:
    void hoverHighlightsOneEmptySlot();
    void dropOnAFreeSlotMovesTheDevice();
    void dropOnOwnOrOccupiedSlotChangesNothing();
    void failedDeviceDoesNotMove();
    void closedWindowReopensThenMoves();
    void dropOnAddressNumberUsesTheHoveredSlot();
    void dropOnReinitializeOnlyClearsTheHighlight();
    void dropOnADeviceLabelReopensItsWindow();
    void demoModeRefusesEveryMove();
    void changeAddressCommand_data();
    void changeAddressCommand();
    void setBaudRateCommand_data();
    void setBaudRateCommand();
    void windowArrangements();
    void everySlotVisibleAtTheStartingSize();
};

void TestBusPanel::hoverHighlightsOneEmptySlot()
{
    FrameHarness h;
    h.frame->Form_Load();
    BusPanel *panel = h.frame->busPanel();
    hover(panel->picDevice(5), 3);
    // Hovering lights only the slot under the drag, in pure blue, and moving on unlights the
    // previous one.
    QCOMPARE(blueSlots(h), QList<int>{5});
    QCOMPARE(panel->picDevice(5)->palette().color(QPalette::Window), QColor(0, 0, 0xFF));
    hover(panel->picDevice(6), 3);
    QCOMPARE(blueSlots(h), QList<int>{6});
    // The drag remembers the last slot hovered; a drop on a non-slot widget uses it, as a later
    // test shows.
    QCOMPARE(h.frame->addressDrag()->HighlightedSlot, 6);
    // An occupied slot is covered by its device label: it does not light up.
    hover(panel->lblDevice(0), 3);
    QCOMPARE(blueSlots(h), QList<int>{6});
}

void TestBusPanel::dropOnAFreeSlotMovesTheDevice()
{
    FrameHarness h;
    h.frame->Form_Load();
    BusPanel *panel = h.frame->busPanel();
    DeviceWindow *t7 = h.windowSlots()[0];
    // Taken before the move, to check that the moved label keeps its font weight.
    const bool wasBold = panel->lblDevice(3)->font().bold();
    hover(panel->picDevice(7), 3);
    // Cleared after the hover, so the drop's calls come first.
    h.bus->clearCalls();
    drop(panel->picDevice(7), 3);

    // The recorded call names serial 1234 and the new address 7, with the result 0.
    QCOMPARE(h.calls().value(0), QStringLiteral("SetDeviceAddress(1234, 7) = 0"));
    QCOMPARE(t7->MyAddress, 7);
    QVERIFY(panel->lblDevice(3)->isHidden());
    QVERIFY(!panel->lblDevice(7)->isHidden());
    QCOMPARE(panel->lblDevice(7)->text(), QStringLiteral("T7 #1234"));
    // Both directions of the table follow the move: AddressLoaded and AddressSlot by address,
    // DeviceAddress by window slot.
    QVERIFY(!h.line().table.AddressLoaded[3]);
    QVERIFY(h.line().table.AddressLoaded[7]);
    QCOMPARE(h.line().table.DeviceAddress[0], 7);
    QCOMPARE(h.line().table.AddressSlot[7], 0);
    QCOMPARE(t7->windowTitle(), QStringLiteral("T7 #1234"));
    QCOMPARE(panel->lblDevice(7)->font().bold(), wasBold);
    QVERIFY(blueSlots(h).isEmpty());
    QVERIFY(h.ui.messages.isEmpty());
    // The window reads its device at the new address from now on.
    h.bus->clearCalls();
    // A posted User event and one frame turn must read the T7's position at 7 exactly once.
    QCoreApplication::postEvent(h.frame.get(), new QEvent(QEvent::User));
    test::runTurn(*h.frame);
    QCOMPARE(h.bus->callCount("T7GetPosition", 7), 1);
}

void TestBusPanel::dropOnOwnOrOccupiedSlotChangesNothing()
{
    FrameHarness h;
    h.frame->Form_Load();
    BusPanel *panel = h.frame->busPanel();
    h.bus->clearCalls();
    // A slot is hovered first so that a highlight is pending; none of the three drops moves
    // anything, and the highlight is gone afterwards.
    hover(panel->picDevice(9), 3);
    drop(panel->lblDevice(3), 3);   // its own slot: the label covers the box
    drop(panel->lblDevice(13), 3);  // another device
    drop(panel->picDevice(13), 3);  // the box under a shown label
    QVERIFY(h.calls().isEmpty());
    QCOMPARE(h.windowSlots()[0]->MyAddress, 3);
    QVERIFY(blueSlots(h).isEmpty());
}

void TestBusPanel::failedDeviceDoesNotMove()
{
    FrameHarness h;
    h.frame->Form_Load();
    // A failed device stays where it is: no bus call, and its label still at 3.
    h.windowSlots()[0]->DisableDevice();
    QVERIFY(isRed(h.label(3)));
    h.bus->clearCalls();
    drop(h.frame->busPanel()->picDevice(8), 3);
    QVERIFY(h.calls().isEmpty());
    QVERIFY(h.label(8)->isHidden());
    QVERIFY(!h.label(3)->isHidden());
}

void TestBusPanel::closedWindowReopensThenMoves()
{
    FrameHarness h;
    h.frame->Form_Load();
    closeWindow(h.windowSlots()[2]);  // the VL3 at 13
    // Closing the VL3's window lowers WindowCount from 4 to 3; the drop reopens it, back to 4, and
    // then moves it with a single address call.
    QCOMPARE(h.line().table.WindowCount, 3);
    drop(h.frame->busPanel()->picDevice(12), 13);
    QCOMPARE(h.line().table.WindowCount, 4);
    DeviceWindow *vl3 = h.windowSlots()[2];
    QVERIFY(vl3 && vl3->isLoaded());
    QCOMPARE(vl3->MyAddress, 12);
    QCOMPARE(h.label(12)->text(), QStringLiteral("VL3 #1236"));
    QVERIFY(h.label(13)->isHidden());
    QCOMPARE(h.bus->callCount("SetDeviceAddress"), 1);
}

void TestBusPanel::dropOnAddressNumberUsesTheHoveredSlot()
{
    FrameHarness h;
    h.frame->Form_Load();
    BusPanel *panel = h.frame->busPanel();
    hover(panel->picDevice(5), 10);
    drop(panel->lblGeneric(2), 10);  // the number "2", but the slot last hovered is 5
    // The W6, which was at 10, goes to the hovered slot 5, not to 2.
    QCOMPARE(h.windowSlots()[3]->MyAddress, 5);
    QVERIFY(h.label(2)->isHidden());
    QVERIFY(blueSlots(h).isEmpty());
    // The heading and the tab control itself do the same.
    hover(panel->picDevice(6), 5);
    drop(panel->lblGeneric(17), 5);
    QCOMPARE(h.windowSlots()[3]->MyAddress, 6);
}

void TestBusPanel::dropOnReinitializeOnlyClearsTheHighlight()
{
    FrameHarness h;
    h.frame->Form_Load();
    BusPanel *panel = h.frame->busPanel();
    hover(panel->picDevice(4), 3);
    h.bus->clearCalls();
    // A drop on the Reinitialize button only clears the highlight: no bus call, and no window
    // closed or reopened.
    drop(panel->cmdReinitialize(), 3);
    QVERIFY(blueSlots(h).isEmpty());
    QVERIFY(h.calls().isEmpty());
    QCOMPARE(h.frame->deviceWindows().size(), 4);
}

void TestBusPanel::dropOnADeviceLabelReopensItsWindow()
{
    FrameHarness h;
    h.frame->Form_Load();
    closeWindow(h.windowSlots()[3]);  // the W6 at 10
    QVERIFY(!h.line().table.AddressLoaded[10]);
    QVERIFY(!h.label(10)->isHidden());  // its label stays
    // Dropping a closed device's own label reopens its window at the same address, with no address
    // call.
    drop(h.label(10), 10);
    QVERIFY(h.line().table.AddressLoaded[10]);
    QCOMPARE(h.windowSlots()[3]->MyAddress, 10);
    QCOMPARE(h.bus->callCount("SetDeviceAddress"), 0);
    QCOMPARE(h.frame->deviceWindows().size(), 4);
}

void TestBusPanel::demoModeRefusesEveryMove()
{
    FrameHarness h;
    // Form_Load(true) starts in demo mode, where a drop gives one message and moves nothing.
    h.frame->Form_Load(true);
    drop(h.frame->busPanel()->picDevice(5), 3);
    QCOMPARE(h.ui.messageTexts(), QStringList{"Change Address is not available in demo mode"});
    QCOMPARE(h.windowSlots()[0]->MyAddress, 3);
    QVERIFY(h.label(5)->isHidden());
    QVERIFY(blueSlots(h).isEmpty());
}

void TestBusPanel::changeAddressCommand_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("message");  // empty: moved
    QTest::addColumn<int>("address");
    // The whole entry is read as a number: 15, -1 and 99999 fall outside 0..14, while the device's
    // own address and another device's both count as in use; "x" reads as 0, which is taken on
    // this bus.
    QTest::newRow("free address") << "7" << "" << 7;
    QTest::newRow("its own address") << "3" << "This address is already in use by another device!" << 3;
    QTest::newRow("another device's") << "13" << "This address is already in use by another device!" << 3;
    QTest::newRow("15") << "15" << "You entered an invalid address!" << 3;
    QTest::newRow("-1") << "-1" << "You entered an invalid address!" << 3;
    QTest::newRow("99999") << "99999" << "You entered an invalid address!" << 3;
    QTest::newRow("no leading number reads as 0") << "x" << "This address is already in use by another device!" << 3;
}

void TestBusPanel::changeAddressCommand()
{
    QFETCH(QString, entry);
    QFETCH(QString, message);
    QFETCH(int, address);
    FrameHarness h;
    h.frame->Form_Load();
    DeviceWindow *t7 = h.windowSlots()[0];
    // The answer is queued before the menu item fires; the prompt takes it and records its title,
    // text and default.
    h.ui.inputs.enqueue(entry);
    t7->mnuLocalZLTChangeAdd->trigger();
    QCOMPARE(h.ui.prompts.size(), 1);
    QCOMPARE(h.ui.prompts[0].title, QStringLiteral("Set Address"));
    QCOMPARE(h.ui.prompts[0].prompt,
             QStringLiteral("Please enter the new address you want for this device, serial number 1234 with a "
                            "current address of 3.  Valid addresses are from 0 to 14."));
    QCOMPARE(h.ui.prompts[0].defaultText, QStringLiteral("3"));
    if (message.isEmpty()) {
        QVERIFY(h.ui.messages.isEmpty());
    } else {
        QCOMPARE(h.ui.messageTexts(), QStringList{message});
        QCOMPARE(h.ui.messages[0].title, QStringLiteral("Error!"));
        QCOMPARE(h.ui.messages[0].icon, MsgIcon::Exclamation);
    }
    QCOMPARE(t7->MyAddress, address);
    // Only the free address reaches the bus.
    QCOMPARE(h.bus->callCount("SetDeviceAddress"), message.isEmpty() ? 1 : 0);
}

void TestBusPanel::setBaudRateCommand_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("failing");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("refused");
    // With the driver fault, the line's rate still reads 19200 but the QC4 window is marked
    // failed; an invalid entry leaves 9600 and gives one message.
    QTest::newRow("19200") << "19200" << false << 19200 << false;
    QTest::newRow("19200 that the driver refuses") << "19200" << true << 19200 << false;
    QTest::newRow("14400") << "14400" << false << 9600 << true;
    QTest::newRow("text") << "fast" << false << 9600 << true;
}

void TestBusPanel::setBaudRateCommand()
{
    QFETCH(QString, entry);
    QFETCH(bool, failing);
    QFETCH(int, rate);
    QFETCH(bool, refused);
    FrameHarness h;
    h.frame->Form_Load();
    // While the fault is set, SetBaudRate answers ZLT_ERR_NOT_CONFIRMED.
    if (failing)
        h.bus->injectFault({"SetBaudRate", ZLT_ERR_NOT_CONFIRMED, -1, 1, {}});
    DeviceWindow *qc4 = h.windowSlots()[1];
    h.ui.inputs.enqueue(entry);
    qc4->mnuLocalZLTSetBaudRate->trigger();
    QCOMPARE(h.ui.prompts[0].title, QStringLiteral("Set Baud Rate"));
    QCOMPARE(h.ui.prompts[0].prompt,
             QStringLiteral("Please enter the baud rate you want. \n\nYour current baudrate is 9600 baud. \n\nValid "
                            "baud rates are: 9600, 19200, 38400, 57600, 115200."));
    QCOMPARE(h.ui.prompts[0].defaultText, QStringLiteral("9600"));
    QCOMPARE(h.line().CurrentBaudRate, rate);
    QCOMPARE(h.ui.messageTexts(), refused ? QStringList{"You entered an invalid baudrate!"} : QStringList{});
    QCOMPARE(qc4->DeviceFailed, failing);
}

void TestBusPanel::windowArrangements()
{
    FrameHarness h;
    h.frame->resize(900, 1000);  // room for four windows one above the other
    h.frame->Form_Load();
    // Taken once in creation order; the same order is checked under each arrangement.
    const QList<QMdiSubWindow *> subs = h.frame->clientArea()->subWindowList(QMdiArea::CreationOrder);
    h.frame->TileHorizontally();  // one above the other
    // Stacked: the same x, and each top at the bottom of the one before.
    for (int i = 1; i < subs.size(); ++i) {
        QCOMPARE(subs[i]->x(), subs[0]->x());
        QCOMPARE(subs[i]->y(), subs[i - 1]->y() + subs[i - 1]->height());
    }
    h.frame->TileVertically();  // side by side
    // Side by side: the same y, and each left edge at the right edge of the one before.
    for (int i = 1; i < subs.size(); ++i) {
        QCOMPARE(subs[i]->y(), subs[0]->y());
        QCOMPARE(subs[i]->x(), subs[i - 1]->x() + subs[i - 1]->width());
    }
    h.frame->Cascade();
    // Cascaded: each window further right and lower than the one before.
    for (int i = 1; i < subs.size(); ++i)
        QVERIFY(subs[i]->x() > subs[i - 1]->x() && subs[i]->y() > subs[i - 1]->y());
    // Each arrangement puts the suspension flag back: false stays false, and true set beforehand
    // stays true.
    QVERIFY(!h.frame->line().UpdatesSuspended());  // put back as it was
    h.frame->line().setUpdatesSuspended(true);
    h.frame->TileVertically();
    QVERIFY(h.frame->line().UpdatesSuspended());
}

// The diagnostics status bar sits beneath the bus panel and the window area;
// the frame grows by its height, so the last slot is still whole at the start.
void TestBusPanel::everySlotVisibleAtTheStartingSize()
{
    FrameHarness h;
    h.frame->Form_Load();
    // Events are processed so that the layout is settled before measuring.
    QCoreApplication::processEvents();
    BusPanel *panel = h.frame->busPanel();
    QWidget *last = panel->picDevice(14);
    // The bottom edge of slot 14, in panel coordinates, must not pass the panel's height.
    const int bottom = last->mapTo(panel, QPoint(0, last->height())).y();
    QVERIFY2(bottom <= panel->height(), qPrintable(QStringLiteral("slot 14 ends at %1 in a bus panel %2 high")
                                                       .arg(bottom).arg(panel->height())));
}

QTEST_MAIN(TestBusPanel)
#include "tst_buspanel.moc"

