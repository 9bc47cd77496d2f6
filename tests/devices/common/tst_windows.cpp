// What a user meets in the first minute: the windows' sizes under the
// arrangements, the active window after a dialog, legible failed read-outs,
// dialog fonts and keys, the recording panel at the starting layout, the popup
// on a right-click, and the frame's title in demo mode.

#include "devices/common/ChildDialog.h"
#include "devices/common/IndicatorWidget.h"
#include "devices/common/Legibility.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/RecordingPanel.h"
#include "devices/common/Twips.h"
#include "devices/common/frmFactoryInfo.h"
#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/t7/frmT7Mode.h"
#include "devices/vl3/frmVL3Main.h"
#include "devices/w6/frmW6Main.h"
#include "shell/AddressDrag.h"
#include "shell/FrameDiagnostics.h"
#include "views/StatisticsView.h"
#include "views/TrafficMonitor.h"
#include "views/TrendPlot.h"
#include "support/LineTurns.h"
#include "shell/QtInteraction.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace zlt;
using test::FrameHarness;

namespace {

// Posts a QEvent::User to the frame, then runs one turn of the line. The tests use it after
// changing the bus or a window's size.
void turn(FrameHarness &h)
{
    QCoreApplication::postEvent(h.frame.get(), new QEvent(QEvent::User));
    test::runTurn(*h.frame);
}

QMdiSubWindow *subOf(QWidget *window)
{
    return qobject_cast<QMdiSubWindow *>(window->parentWidget());
}

// The sub-windows of the frame's device windows, in the order deviceWindows() gives them.
QList<QMdiSubWindow *> deviceSubs(FrameHarness &h)
{
    QList<QMdiSubWindow *> subs;
    for (DeviceWindow *w : h.frame->deviceWindows())
        subs << subOf(w);
    return subs;
}

// The design sizes: 5670 x 5130 twips, the W6 6570 x 5910.
QSize designSize(const DeviceWindow *w)
{
    // twipsToPixels turns the twips into pixels, and the W6 gets its own larger pair. Cascading
    // and reopening are checked against these.
    return qobject_cast<const frmW6Main *>(w) ? QSize(twipsToPixels(6570), twipsToPixels(5910))
                                              : QSize(twipsToPixels(5670), twipsToPixels(5130));
}

// The opened dialog of the client area, if any.
ChildDialog *openDialog(FrameHarness &h)
{
    // The first ChildDialog under the client area that reports itself open, or nullptr when none
    // is.
    for (ChildDialog *d : h.frame->clientArea()->findChildren<ChildDialog *>())
        if (d->isOpen())
            return d;
    return nullptr;
}

// The most contrasting pixel of `area` in `image` against the pixel at `ground`.
double drawnContrast(const QImage &image, const QRect &area, const QPoint &ground)
{
    // The ground is read from one pixel, so the caller picks a point that lies off the text.
    const QColor background = image.pixelColor(ground);
    // Starting at 1, the ratio of a colour to itself, an area that holds no pixel gives 1.
    double best = 1;
    // Clipped to the image, so no pixel outside it is ever read.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
    return best;
}

// Every widget of `root` whose font is bold or italic, as "name bold italic".
QStringList notRegular(QWidget *root)
{
    // The root counts too. Only explicitly hidden widgets are skipped. The order found is that of
    // findChildren, so the caller sorts before comparing.
    QStringList found;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (w->isHidden())
            continue;
        const QFont f = w->font();
        if (f.bold() || f.italic())
            found << w->objectName() + (f.bold() ? QStringLiteral(" bold") : QString())
                    + (f.italic() ? QStringLiteral(" italic") : QString());
    }
    return found;
}

// A bus whose first window is not the one that opens the dialogs: the client
// area used to hand the activation to the first window created.
const char *const kFiveDevices = "W6 1001 10\nT7 1002 3\nQC4 1003 0\nVL3 1004 13\nW6 1005 11\n";

// One row per model of the default bus, by table slot; the W6 has no recording.
void modelRows(bool withW6 = true)
{
    // Slot 3 of the default bus is the W6, so without it there are three rows.
    QTest::addColumn<int>("slot");
    const char *models[] = {"T7", "QC4", "VL3", "W6"};
    for (int slot = 0; slot < (withW6 ? 4 : 3); ++slot)
        QTest::newRow(models[slot]) << slot;
}

// Each value stands for one opening call in the switch of openerIsActiveAfterItsDialog.
enum class Dialog { T7Mode, QC4Mode, QC4CountMode, VL3Mode, VL3Output, W6Output, W6Motor, FactoryInfo };
// How the dialog is closed: its OK or Cancel button, the Enter or Esc key, or the sub-window's
// close box.
enum class Way { OK, Cancel, Enter, Esc, CloseBox };

} // namespace

// Lets QTest columns and QFETCH carry these enums.
Q_DECLARE_METATYPE(Dialog)
Q_DECLARE_METATYPE(Way)

class TestWindows : public QObject {
    Q_OBJECT

private slots:
    void cascadeGivesDesignSizes();
    void reopenedWindowHasItsDesignSize_data();
    void reopenedWindowHasItsDesignSize();
    void windowsKeepTheirMinimum();
    void tilingKeepsEveryWindowInside_data();
    void tilingKeepsEveryWindowInside();
    void readableAtTheMinimum_data();
    void readableAtTheMinimum();
    void openerIsActiveAfterItsDialog_data();
    void openerIsActiveAfterItsDialog();
    void failedReadoutsAreLegible_data();
    void failedReadoutsAreLegible();
    void recordingPanelAtTheStartingLayout_data();
    void recordingPanelAtTheStartingLayout();
    void rightClickOpensThePopup_data();
    void rightClickOpensThePopup();
    void keyboardOpensThePopup_data();
    void keyboardOpensThePopup();
    void abbreviationsHaveTooltips();
    void demoModeShowsInTheTitle();
    void saveDialogOffersTextFiles();
    void sixteenthSlotChangesAddress();
};

