// Text a user can read: every label of every window and dialog stands out
// from the ground it is drawn on under a dark desktop palette as under a light
// one; no text is smaller than 7 points at the sizes the windows reach, none
// is cut short, and the bus panel's addresses keep apart from the names.

#include "devices/common/ChildDialog.h"
#include "devices/common/Legibility.h"
#include "devices/common/PressDialog.h"
#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/vl3/frmVL3Main.h"
#include "devices/w6/frmW6Main.h"
#include "shell/BusPanel.h"
#include "shell/FrameDiagnostics.h"
#include "support/FrameHarness.h"
#include "support/LineTurns.h"
#include "views/StatisticsView.h"
#include "views/TestStationView.h"
#include "views/TrafficMonitor.h"
#include "views/TrendPlot.h"
#include "shell/ConnectDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

#include <functional>

using namespace zlt;
using test::FrameHarness;

namespace {

// The smallest point size smallOrCut accepts. It compares against this less 0.01, so a size of
// 6.995 left by floating-point rounding still passes, while 6.9 is reported.
constexpr double kLeastPoints = 7;

// Light text on dark grounds for each colour role the checked texts are drawn with. The dark row
// of textStandsOutUnderEitherPalette sets it as the application palette, and cleanup puts the
// style's standard palette back after every row.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x24, 0x24, 0x24), text(0xEE, 0xEE, 0xEE);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA0));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8A, 0xB4, 0xF8));
    return p;
}

// The colour the widget's own ground is filled with: its own when it fills
// it, else that of the nearest ancestor that does, else its window's.
QColor groundOf(const QWidget *w)
{
    // Walks from the widget up its parents. It stops at the first that fills its own background or
    // is a window, and takes the colour of that widget's background role.
    for (const QWidget *at = w; at; at = at->parentWidget()) {
        if (at->autoFillBackground() || at->isWindow())
            return at->palette().color(at->backgroundRole());
        // The walk also stops at an MDI sub-window or the MDI area, taking their palette's Window
        // colour instead of climbing on into the frame.
        if (qobject_cast<const QMdiSubWindow *>(at) || qobject_cast<const QMdiArea *>(at))
            return at->palette().color(QPalette::Window);
    }
    // Every parent chain ends at a window, so this is reached only for a null widget, such as the
    // parent of a group box that has none.
    return QApplication::palette().color(QPalette::Window);
}

// Every shown, enabled text of `root` (labels, check boxes, radio buttons,
// group titles) whose text and ground differ by less than 4.5:1, as
// "name 'text' 2.1:1".
QStringList poorContrast(QWidget *root)
{
    QStringList found;
    // The root is put in front so its own text is checked as well as its children's.
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        // Hidden texts cannot be read. Disabled ones are drawn from another colour group than the
        // Active one compared here.
        if (!w->isVisible() || !w->isEnabled())
            continue;
        // Only labels, check boxes, radio buttons and group titles give text. Any other widget
        // leaves it empty and is skipped just below.
        QString text;
        if (auto *label = qobject_cast<QLabel *>(w))
            text = label->text();
        else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w))
            text = static_cast<QAbstractButton *>(w)->text();
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            text = group->title();
        if (text.trimmed().isEmpty())
            continue;
        // Polishing first lets the style set the widget's palette before its colours are read.
        w->ensurePolished();
        // Compared in the Active group, with the role the widget draws its text in.
        const QColor ink = w->palette().color(QPalette::Active, w->foregroundRole());
        // A group box draws its title over the ground around it, so the search starts from its
        // parent.
        const QColor ground = groundOf(qobject_cast<QGroupBox *>(w) ? w->parentWidget() : w);
        const double ratio = contrastRatio(ink, ground);
        // Each finding names the widget, up to 30 characters of its text, both colours as hex
        // names and the ratio to two decimals. A ratio of 2.1 prints as "2.10:1".
        if (ratio < kTextContrast)
            found << QStringLiteral("%1 '%2' %3 on %4 %5:1")
                         .arg(w->objectName(), text.left(30), ink.name(), ground.name())
                         .arg(ratio, 0, 'f', 2);
    }
    return found;
}

// The first ChildDialog under the client area that reports itself open, or nullptr. The dialog
// loop of the contrast test waits for nullptr before it opens the next dialog.
ChildDialog *openDialog(FrameHarness &h)
{
    for (ChildDialog *d : h.frame->clientArea()->findChildren<ChildDialog *>())
        if (d->isOpen())
            return d;
    return nullptr;
}

