// Loading driver libraries, and what libzltdrv does with its port settings.

#include "Backends.h"

#include "bus/ZltStatus.h"

#include <QtTest>
#include <unistd.h>

using namespace zlt;

// Tests loadLibraryDriver and the driver it returns. A path that does not exist, or a library
// lacking functions, is refused with a message naming what is wrong. InitializeZLT takes its port
// from ZLT_PORT or from the port number. cleanup clears both environment variables after each
// test. The last test opens a bus through test::Backend against a server on a pseudo-terminal.
class TestSerialLibrary : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls cleanup after each test function, so ZLT_PORT set in one test does not reach
    // the next.
    void cleanup()
    {
        unsetenv("ZLT_PORT");
        unsetenv("ZLT_BAUD");
    }

    void missingLibrary()
    {
        std::string error;
        QVERIFY(!loadLibraryDriver("/nonexistent/libzltdrv.so", error));
        QVERIFY2(QString::fromStdString(error).contains("/nonexistent/libzltdrv.so"), error.c_str());
    }

    void missingFunctionsAreNamed()
    {
        std::string error;
        QVERIFY(!loadLibraryDriver(ZLT_PARTIAL_LIBRARY_PATH, error));
        const QString text = QString::fromStdString(error);
        // The error lists every missing function after the library path, separated by commas.
        QVERIFY2(text.startsWith(QString(ZLT_PARTIAL_LIBRARY_PATH) + " lacks GetDeviceInfo, GetAllDeviceInfo, "),
                 qPrintable(text));
        QVERIFY2(text.endsWith(", W6SetMotors"), qPrintable(text));
        // Functions the partial library has are not named.
        QVERIFY(!text.contains("InitializeZLT") && !text.contains("GetNumberOfDevices"));
    }

    void portFromEnvironment()
    {
        // ZLT_PORT takes the place of the port that the number would pick.
        setenv("ZLT_PORT", "/nonexistent/zlt-port", 1);
        std::string error;
        auto driver = loadLibraryDriver(ZLT_LIBRARY_PATH, error);
        QVERIFY2(driver, error.c_str());
        // The error text adds the system's message for the failed open.
        QCOMPARE(driver->InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
        char text[kErrorTextSize];
        driver->GetLastErrorText(text);
        QCOMPARE(QString(text), QString("Port cannot be opened: /nonexistent/zlt-port: No such file or directory"));
    }

    void defaultPortAndPortNumber()
    {
        // Port number n opens /dev/ttyUSBn; the test is skipped where such a port exists, because
        // the open would then succeed.
        if (access("/dev/ttyUSB0", F_OK) == 0 || access("/dev/ttyUSB3", F_OK) == 0)
            QSKIP("this machine has USB serial ports");
        std::string error;
        auto driver = loadLibraryDriver(ZLT_LIBRARY_PATH, error);
        QVERIFY2(driver, error.c_str());
        char text[kErrorTextSize];
        QCOMPARE(driver->InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
        driver->GetLastErrorText(text);
        QCOMPARE(QString(text), QString("Port cannot be opened: /dev/ttyUSB0: No such file or directory"));
        QCOMPARE(driver->InitializeZLT(3, 1), int32_t(ZLT_ERR_PORT_OPEN));
        driver->GetLastErrorText(text);
        QCOMPARE(QString(text), QString("Port cannot be opened: /dev/ttyUSB3: No such file or directory"));
    }

    void commPortOfTheOpenBus()
    {
        test::Backend b(test::BackendKind::Library);
        QVERIFY2(b.error().empty(), b.error().c_str());
        int32_t port = -1;
        // Before InitializeZLT there is no port to report.
        QCOMPARE(b.bus().GetCommPort(port), int32_t(ZLT_ERR_NOT_INITIALIZED));
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        QCOMPARE(b.bus().GetCommPort(port), int32_t(ZLT_OK));
        const std::string path = b.server()->path();  // /dev/pts/N
        // The port number is the digits after the last slash of the pseudo-terminal path, such as
        // 7 for /dev/pts/7.
        QCOMPARE(port, std::stoi(path.substr(path.rfind('/') + 1)));
    }
};

QTEST_GUILESS_MAIN(TestSerialLibrary)
#include "tst_serial_library.moc"