void TestWindows::cascadeGivesDesignSizes()
{
    FrameHarness h;
    h.frame->Form_Load();
    QMdiArea *area = h.frame->clientArea();
    const QList<QMdiSubWindow *> subs = deviceSubs(h);
    // The default bus has four device windows.
    QCOMPARE(subs.size(), 4);
    // Tiled first, so the cascade has to change every size and cannot keep sizes that happen to
    // match.
    h.frame->TileHorizontally();  // whatever sizes an arrangement gave them
    // A dialog open during the cascade, whose geometry must not change.
    h.windowSlots()[0]->GetFactoryInfo();
    ChildDialog *info = openDialog(h);
    QVERIFY(info);
    const QRect dialogBefore = info->subWindow()->geometry();

    h.frame->Cascade();
    QList<QRect> ours;
    for (int i = 0; i < subs.size(); ++i) {
        auto *w = qobject_cast<DeviceWindow *>(subs[i]->widget());
        // Each window, whatever it was tiled to, now has its design size.
        QCOMPARE(w->size(), designSize(w));
        ours << subs[i]->geometry();
        if (i > 0) {
            // Every step from one window to the next equals the first step, and goes right and
            // down.
            QCOMPARE(subs[i]->pos() - subs[i - 1]->pos(), subs[1]->pos() - subs[0]->pos());
            QVERIFY(subs[i]->x() > subs[i - 1]->x() && subs[i]->y() > subs[i - 1]->y());
        }
    }
    QCOMPARE(subs[0]->pos(), QPoint(0, 0));
    // The open dialog keeps its place and size.
    QCOMPARE(info->subWindow()->geometry(), dialogBefore);

    // The steps are those of the client area's own cascade.
    info->closeDialog();
    // Run after the dialog is closed, so the area's cascade places only the device windows.
    area->cascadeSubWindows();
    QList<QRect> theirs;
    for (QMdiSubWindow *sub : subs)
        theirs << sub->geometry();
    // Sorted by top edge, so the area's order of its sub-windows does not matter, only the rects.
    const auto byPlace = [](const QRect &a, const QRect &b) { return a.y() < b.y(); };
    std::sort(ours.begin(), ours.end(), byPlace);
    std::sort(theirs.begin(), theirs.end(), byPlace);
    QCOMPARE(ours, theirs);
}

void TestWindows::reopenedWindowHasItsDesignSize_data()
{
    modelRows();
}

void TestWindows::reopenedWindowHasItsDesignSize()
{
    QFETCH(int, slot);
    FrameHarness h;
    h.frame->Form_Load();
    DeviceWindow *w = h.windowSlots()[size_t(slot)];
    // Read before closing, as the window goes with its sub-window.
    const int address = w->MyAddress;
    // The starting tile is narrower than the design, so a design size after reopening comes from
    // the reopening and not from the start.
    QVERIFY(w->width() < designSize(w).width());  // tiled at the start
    subOf(w)->close();
    // Closing the window unloads its address in the table.
    QVERIFY(!h.line().table.AddressLoaded[size_t(address)]);

    // Dropping the address label on its own address loads a window there again.
    h.frame->addressDrag()->lblDevice_DragDrop(address, address);  // its label dropped on itself
    // A new window, read afresh from the slot.
    DeviceWindow *reopened = h.windowSlots()[size_t(slot)];
    QVERIFY(reopened && reopened->isLoaded());
    QVERIFY(subOf(reopened)->isVisible());
    QCOMPARE(reopened->size(), designSize(reopened));
    QCOMPARE(subOf(reopened)->size(), subOf(reopened)->sizeHint());
}

void TestWindows::windowsKeepTheirMinimum()
{
    FrameHarness h;
    h.frame->Form_Load();
    const QList<QMdiSubWindow *> subs = deviceSubs(h);
    // At the starting size the four stand side by side: the minimum is below that.
    for (int i = 1; i < subs.size(); ++i)
        QCOMPARE(subs[i]->x(), subs[i - 1]->x() + subs[i - 1]->width());

    // One above the other they do not fit this frame: they keep their minimum
    // and stand one below the other, never over each other, and the client
    // area scrolls down to the last.
    h.frame->TileHorizontally();
    QCoreApplication::processEvents();
    for (QMdiSubWindow *sub : subs) {
        auto *w = qobject_cast<DeviceWindow *>(sub->widget());
        QVERIFY(w->minimumSize().isValid());
        QVERIFY(w->width() >= w->minimumWidth() && w->height() >= w->minimumHeight());
        // The sub-window's minimum follows its hint, so a manual resize stops at it.
        QCOMPARE(sub->minimumSize(), sub->minimumSizeHint());
    }
    // Every pair is checked once, so no two windows overlap.
    for (int i = 0; i < subs.size(); ++i)
        for (int j = i + 1; j < subs.size(); ++j)
            QVERIFY2(!subs[i]->geometry().intersects(subs[j]->geometry()), qPrintable(QString("%1 and %2").arg(i).arg(j)));
    QMdiArea *area = h.frame->clientArea();
    QScrollBar *down = area->verticalScrollBar();
    // A scroll range shows that the stacked windows run past the viewport.
    QVERIFY(down->maximum() > 0);
    down->setValue(down->maximum());
    QCoreApplication::processEvents();
    // Scrolled to the end, the last window's bottom row is the viewport's last row.
    QCOMPARE(subs.last()->geometry().bottom(), area->viewport()->height() - 1);
    QVERIFY(subs.last()->geometry().right() < area->viewport()->width());

    // Nor can a window be made smaller by hand: not below its least size,
    // nor too narrow for its whole title.
    const auto leastWidth = [](QMdiSubWindow *sub, double twips) {
        // The larger of the twips minimum and the title's width less the sub-window's frame, since
        // the widget inside is compared. A title needing 250 px with an 8 px frame gives 242, over
        // a 200 px minimum.
        return std::max(twipsToPixels(twips), widthShowingTitle(sub) - (sub->width() - sub->widget()->width()));
    };
    subs[0]->resize(10, 10);
    // The first window uses the common minimum and the fourth, the W6, its own.
    QCOMPARE(subs[0]->widget()->size(), QSize(leastWidth(subs[0], kMinimumWidth), twipsToPixels(kMinimumHeight)));
    subs[3]->resize(10, 10);
    QCOMPARE(subs[3]->widget()->size(), QSize(leastWidth(subs[3], kW6MinimumWidth), twipsToPixels(kW6MinimumHeight)));
}