// A PressDialog is closed by a click on its OK button. Every other dialog is closed through
// closeDialog().
void closeDialog(ChildDialog *d)
{
    if (auto *press = qobject_cast<PressDialog *>(d))
        press->cmdOK->click();
    else
        d->closeDialog();
}

// The texts a user reads in `root`: shown labels, check boxes and radio buttons.
QList<QWidget *> texts(QWidget *root)
{
    // Unlike poorContrast, this leaves out the root itself.
    QList<QWidget *> found;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        // A label counts only when its text has more than white space. Check boxes and radio
        // buttons count whatever their text.
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().trimmed().isEmpty())
            found << w;
        else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w))
            found << w;
    }
    return found;
}

// Texts below 7 points or wider than their label, as "name 'text' 5.0 pt" or
// "name 'text' 60 px in 41".
QStringList smallOrCut(QWidget *root)
{
    // Each text from texts() is checked for its point size, and each one-line label also for its
    // width and for letters that fall outside it.
    QStringList found;
    for (QWidget *w : texts(root)) {
        // The size asked for: drawn, it is rounded to whole pixels.
        const double points = w->font().pointSizeF() > 0 ? w->font().pointSizeF() : QFontInfo(w->font()).pointSizeF();
        // texts() gives only labels, check boxes and radio buttons, so a non-label is always a
        // QAbstractButton.
        auto *label = qobject_cast<QLabel *>(w);
        const QString text = label ? label->text() : static_cast<QAbstractButton *>(w)->text();
        // For example, 6.99 points passes and 6.9 is reported as "6.9 pt".
        if (points < kLeastPoints - 0.01)
            found << QStringLiteral("%1 '%2' %3 pt").arg(w->objectName(), text).arg(points, 0, 'f', 1);
        // Only single-line, unwrapped labels without a pixmap are measured, since their text runs
        // as one line.
        if (label && !label->wordWrap() && !text.contains(u'\n') && label->pixmap().isNull()) {
            // The room is the contents width less the margin on both sides. A 60 px text in a 45
            // px contents rect with a margin of 2 gives room 41, and so "60 px in 41".
            const int wide = w->fontMetrics().horizontalAdvance(text);
            const int room = label->contentsRect().width() - 2 * label->margin();
            if (wide > room)
                found << QStringLiteral("%1 '%2' %3 px in %4").arg(w->objectName(), text).arg(wide).arg(room);
            // Nor are its letters cut by the label or the box it stands in.
            const QFontMetrics metrics = label->fontMetrics();
            // Places a box as wide as the text and as high as the font inside the contents rect,
            // by the label's alignment mirrored for right-to-left layouts. This is where the line
            // is drawn.
            const QRect line = QStyle::alignedRect(label->layoutDirection(), QStyle::visualAlignment(label->layoutDirection(), label->alignment()),
                                                   QSize(wide, metrics.height()), label->contentsRect());
            // tightBoundingRect is measured from the baseline. Shifting it down by the ascent puts
            // the letters' ink into label coordinates.
            const QRect ink = metrics.tightBoundingRect(text).translated(line.left(), line.top() + metrics.ascent());
            // The same ink, moved by the label's position into its parent's coordinates.
            const QRect inParent = ink.translated(label->pos());
            const QWidget *parent = label->parentWidget();
            // A parent that is the root is judged by its whole rect. Any other parent is judged by
            // its contents rect, so letters over a box's frame count as cut.
            const QRect box = parent == root ? parent->rect() : parent->contentsRect();
            if (!label->rect().contains(ink) || !box.contains(inParent))
                found << QStringLiteral("%1 '%2' cut: letters at %3,%4 %5x%6 in %7x%8")
                             .arg(w->objectName(), text)
                             .arg(inParent.x()).arg(inParent.y()).arg(inParent.width()).arg(inParent.height())
                             .arg(box.width()).arg(box.height());
        }
    }
    return found;
}

// "title 'T' cut at N px" when the title bar of `sub` is too narrow for its title.
QString cutTitle(QMdiSubWindow *sub)
{
    // Empty when the sub-window is at least as wide as widthShowingTitle asks. noSmallOrCutText
    // adds only a non-empty result.
    const int needed = widthShowingTitle(sub);
    return sub->width() < needed ? QStringLiteral("title '%1' cut at %2 px of %3").arg(sub->windowTitle()).arg(sub->width()).arg(needed)
                                 : QString();
}

