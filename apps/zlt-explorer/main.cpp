// zlt-explorer: the command line, the choice of driver, the application.

#include "cli/DriverChoice.h"

#include "cli/CommandLine.h"
#include "shell/QtInteraction.h"
#include "shell/frmContainer.h"
#include "bus/drivers/SwitchableBus.h"
#include "session/KnownSettings.h"
#include "session/SessionStore.h"
#include "shell/ConnectDialog.h"
#include "shell/FolderMemory.h"

#include <QApplication>
#include <QFont>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const zlt::Options options = zlt::parseCommandLine(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "zlt-explorer: %s\n", qPrintable(options.error));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(zlt::usageText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zlt-explorer %s\n", ZLT_VERSION);
        return 0;
    }

    QString error;
    std::unique_ptr<zlt::BusDriver> driver = zlt::makeDriver(options, error);
    if (!driver) {
        std::fprintf(stderr, "zlt-explorer: %s\n", qPrintable(error));
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZLT Explorer"));
    QApplication::setApplicationVersion(QStringLiteral(ZLT_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    // The windows name the faces of their design; map them to metric-compatible ones.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));

    // Connect replaces the driver inside it while the program runs.
    zlt::SwitchableBus bus(std::move(driver), zlt::connectionText(options).toStdString());
    zlt::SessionStore store;
    // A second copy for the same user reads the settings but writes none of them.
    store.claim();
    // Each device's last known settings, for the offer to copy them to a replacement.
    zlt::settings::KnownSettings known;
    zlt::QtInteraction ui;
    // File dialogs open where they were last used, unless the run restores nothing.
    zlt::FolderMemory folders(ui, store);
    zlt::frmContainer frame(bus, options.noRestore ? static_cast<zlt::Interaction &>(ui) : folders);
    frame.setSessionStore(&store, !options.noRestore);
    frame.setKnownSettings(&known);
    ui.setParent(&frame);
    QObject::connect(&frame, &zlt::frmContainer::programEnded, &app, &QCoreApplication::exit);
    frame.Form_Load(options.demo);
    if (frame.ended())
        return frame.exitCode();
    frame.UpdateDisplays();
    const int code = app.exec();
    return frame.ended() ? frame.exitCode() : code;
}