// Tiling one above the other or side by side covers the views as well as the
// device windows, shows a maximised window normally first, and keeps every
// window inside the client area, sharing it out; the area scrolls only where
// the windows' least sizes do not fit, and then along the tiles alone.
void TestWindows::tilingKeepsEveryWindowInside_data()
{
    QTest::addColumn<bool>("stacked");
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<bool>("views");
    // Sub-windows are tiled as the four devices followed by any views, so 1 is the QC4 and 5 the
    // traffic monitor: statistics is 4 and the trend plot 6.
    QTest::addColumn<int>("maximised");  // index among the tiled windows, -1 for none
    const struct {
        const char *name;
        QSize size;
    } sizes[] = {{"first size", QSize()}, {"1280x800", QSize(1280, 800)}, {"1600x1200", QSize(1600, 1200)},
                 {"1920x1080", QSize(1920, 1080)}};
    for (const auto &size : sizes) {
        for (bool stacked : {true, false}) {
            const char *how = stacked ? "one above the other" : "side by side";
            // Four frame sizes, two directions and four cases give 32 rows.
            QTest::addRow("%s, %s", how, size.name) << stacked << size.size << false << -1;
            QTest::addRow("%s, %s, with views", how, size.name) << stacked << size.size << true << -1;
            QTest::addRow("%s, %s, QC4 maximised", how, size.name) << stacked << size.size << false << 1;
            QTest::addRow("%s, %s, a view maximised", how, size.name) << stacked << size.size << true << 5;
        }
    }
}

void TestWindows::tilingKeepsEveryWindowInside()
{
    QFETCH(bool, stacked);
    QFETCH(QSize, frameSize);
    QFETCH(bool, views);
    QFETCH(int, maximised);
    FrameHarness h;
    h.frame->Form_Load();
    if (frameSize.isValid())
        h.frame->resize(frameSize);
    QCoreApplication::processEvents();
    QMdiArea *area = h.frame->clientArea();
    QList<QMdiSubWindow *> tiled = deviceSubs(h);
    if (views) {
        FrameDiagnostics *diagnostics = h.frame->diagnostics();
        // The views are appended after the device windows, in this order.
        const QList<QWidget *> views{diagnostics->openStatistics(), diagnostics->openTrafficMonitor(),
                                     diagnostics->openTrendPlot(h.frame->deviceWindows().first())};
        for (QWidget *view : views)
            tiled << subOf(view);
    }
    // A dialog open meanwhile keeps its place.
    h.windowSlots()[0]->GetFactoryInfo();
    ChildDialog *info = openDialog(h);
    QVERIFY(info);
    const QRect dialogPlace = info->subWindow()->geometry();
    if (maximised >= 0) {
        tiled[maximised]->showMaximized();
        QCoreApplication::processEvents();
        QVERIFY(tiled[maximised]->isMaximized());
    }

    // The frame's layout settles in a pass or two of posted events.
    for (QSize was; was != area->size();) {
        was = area->size();
        QCoreApplication::processEvents();
    }
    if (stacked)
        h.frame->TileHorizontally();
    else
        h.frame->TileVertically();
    QCoreApplication::processEvents();

    QCOMPARE(info->subWindow()->geometry(), dialogPlace);
    // The viewport's size without scroll bars, the room the tiles have.
    const QSize room = area->maximumViewportSize();
    const int along = stacked ? room.height() : room.width();
    int leastAlong = 0, leastAcross = 0;
    // Adds up the least sizes along the tiling and takes the largest across, from the larger of
    // each window's hint and minimum.
    for (QMdiSubWindow *sub : tiled) {
        QVERIFY(!sub->isMaximized());
        // expandedTo takes the larger width and the larger height of the two.
        const QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
        leastAlong += stacked ? least.height() : least.width();
        leastAcross = std::max(leastAcross, stacked ? least.width() : least.height());
    }
    const bool fits = leastAlong <= along && leastAcross <= (stacked ? room.width() : room.height());
    QScrollBar *alongBar = stacked ? area->verticalScrollBar() : area->horizontalScrollBar();
    QScrollBar *acrossBar = stacked ? area->horizontalScrollBar() : area->verticalScrollBar();
    // The bar along the tiles scrolls only when the tiles do not fit and their sum along exceeds
    // the room. An overflow across alone leaves it at zero.
    QCOMPARE(alongBar->maximum() > 0, !fits && leastAlong > along);
    // The bar across stays still whenever the widest window fits across.
    if (leastAcross <= (stacked ? room.width() : room.height()))
        QCOMPARE(acrossBar->maximum(), 0);
    const QRect inside(QPoint(0, 0), area->viewport()->size());
    int covered = 0;
    for (int i = 0; i < tiled.size(); ++i) {
        const QRect r = tiled[i]->geometry();
        covered += stacked ? r.height() : r.width();
        const QString name = tiled[i]->widget()->windowTitle();
        // When the tiles fit, each lies inside the viewport. Otherwise each starts at the area's
        // edge and either fits across or has its least size across.
        if (fits)
            QVERIFY2(inside.contains(r), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside %6x%7").arg(name).arg(r.x()).arg(r.y())
                                                        .arg(r.width()).arg(r.height()).arg(inside.width()).arg(inside.height())));
        else if (stacked)
            QVERIFY2(r.left() == 0 && (r.right() < inside.width() || r.width() == tiled[i]->minimumSizeHint().width()),
                     qPrintable(name));
        else
            QVERIFY2(r.top() == 0 && (r.bottom() < inside.height() || r.height() == tiled[i]->minimumSizeHint().height()),
                     qPrintable(name));
        // Each pair is checked once for overlap.
        for (int j = i + 1; j < tiled.size(); ++j)
            QVERIFY2(!r.intersects(tiled[j]->geometry()), qPrintable(name + " over " + tiled[j]->widget()->windowTitle()));
    }
    // Fitting, the tiles fill the area along.
    if (fits)
        QCOMPARE(covered, stacked ? inside.height() : inside.width());
}