// The window's parent when that is an MDI sub-window, else null.
QMdiSubWindow *subOf(QWidget *window)
{
    return qobject_cast<QMdiSubWindow *>(window->parentWidget());
}

} // namespace

class TestLegibility : public QObject {
    Q_OBJECT

private slots:
    // Runs after every row, so a dark palette set by one row does not carry into the next row or
    // test.
    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    void textStandsOutUnderEitherPalette_data();
    void textStandsOutUnderEitherPalette();
    void noSmallOrCutText_data();
    void noSmallOrCutText();
    void addressesKeepApartFromNames();
};

void TestLegibility::textStandsOutUnderEitherPalette_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark palette") << true;
    QTest::newRow("light palette") << false;
}

void TestLegibility::textStandsOutUnderEitherPalette()
{
    QFETCH(bool, dark);
    // Set before the harness builds the frame, so every widget created after it starts from this
    // palette.
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    FrameHarness h;
    h.frame->Form_Load();
    QVERIFY(QTest::qWaitForWindowExposed(h.frame.get()));
    test::runTurn(*h.frame);
    // In the default bus, slots 0 to 3 hold the T7, QC4, VL3 and W6, in that order.
    auto *t7 = h.window<frmT7Main>(0);
    auto *qc4 = h.window<frmQC4Main>(1);
    auto *vl3 = h.window<frmVL3Main>(2);
    auto *w6 = h.window<frmW6Main>(3);
    QVERIFY(t7 && qc4 && vl3 && w6);
    // The W6 is left out, as it has no recording panel.
    for (DeviceWindow *w : {static_cast<DeviceWindow *>(t7), static_cast<DeviceWindow *>(qc4), static_cast<DeviceWindow *>(vl3)})
        w->ShowDataRecordingPanel();
    // Opening the views puts their labels in the frame's sweep. processEvents lets them show, so
    // they pass the visibility test.
    FrameDiagnostics *diagnostics = h.frame->diagnostics();
    diagnostics->openStatistics();
    diagnostics->openTrafficMonitor();
    diagnostics->openTrendPlot(t7);
    diagnostics->openTestStation();
    QCoreApplication::processEvents();

    // The frame with its bus panel, the device windows and the views.
    QStringList problems = poorContrast(h.frame.get());
    // Guards against a sweep that checked nothing, which would leave problems empty and pass.
    QVERIFY2(!t7->findChildren<QLabel *>().isEmpty(), "no labels looked at");

    // Each dialog, one at a time.
    const std::vector<std::pair<const char *, std::function<void()>>> dialogs = {
        {"T7 mode", [t7] { t7->mnuLocalT7SetMode->trigger(); }},
        {"QC4 mode", [qc4] { qc4->menuItem(QStringLiteral("Set Mode"))->trigger(); }},
        {"QC4 count mode", [qc4] { qc4->mnuLocalQC4SetCMR[0]->trigger(); }},
        {"VL3 mode", [vl3] { vl3->menuItem(QStringLiteral("Set Mode"))->trigger(); }},
        {"VL3 output", [vl3] { vl3->OutputBitClick(4); }},
        {"W6 output", [w6] { w6->picOutputBit_Click(2); }},
        {"W6 motor", [w6] { w6->imgMotorStatus_Click(0); }},
        {"factory information", [vl3] { vl3->GetFactoryInfo(); }},
    };
    // One at a time: each dialog is opened, swept, closed and waited out before the next, so
    // openDialog never finds the previous one.
    for (const auto &[name, open] : dialogs) {
        open();
        ChildDialog *d = openDialog(h);
        QVERIFY2(d, name);
        // Lets the dialog show, so its texts pass the visibility test in poorContrast.
        QCoreApplication::processEvents();
        for (const QString &p : poorContrast(d))
            problems << QStringLiteral("%1: %2").arg(name, p);
        closeDialog(d);
        QTRY_VERIFY2(!openDialog(h), name);
    }
    // The Connect dialog is not a ChildDialog of the client area, so openDialog cannot find it and
    // it is swept on its own.
    QWidget *connect = h.frame->openConnectDialog();
    QVERIFY(QTest::qWaitForWindowExposed(connect));
    for (const QString &p : poorContrast(connect))
        problems << QStringLiteral("Connect: %1").arg(p);
    connect->close();
    // Every problem from the frame, the dialogs and Connect is reported in one failure, one per
    // line.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

// At the first layout, at each window's least size (tall and square) and at
// its design size.
void TestLegibility::noSmallOrCutText_data()
{
    // Sixteen rows: each of the four models at four sizes.
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("size");
    const char *models[] = {"T7", "QC4", "VL3", "W6"};
    for (int slot = 0; slot < 4; ++slot)
        for (const char *size : {"first", "least, tall", "least, square", "design"})
            QTest::addRow("%s, %s", models[slot], size) << slot << QString::fromLatin1(size);
}

void TestLegibility::noSmallOrCutText()
{
    QFETCH(int, slot);
    QFETCH(QString, size);
    FrameHarness h;
    h.frame->Form_Load();
    test::runTurn(*h.frame);
    DeviceWindow *w = h.windowSlots()[size_t(slot)];
    QMdiSubWindow *sub = subOf(w);
    // The sub-window's frame and title bar. Resizing the sub-window to the wanted size plus this
    // gives the window exactly the wanted size, which is compared after the layout settles.
    const QSize decoration = sub->size() - w->size();
    QSize wanted = w->size();
    // "first" keeps the size the starting layout gave. "least" uses the minimum size, and "square"
    // takes its larger side both ways, so 300x420 becomes 420x420. "design" uses the size hint.
    if (size.startsWith(QLatin1String("least"))) {
        wanted = w->minimumSize();
        if (size.endsWith(QLatin1String("square")))
            wanted = QSize(std::max(wanted.width(), wanted.height()), std::max(wanted.width(), wanted.height()));
    } else if (size == QLatin1String("design")) {
        wanted = w->sizeHint();
    }
    sub->resize(wanted + decoration);
    // A turn of the line and the queued events let the layouts follow the new size before anything
    // is measured.
    test::runTurn(*h.frame);
    QCoreApplication::processEvents();
    QCOMPARE(w->size(), wanted);
    QStringList problems = smallOrCut(w);
    if (const QString title = cutTitle(sub); !title.isEmpty())
        problems << title;
    // Guards against a window with no readable texts, which would pass unchecked.
    QVERIFY(!texts(w).isEmpty());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
}

// Each address's text ends at least two pixels before its device's name starts.
void TestLegibility::addressesKeepApartFromNames()
{
    // Each line gives a model, a number and an address, as sixteenthSlotChangesAddress reads them.
    // This makes five devices at addresses 0, 9, 10, 13 and 14.
    FrameHarness h("T7 1201 0\nQC4 1202 9\nW6 1237 10\nVL3 1236 13\nT7 1203 14\n");
    h.frame->Form_Load();
    BusPanel *panel = h.frame->busPanel();
    int seen = 0;
    // Addresses whose name label is hidden have no device and are skipped. seen must end at five.
    for (int a = 0; a < kAddressCount; ++a) {
        QLabel *address = panel->lblGeneric(a);
        QLabel *name = panel->lblDevice(a);
        if (!name->isVisible())
            continue;
        ++seen;
        // The address label's contents less its margins at left and right.
        const QRect numberRoom = address->contentsRect().adjusted(address->margin(), 0, -address->margin(), 0);
        // topRight gives the last pixel column of the room, here mapped into panel coordinates.
        const int numberEnd = address->mapTo(panel, numberRoom.topRight()).x();
        // Only a right-aligned number ends at the room's right edge, which numberEnd assumes.
        QVERIFY(address->alignment() & Qt::AlignRight);
        QVERIFY(address->fontMetrics().horizontalAdvance(address->text()) <= numberRoom.width());
        // The name starts after its margin and after its indent when that is positive. A negative
        // indent adds nothing, because the bool multiplies it by zero.
        const QRect nameRoom = name->contentsRect().adjusted(name->margin() + name->indent() * (name->indent() > 0), 0, 0, 0);
        const int nameStart = name->mapTo(panel, nameRoom.topLeft()).x();
        // The gap must exceed 2 px. A number ending at x 120 needs the name to start at 123 or
        // later.
        QVERIFY2(nameStart - numberEnd > 2, qPrintable(QStringLiteral("%1: %2 then %3").arg(a).arg(numberEnd).arg(nameStart)));
        QCOMPARE(smallOrCut(name), QStringList());
        // Bold, as while its window is the active one, it still fits.
        QFont bold = name->font();
        bold.setBold(true);
        // The bold name must fit the same room as the regular one.
        QVERIFY2(QFontMetrics(bold).horizontalAdvance(name->text()) <= nameRoom.width(), qPrintable(name->text()));
    }
    QCOMPARE(seen, 5);
}

QTEST_MAIN(TestLegibility)
#include "tst_legibility.moc"