// At its minimum, tall or square, no read-out, square or label of a window has
// collapsed.
void TestWindows::readableAtTheMinimum_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("square");
    for (int slot = 0; slot < 4; ++slot) {
        const char *model[] = {"T7", "QC4", "VL3", "W6"};
        QTest::addRow("%s, tall", model[slot]) << slot << false;
        QTest::addRow("%s, square", model[slot]) << slot << true;
    }
}

void TestWindows::readableAtTheMinimum()
{
    QFETCH(int, slot);
    QFETCH(bool, square);
    FrameHarness h;
    h.frame->Form_Load();
    DeviceWindow *w = h.windowSlots()[size_t(slot)];
    QMdiSubWindow *sub = subOf(w);
    // The frame and title bar of the sub-window, so the window itself gets exactly the least size.
    const QSize decoration = sub->size() - w->size();
    QSize least = w->minimumSize();
    if (square)
        least = QSize(std::max(least.width(), least.height()), std::max(least.width(), least.height()));
    sub->resize(least + decoration);
    turn(h);
    QCOMPARE(w->size(), least);

    constexpr int kLeastBox = 12;     // pixels of a read-out box's height
    constexpr int kLeastSquare = 5;   // pixels of a bit square's side
    constexpr double kLeastPoints = 5.5;
    // Only shown read-out boxes are checked, each for its height and its label's point size.
    for (ReadoutBox *box : w->findChildren<ReadoutBox *>()) {
        if (box->isHidden())
            continue;
        QVERIFY2(box->height() >= kLeastBox, qPrintable(box->objectName()));
        QVERIFY2(box->label()->font().pointSizeF() >= kLeastPoints, qPrintable(box->objectName()));
    }
    if (auto *vl3 = qobject_cast<frmVL3Main *>(w)) {
        for (QFrame *bit : vl3->picInputBit)
            QVERIFY(bit->width() >= kLeastSquare && bit->height() >= kLeastSquare);
    }
    if (auto *w6 = qobject_cast<frmW6Main *>(w)) {
        // The W6's eight input squares must be at least twice the least side, that is 10 px.
        for (size_t n = 0; n < 8; ++n) {
            QVERIFY(w6->picInputBit[n]->width() >= 2 * kLeastSquare && w6->picInputBit[n]->height() >= 2 * kLeastSquare);
            QVERIFY(w6->lblInputNumber[n]->font().pointSizeF() >= kLeastPoints);
        }
        for (QLabel *title : {w6->lblInputs, w6->lblOutputs, w6->lblMotor})
            QVERIFY(title->font().pointSizeF() >= kLeastPoints);
        // Each W6 panel must be at least four squares high, 20 px.
        for (QFrame *panel : {w6->picInputs, w6->picOutputs, w6->picMotor})
            QVERIFY(panel->height() >= 4 * kLeastSquare);
    }
}

void TestWindows::openerIsActiveAfterItsDialog_data()
{
    QTest::addColumn<Dialog>("dialog");
    QTest::addColumn<Way>("way");
    // The widgets expected bold or italic in each dialog, as notRegular names them.
    QTest::addColumn<QStringList>("boldOrItalic");
    const QStringList none;
    const QStringList t7Frame{"frmT7Mode bold italic", "fraMode bold italic"};
    const struct {
        const char *name;
        Dialog dialog;
        QStringList fonts;
        // Dialogs without a Cancel button get a close-box row instead, except factory information,
        // plus an Esc row. This makes 28 rows in all.
        bool hasCancel;
    } dialogs[] = {{"T7 mode", Dialog::T7Mode, t7Frame, true},
                   {"QC4 mode", Dialog::QC4Mode, none, true},
                   {"QC4 count mode", Dialog::QC4CountMode, none, true},
                   {"VL3 mode", Dialog::VL3Mode, none, true},
                   {"VL3 output", Dialog::VL3Output, none, false},
                   {"W6 output", Dialog::W6Output, none, false},
                   {"W6 motor", Dialog::W6Motor, none, false},
                   {"factory information", Dialog::FactoryInfo, {"Label0 bold italic"}, false}};
    for (const auto &d : dialogs) {
        QTest::addRow("%s, OK", d.name) << d.dialog << Way::OK << d.fonts;
        QTest::addRow("%s, Enter", d.name) << d.dialog << Way::Enter << d.fonts;
        if (d.hasCancel) {
            QTest::addRow("%s, Cancel", d.name) << d.dialog << Way::Cancel << d.fonts;
            QTest::addRow("%s, Esc", d.name) << d.dialog << Way::Esc << d.fonts;
        } else {
            if (d.dialog != Dialog::FactoryInfo)
                QTest::addRow("%s, close box", d.name) << d.dialog << Way::CloseBox << d.fonts;
            QTest::addRow("%s, Esc", d.name) << d.dialog << Way::Esc << d.fonts;  // nothing to cancel: it closes
        }
    }
}

void TestWindows::openerIsActiveAfterItsDialog()
{
    QFETCH(Dialog, dialog);
    QFETCH(Way, way);
    QFETCH(QStringList, boldOrItalic);
    // Windows are read by index from this bus, where index 0 is a W6 that opens no dialog.
    FrameHarness h(kFiveDevices);
    h.frame->Form_Load();
    // The frame must be the active window for focus and activation inside it to be real.
    h.frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.frame.get()));
    QMdiArea *area = h.frame->clientArea();
    auto *t7 = h.window<frmT7Main>(1);
    auto *qc4 = h.window<frmQC4Main>(2);
    auto *vl3 = h.window<frmVL3Main>(3);
    auto *w6 = h.window<frmW6Main>(4);
    DeviceWindow *opener = nullptr;
    switch (dialog) {
    case Dialog::T7Mode: opener = t7; break;
    case Dialog::QC4Mode:
    case Dialog::QC4CountMode: opener = qc4; break;
    case Dialog::VL3Mode:
    case Dialog::VL3Output:
    case Dialog::FactoryInfo: opener = vl3; break;
    case Dialog::W6Output:
    case Dialog::W6Motor: opener = w6; break;
    }
    area->setActiveSubWindow(subOf(opener));
    // The bus label of the active window's address is bold.
    QVERIFY(h.label(opener->MyAddress)->font().bold());
    // The stacking order of the device windows alone, so the dialog and any views do not count.
    const auto stacking = [&h, area] {
        QList<QMdiSubWindow *> order = area->subWindowList(QMdiArea::StackingOrder);
        const QList<QMdiSubWindow *> devices = deviceSubs(h);
        order.removeIf([&devices](QMdiSubWindow *sub) { return !devices.contains(sub); });
        return order;
    };
    const QList<QMdiSubWindow *> stackedBefore = stacking();

    // Set by closeIt when it finds the dialog and closes it.
    bool seen = false;
    bool keyboardInDialog = false;
    QStringList fonts;
    // Becomes null if the dialog is deleted.
    QPointer<RegisterDialog> registerDialog;
    RegisterExchange handedBack;
    // Started from a timer before the opening call, so it runs whether or not that call returns
    // before the dialog is closed. If no dialog is open when it fires, seen stays false and the
    // wait below fails.
    const auto closeIt = [&] {
        ChildDialog *d = openDialog(h);
        if (!d)
            return;
        seen = true;
        registerDialog = qobject_cast<RegisterDialog *>(d);
        // The exchange is taken when the dialog reports that it closed, after the closing step has
        // acted on it.
        if (registerDialog)
            connect(registerDialog, &ChildDialog::closed, h.frame.get(),
                    [&] { handedBack = registerDialog->exchange(); });
        // Read before the dialog closes.
        fonts = notRegular(d);
        QPushButton *ok = nullptr, *cancel = nullptr;
        // The default button stands for OK, and Cancel is found by its text.
        for (QPushButton *b : d->findChildren<QPushButton *>()) {
            if (b->isDefault())
                ok = b;
            if (b->text() == QStringLiteral("&Cancel"))
                cancel = b;
        }
        // Keys go where the keyboard is: the dialog's own control, without a click first.
        QWidget *focus = QApplication::focusWidget();
        // Records whether the dialog already had the keyboard before any click.
        keyboardInDialog = focus && d->isAncestorOf(focus);
        QWidget *keyTarget = keyboardInDialog ? focus : d;
        switch (way) {
        case Way::OK: ok->click(); break;
        case Way::Cancel: cancel->click(); break;
        case Way::Enter: QTest::keyClick(keyTarget, Qt::Key_Return); break;
        case Way::Esc: QTest::keyClick(keyTarget, Qt::Key_Escape); break;
        // Closed through the sub-window's close box, as the title bar's button would.
        case Way::CloseBox: d->subWindow()->close(); break;
        }
    };
    QTimer::singleShot(20, h.frame.get(), closeIt);
    switch (dialog) {
    case Dialog::T7Mode: t7->mnuLocalT7SetMode->trigger(); break;
    case Dialog::QC4Mode: qc4->menuItem(QStringLiteral("Set Mode"))->trigger(); break;
    case Dialog::QC4CountMode: qc4->mnuLocalQC4SetCMR[0]->trigger(); break;
    case Dialog::VL3Mode: vl3->menuItem(QStringLiteral("Set Mode"))->trigger(); break;
    case Dialog::VL3Output: vl3->OutputBitClick(4); break;
    case Dialog::W6Output: w6->picOutputBit_Click(2); break;
    case Dialog::W6Motor: w6->imgMotorStatus_Click(0); break;
    case Dialog::FactoryInfo: vl3->GetFactoryInfo(); break;
    }
    QTRY_VERIFY(seen);
    QTRY_VERIFY(!openDialog(h));

    // After the dialog closes, the window that opened it becomes the active one again.
    QTRY_COMPARE(area->activeSubWindow(), subOf(opener));
    QVERIFY(keyboardInDialog);
    // No other window was brought forward on the way.
    QCOMPARE(stacking(), stackedBefore);
    // Only the opener's bus label is bold, over every address.
    for (int a = 0; a <= kMaxAddress; ++a)
        QCOMPARE(h.label(a)->font().bold(), a == opener->MyAddress);
    // Enter and Esc do what OK and Cancel do.
    if (dialog == Dialog::T7Mode || dialog == Dialog::QC4Mode || dialog == Dialog::VL3Mode
        || dialog == Dialog::QC4CountMode) {
        // For the mode dialogs, accepted follows only OK and Enter, and open only the close box.
        QCOMPARE(handedBack.accepted, way == Way::OK || way == Way::Enter);
        QCOMPARE(handedBack.open, way == Way::CloseBox);
    }
    QVERIFY(!h.frame->line().UpdatesSuspended());
    // Regular unless the dialog's design says bold.
    fonts.sort();
    boldOrItalic.sort();
    QCOMPARE(fonts, boldOrItalic);
}

void TestWindows::failedReadoutsAreLegible_data()
{
    modelRows();
}

void TestWindows::failedReadoutsAreLegible()
{
    QFETCH(int, slot);
    FrameHarness h;
    h.frame->Form_Load();
    // Cascading gives each window its design size before the read-outs are looked at.
    h.frame->Cascade();
    DeviceWindow *w = h.windowSlots()[size_t(slot)];
    // A silent address fails at the next turn of the line.
    h.bus->setSilent(w->MyAddress, true);
    turn(h);
    QVERIFY(w->DeviceFailed);

    // Each read-out stays disabled and its text reads at a glance on its box.
    QStringList failed;
    for (ReadoutBox *box : w->findChildren<ReadoutBox *>()) {
        if (box->isHidden())
            continue;
        QVERIFY(!box->isEnabled());
        QLabel *label = box->label();
        // Counts the boxes showing "Failed", by the box's name.
        if (label->text() == QStringLiteral("Failed"))
            failed << box->objectName();
        // The label's geometry is in box coordinates, which are those of the grabbed image. The
        // ground is read one pixel inside the label's left edge at mid height.
        const QImage image = box->grab().toImage();
        const QRect text = label->geometry();
        const double contrast = drawnContrast(image, text, QPoint(text.left() + 1, text.center().y()));
        QVERIFY2(contrast >= kLegibleContrast,
                 qPrintable(QStringLiteral("%1: %2").arg(box->objectName()).arg(contrast)));
    }
    if (auto *qc4 = qobject_cast<frmQC4Main *>(w)) {
        // A darker shade of the port's own colour.
        for (int p = 0; p < 3; ++p) {
            // Disabled, each of the three position labels keeps the hue of its port's colour.
            const QColor shown = qc4->lblPosition[size_t(p)]->palette().color(QPalette::Disabled, QPalette::WindowText);
            QCOMPARE(shown.hue(), QColor(QC4PortColour(p)).hue());
        }
    }
    // One failed position for the T7, four for the QC4, two for the VL3 and none for the W6. Only
    // the counts are compared.
    const QStringList expected = slot == 0 ? QStringList{"picPosition"}
        : slot == 1 ? QStringList{"picPosition", "picPosition", "picPosition", "picPosition"}
        : slot == 2 ? QStringList{"picPosition", "picPosition"}
                    : QStringList{};
    QCOMPARE(failed.size(), expected.size());

    if (auto *w6 = qobject_cast<frmW6Main *>(w)) {
        // The titles stay, disabled and legible on the window.
        const QImage image = w6->grab().toImage();
        for (QLabel *title : {w6->lblInputs, w6->lblOutputs, w6->lblMotor}) {
            QVERIFY(title->isVisible() && !title->isEnabled());
            const QRect r = title->geometry();
            const double contrast = drawnContrast(image, r, QPoint(r.left() + 1, r.top() + 1));
            QVERIFY2(contrast >= kLegibleContrast, qPrintable(QStringLiteral("%1: %2").arg(title->text()).arg(contrast)));
        }
    }
}

void TestWindows::recordingPanelAtTheStartingLayout_data()
{
    modelRows(false);
}

void TestWindows::recordingPanelAtTheStartingLayout()
{
    QFETCH(int, slot);
    FrameHarness h;
    h.frame->Form_Load();
    DeviceWindow *w = h.windowSlots()[size_t(slot)];
    RecordingPanel *panel = w->picFile;
    // The panel's controls need more width than the starting tile gives.
    QVERIFY(w->width() < panel->controlsWidth());  // the starting tile is narrower than the panel

    QMdiArea *clientArea = h.frame->clientArea();
    // The W6 is put in front, so the window has to come forward when the panel is shown.
    clientArea->setActiveSubWindow(subOf(h.windowSlots()[3]));  // another window in front

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("start.txt"));
    // Queued as the answer when showing the panel asks for a file name.
    h.ui.fileNames.enqueue(file);
    w->mnuLocalShowPicFile->trigger();
    const QRect area = clientArea->viewport()->rect();
    QVERIFY(area.contains(subOf(w)->geometry()));
    // Grown over its neighbours, it stands in front of them.
    QCOMPARE(clientArea->subWindowList(QMdiArea::StackingOrder).constLast(), subOf(w));
    // Each control of the panel is shown and lies wholly inside the window.
    for (QWidget *control : {static_cast<QWidget *>(panel->lblFileName), static_cast<QWidget *>(panel->cmdChangeFilename),
                             static_cast<QWidget *>(panel->lblInterval), static_cast<QWidget *>(panel->txtInterval),
                             static_cast<QWidget *>(panel->chkInterval),
                             static_cast<QWidget *>(panel->chkPositionChange)}) {
        QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
        const QRect inWindow(control->mapTo(w, QPoint(0, 0)), control->size());
        QVERIFY2(w->rect().contains(inWindow), qPrintable(control->objectName()));
    }

    // Usable as it stands: a click on the interval box starts the recording.
    QTest::mouseClick(panel->chkInterval, Qt::LeftButton);
    QVERIFY(panel->chkInterval->isChecked());
    QVERIFY(w->recorder().FileOpen);
    QVERIFY(QFile::exists(file));
    panel->chkInterval->setChecked(false);

    // Hidden again, the panel no longer holds the window wide.
    w->mnuLocalHidePicFile->trigger();
    // Its minimum width has dropped below the panel's width again.
    QVERIFY(w->minimumWidth() < panel->controlsWidth());
}

void TestWindows::rightClickOpensThePopup_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("failed");
    QTest::newRow("T7") << 0 << false;
    QTest::newRow("QC4") << 1 << false;
    QTest::newRow("VL3") << 2 << false;
    QTest::newRow("W6") << 3 << false;
    QTest::newRow("failed T7") << 0 << true;
    QTest::newRow("failed W6") << 3 << true;
}

void TestWindows::rightClickOpensThePopup()
{
    QFETCH(int, slot);
    QFETCH(bool, failed);
    FrameHarness h;
    h.frame->Form_Load();
    DeviceWindow *w = h.windowSlots()[size_t(slot)];
    if (failed) {
        h.bus->setSilent(w->MyAddress, true);
        turn(h);
        QVERIFY(w->DeviceFailed);
    }
    // On a read-out or panel inside the window, and on the window itself.
    QList<QWidget *> targets{w};
    for (QWidget *child : w->findChildren<QFrame *>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && child != w->picFile)
            targets << child;
    QVERIFY(targets.size() > 1);
    // A frame inside first, then the window itself.
    for (QWidget *target : {targets.at(1), targets.at(0)}) {
        // On the window, a point 3 px from its right edge at mid height. On a frame, its centre.
        const QPoint local = target == w ? QPoint(w->width() - 3, w->height() / 2) : target->rect().center();
        // A mouse context event with the point in the target's and in global coordinates.
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
        QApplication::sendEvent(target, &event);
        QTRY_VERIFY2(w->mnuLocal()->isVisible(), qPrintable(target->objectName()));
        QVERIFY(w->mnuLocal()->actions().contains(w->mnuLocalGetLastError));
        // Closed and waited out, so the next target opens it afresh.
        w->mnuLocal()->close();
        QTRY_VERIFY(!w->mnuLocal()->isVisible());
    }
}

void TestWindows::keyboardOpensThePopup_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("T7, Shift+F10") << 0 << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("QC4, Menu key") << 1 << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("VL3, Shift+F10") << 2 << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("W6, Menu key") << 3 << int(Qt::Key_Menu) << int(Qt::NoModifier);
}

// The window made active by the keyboard holds the keyboard, and Shift+F10 or
// the Menu key opens its popup at the "Menu" label; a command is then chosen
// with the arrow keys and Enter.
void TestWindows::keyboardOpensThePopup()
{
    QFETCH(int, slot);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    FrameHarness h;
    h.frame->Form_Load();
    h.frame->show();
    h.frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.frame.get()));
    DeviceWindow *w = h.windowSlots()[size_t(slot)];
    h.frame->clientArea()->setActiveSubWindow(subOf(w));
    // Activation must put the keyboard in the window or one of its children.
    QTRY_VERIFY(QApplication::focusWidget() && (QApplication::focusWidget() == w || w->isAncestorOf(QApplication::focusWidget())));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(w->mnuLocal()->isVisible());
    // The popup's top-left is the bottom-left corner of the Menu label, in global coordinates.
    QCOMPARE(w->mnuLocal()->pos(), w->lblMenu()->mapToGlobal(QPoint(0, w->lblMenu()->height())));
    // Down to "Get Last Error" and Enter: its message comes up.
    const QList<QAction *> items = w->mnuLocal()->actions();
    QVERIFY(items.contains(w->mnuLocalGetLastError));
    // Highlights the item directly, then Enter chooses it.
    w->mnuLocal()->setActiveAction(w->mnuLocalGetLastError);
    QTest::keyClick(w->mnuLocal(), Qt::Key_Return);
    QTRY_VERIFY(!w->mnuLocal()->isVisible());
    // Exactly one message comes up.
    QTRY_COMPARE(h.ui.messages.size(), 1);
}

// The abbreviations of the device windows explain themselves when hovered:
// the QC4's CMR items in its popup, the T7's mode bits such as "Size" and "/256".
void TestWindows::abbreviationsHaveTooltips()
{
    FrameHarness h;
    h.frame->Form_Load();
    auto *qc4 = h.window<frmQC4Main>(1);
    QVERIFY(qc4);
    // Tooltips of the popup's items show only when the menu allows them.
    QVERIFY(qc4->mnuLocal()->toolTipsVisible());
    for (QAction *cmr : qc4->mnuLocalQC4SetCMR)
        QVERIFY2(cmr->toolTip().startsWith("CMR: the count-mode register of port"), qPrintable(cmr->toolTip()));
    QVERIFY(qc4->lblMenu()->toolTip().contains("Shift+F10"));

    auto *t7 = h.window<frmT7Main>(0);
    QVERIFY(t7);
    QStringList tips;
    // Collects the mode check boxes' texts with their tips while the dialog is open, then closes
    // it by Cancel.
    QTimer::singleShot(20, h.frame.get(), [&] {
        if (auto *mode = h.frame->clientArea()->findChild<frmT7Mode *>()) {
            for (QCheckBox *box : mode->chkMode)
                tips << box->text() + ": " + box->toolTip();
            mode->cmdCancel->click();
        }
    });
    t7->mnuLocalT7SetMode->trigger();
    QVERIFY(test::waitForDialogsToClose(*h.frame));
    // The dialog has six mode bits, each with a tip.
    QCOMPARE(tips.size(), 6);
    for (const QString &tip : tips)
        QVERIFY2(tip.contains(": Mode bit "), qPrintable(tip));
    // Each of the two bits is found exactly once.
    QVERIFY(tips.filter("/256: Mode bit 6 (value 64").size() == 1);
    QVERIFY(tips.filter("Size: Mode bit 3 (value 8)").size() == 1);
    QVERIFY(t7->picResolution->toolTip().startsWith("Res.: the resolution"));
    QVERIFY(!t7->picMode->toolTip().isEmpty());
    QVERIFY(h.window<frmVL3Main>(2)->picResolution->toolTip().startsWith("Res.: the resolution"));
}

void TestWindows::demoModeShowsInTheTitle()
{
    FrameHarness live;
    live.frame->Form_Load();
    QCOMPARE(live.frame->windowTitle(), QStringLiteral("ZLT Explorer"));
    // Playing the demo marks the title at once.
    live.frame->PlayDemo();
    QCOMPARE(live.frame->windowTitle(), QStringLiteral("ZLT Explorer (Demo)"));

    FrameHarness demo;
    // Loading straight into demo mode gives the marked title too.
    demo.frame->Form_Load(true);
    QCOMPARE(demo.frame->windowTitle(), QStringLiteral("ZLT Explorer (Demo)"));
    // The messages keep the application's title.
    demo.frame->cmdReinitialize_Click();
    QCOMPARE(demo.ui.messages.size(), 1);
    QCOMPARE(demo.ui.messages[0].title, QStringLiteral("ZLT Explorer"));
}

void TestWindows::saveDialogOffersTextFiles()
{
    QtInteraction ui;
    QStringList offered;
    QString selected;
    // Every 10 ms the poll looks for a modal file dialog, reads its filters and the selected one,
    // and rejects it. This makes saveFileName return an empty name.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            offered = dialog->nameFilters();
            selected = dialog->selectedNameFilter();
            dialog->reject();
        }
    });
    poll.start();
    QTemporaryDir dir;
    const QString chosen = ui.saveFileName(QStringLiteral("Data Filename"), dir.filePath(QStringLiteral("a.txt")),
                                           QStringLiteral("txt"),
                                           {QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
    QVERIFY(chosen.isEmpty());
    QCOMPARE(offered, QStringList({"Text files (*.txt)", "All files (*)"}));
    QCOMPARE(selected, QStringLiteral("Text files (*.txt)"));
}

// Sixteen devices, the first two out of reach: the last valid device sits in
// table slot 15, which has no error entry. Its address change wrote the entry
// past the table, over the window count.
void TestWindows::sixteenthSlotChangesAddress()
{
    // Two devices at addresses 20 and 21 come first.
    QByteArray bus = "T7 900 20\nT7 901 21\n";
    // Fourteen T7s at addresses 0 to 13, numbered 1000 to 1013.
    for (int a = 0; a < 14; ++a)
        bus += QByteArray("T7 ") + QByteArray::number(1000 + a) + ' ' + QByteArray::number(a) + '\n';
    FrameHarness h(bus.constData());
    h.frame->Form_Load();
    DeviceTable &t = h.line().table;
    QCOMPARE(t.DeviceCount, 16);
    DeviceWindow *last = h.windowSlots()[15];
    QVERIFY(last);
    // The last device, at slot 15, has address 13.
    QCOMPARE(last->MyIndex, 15);
    QCOMPARE(last->MyAddress, 13);
    const int32_t windows = t.WindowCount;
    // Fourteen windows, one per device in reach.
    QCOMPARE(windows, 14);

    // Queued as the answer when the address change asks for the new address.
    h.ui.inputs.enqueue(QStringLiteral("14"));
    last->mnuLocalZLTChangeAdd->trigger();
    QCOMPARE(h.bus->callCount("SetDeviceAddress"), 1);
    QCOMPARE(last->MyAddress, 14);
    // The table follows the change both ways: slot to address and address to slot.
    QCOMPARE(t.DeviceAddress[15], 14);
    QCOMPARE(t.AddressSlot[14], 15);
    QVERIFY(t.AddressLoaded[14] && !t.AddressLoaded[13]);
    // The bus label at the new address shows the device's number.
    QCOMPARE(h.label(14)->text(), QStringLiteral("T7 #1013"));
    QCOMPARE(t.WindowCount, windows);
    QCOMPARE(t.deviceError(15), 0);

    // Its failure is kept nowhere past the table either.
    h.bus->setSilent(14, true);
    turn(h);
    QVERIFY(last->DeviceFailed);
    QCOMPARE(t.WindowCount, windows);
    // The frame's window list agrees with the count.
    QCOMPARE(int32_t(h.frame->deviceWindows().size()), windows);
}

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
