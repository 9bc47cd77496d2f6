// Loading driver libraries, and what libzltdrv does with its port settings.

#include "Backends.h"

#include "bus/status/ZltStatus.h"
#include "capi/CallGuard.h"
#include "capi/zltdrv.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <dlfcn.h>
#include <functional>
#include <stdexcept>
#include <unistd.h>

using namespace zlt;

class TestSerialLibrary : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function, so a ZLT_PORT or ZLT_BAUD set by one test
    // cannot steer the next library load. ZLT_MARGIN is not cleared here; its own test unsets it
    // right after use.
    void cleanup()
    {
        unsetenv("ZLT_PORT");
        unsetenv("ZLT_BAUD");
    }

    // A path that cannot be loaded must make loadLibraryDriver return a false driver and leave an
    // error text that names the path it tried.
    void missingLibrary()
    {
        std::string error;
        QVERIFY(!loadLibraryDriver("/nonexistent/libzltdrv.so", error));
        QVERIFY2(QString::fromStdString(error).contains("/nonexistent/libzltdrv.so"), error.c_str());
    }

    // The partial library is missing some exported functions. The error lists every missing name
    // after "<path> lacks", separated by ", ". The list starts with GetDeviceInfo and
    // GetAllDeviceInfo and ends with W6SetMotors. InitializeZLT and GetNumberOfDevices must not
    // appear in it.
    void missingFunctionsAreNamed()
    {
        std::string error;
        QVERIFY(!loadLibraryDriver(ZLT_PARTIAL_LIBRARY_PATH, error));
        const QString text = QString::fromStdString(error);
        QVERIFY2(text.startsWith(QString(ZLT_PARTIAL_LIBRARY_PATH) + " lacks GetDeviceInfo, GetAllDeviceInfo, "),
                 qPrintable(text));
        QVERIFY2(text.endsWith(", W6SetMotors"), qPrintable(text));
        QVERIFY(!text.contains("InitializeZLT") && !text.contains("GetNumberOfDevices"));
    }

    // The port ZLT_PORT names; a path too long to open keeps its cause in the text.
    void portFromEnvironment_data()
    {
        // The port column is written to ZLT_PORT. Start and end are matched against the two ends
        // of the error text, so the middle of a long path is never pinned down.
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("missing port") << "/nonexistent/zlt-port"
                                      << "Port cannot be opened: /nonexistent/zlt-port: No such file or directory"
                                      << "/nonexistent/zlt-port: No such file or directory";
        // The middle directory name is 600 'p' characters, too long for one path component, so
        // opening fails with ENAMETOOLONG rather than ENOENT.
        QTest::newRow("path too long") << "/tmp/" + QString(600, u'p') + "/zlt-port"
                                       << "Port cannot be opened: /tmp/pppp" << "pppp/zlt-port: File name too long";
    }

    void portFromEnvironment()
    {
        QFETCH(QString, port);
        QFETCH(QString, start);
        QFETCH(QString, end);
        // The final argument 1 lets setenv overwrite any value already present. The variable is
        // set before the library is loaded and before InitializeZLT.
        setenv("ZLT_PORT", port.toLocal8Bit().constData(), 1);
        std::string error;
        auto driver = loadLibraryDriver(ZLT_LIBRARY_PATH, error);
        QVERIFY2(driver, error.c_str());
        // With ZLT_PORT set, the port number 0 passed here does not decide the path; the error
        // text shows the path from the environment.
        QCOMPARE(driver->InitializeZLT(0, 1), int32_t(ZLT_ERR_PORT_OPEN));
        // GetLastErrorText is given a buffer of kErrorTextSize chars. The test reads the result
        // back as a NUL-terminated string.
        char text[kErrorTextSize];
        driver->GetLastErrorText(text);
        const QString shown(text);
        QVERIFY2(shown.startsWith(start) && shown.endsWith(end), text);
    }

    void defaultPortAndPortNumber()
    {
        // If a real adapter exists, opening could succeed or fail for another cause, so the exact
        // texts below would not hold.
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

    // ZLT_BAUD is one of the five rates written plainly, or InitializeZLT
    // refuses it naming the variable and quoting its value; a good one opens.
    void rateFromEnvironment_data()
    {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<int>("status");
        // Each refused row is close to a valid rate. "1e5" is 100000 in exponent form. "9601" is
        // all digits but not in the list. "+9600" and " 9600" carry a sign or a space that a
        // lenient integer parse would accept.
        QTest::newRow("trailing letters") << "115200abc" << int(ZLT_ERR_BAD_BAUD_RATE);
        QTest::newRow("leading space") << " 9600" << int(ZLT_ERR_BAD_BAUD_RATE);
        QTest::newRow("letters") << "abc" << int(ZLT_ERR_BAD_BAUD_RATE);
        QTest::newRow("exponent") << "1e5" << int(ZLT_ERR_BAD_BAUD_RATE);
        QTest::newRow("not a rate") << "9601" << int(ZLT_ERR_BAD_BAUD_RATE);
        QTest::newRow("sign") << "+9600" << int(ZLT_ERR_BAD_BAUD_RATE);
        QTest::newRow("a rate") << "115200" << int(ZLT_OK);
    }

    void rateFromEnvironment()
    {
        QFETCH(QString, baud);
        QFETCH(int, status);
        // The serial backend supplies a server whose path becomes ZLT_PORT. Its error text must be
        // empty before that path is used.
        test::Backend b(test::BackendKind::Serial);
        QVERIFY2(b.error().empty(), b.error().c_str());
        setenv("ZLT_PORT", b.server()->path().c_str(), 1);
        setenv("ZLT_BAUD", baud.toLocal8Bit().constData(), 1);
        std::string error;
        auto driver = loadLibraryDriver(ZLT_LIBRARY_PATH, error);
        QVERIFY2(driver, error.c_str());
        QCOMPARE(driver->InitializeZLT(0, 1), int32_t(status));
        // Re-initialising at the rate in use keeps to the same refusal.
        QCOMPARE(driver->InitializeZLT(0, 33), int32_t(status));
        char text[kErrorTextSize];
        driver->GetLastErrorText(text);
        // When the rate is accepted, the bus is expected to report 4 devices and to close cleanly.
        // The refusal checks below are skipped.
        if (status == ZLT_OK) {
            QCOMPARE(driver->GetNumberOfDevices(), 4);
            QCOMPARE(driver->CloseZLT(), int32_t(ZLT_OK));
            return;
        }
        // The text quotes the exact ZLT_BAUD value through arg, so each row checks its own
        // spelling.
        QCOMPARE(QString(text), QString("Invalid baud rate: InitializeZLT: ZLT_BAUD '%1' is not a rate; use one of "
                                        "9600, 19200, 38400, 57600, 115200")
                                    .arg(baud));
        // Even after two refused calls, the bus is still reported as not initialised.
        QCOMPARE(driver->IsInitialized(), 0);
    }

    // ZLT_MARGIN is a whole number of ms up to a minute, or InitializeZLT
    // refuses it naming the variable and quoting its value, before any port opens.
    void marginFromEnvironment_data()
    {
        QTest::addColumn<QString>("margin");
        QTest::addColumn<int>("status");
        QTest::newRow("letters") << "abc" << int(ZLT_ERR_INVALID_ARGUMENT);
        // "-5" is negative, and "60001" is one past the 60000 limit.
        QTest::newRow("negative") << "-5" << int(ZLT_ERR_INVALID_ARGUMENT);
        QTest::newRow("over a minute") << "60001" << int(ZLT_ERR_INVALID_ARGUMENT);
        // Twenty digits exceed even a 64-bit integer, so this checks that overflow is refused
        // rather than wrapped.
        QTest::newRow("huge") << "99999999999999999999" << int(ZLT_ERR_INVALID_ARGUMENT);
        QTest::newRow("a margin") << "250" << int(ZLT_OK);
    }

    void marginFromEnvironment()
    {
        QFETCH(QString, margin);
        QFETCH(int, status);
        // This test drives the library backend's bus directly instead of calling loadLibraryDriver
        // itself.
        test::Backend b(test::BackendKind::Library);
        QVERIFY2(b.error().empty(), b.error().c_str());
        setenv("ZLT_MARGIN", margin.toLocal8Bit().constData(), 1);
        const int32_t result = b.bus().InitializeZLT(0, 1);
        // The variable is removed before any QCOMPARE can return early, because cleanup does not
        // clear ZLT_MARGIN.
        unsetenv("ZLT_MARGIN");
        QCOMPARE(result, int32_t(status));
        if (status == ZLT_OK) {
            QCOMPARE(b.bus().GetNumberOfDevices(), 4);
            return;
        }
        char text[kErrorTextSize];
        b.bus().GetLastErrorText(text);
        QCOMPARE(QString(text), QString("Invalid argument: InitializeZLT: ZLT_MARGIN '%1' is not a whole number of "
                                        "ms from 0 to 60000")
                                    .arg(margin));
        QCOMPARE(b.bus().IsInitialized(), 0);
    }

    void commPortOfTheOpenBus()
    {
        test::Backend b(test::BackendKind::Library);
        QVERIFY2(b.error().empty(), b.error().c_str());
        int32_t port = -1;
        // Before InitializeZLT, GetCommPort must refuse with ZLT_ERR_NOT_INITIALIZED.
        QCOMPARE(b.bus().GetCommPort(port), int32_t(ZLT_ERR_NOT_INITIALIZED));
        QCOMPARE(b.bus().InitializeZLT(0, 0), int32_t(ZLT_OK));
        QCOMPARE(b.bus().GetCommPort(port), int32_t(ZLT_OK));
        const std::string path = b.server()->path();  // /dev/pts/N
        // The expected number is the digits after the last '/', for example /dev/pts/7 gives 7.
        QCOMPARE(port, std::stoi(path.substr(path.rfind('/') + 1)));
    }

    // A port name whose number does not fit 32 bits gives an error, not an
    // exception through the C interface (which ended the calling program).
    void commPortNumberTooLong()
    {
        test::Backend b(test::BackendKind::Serial);
        QVERIFY2(b.error().empty(), b.error().c_str());
        QTemporaryDir dir;
        // The link name ends in 12345678901, which is larger than the int32 maximum of 2147483647.
        // The link points at the server, so the port still opens.
        const std::string link = dir.filePath("ttyZLT12345678901").toStdString();
        QCOMPARE(symlink(b.server()->path().c_str(), link.c_str()), 0);
        setenv("ZLT_PORT", link.c_str(), 1);
        setenv("ZLT_BAUD", "115200", 1);
        std::string error;
        auto driver = loadLibraryDriver(ZLT_LIBRARY_PATH, error);
        QVERIFY2(driver, error.c_str());
        // Initialisation succeeds through the link; the trailing number only causes trouble when
        // GetCommPort parses it.
        QCOMPARE(driver->InitializeZLT(0, 0), int32_t(ZLT_OK));
        int32_t port = -1;
        QCOMPARE(driver->GetCommPort(port), int32_t(ZLT_ERR_OUT_OF_RANGE));
        // On the range error, the out value stays at the -1 it had before the call.
        QCOMPARE(port, -1);
        char text[kErrorTextSize];
        driver->GetLastErrorText(text);
        QCOMPARE(QString(text), QString::fromStdString("Value out of range: GetCommPort: the number at the end of "
                                                       + link + " does not fit a port number"));
    }

    // Every C function with out-pointers refuses NULL ones before doing
    // anything, with the status for an invalid argument and a text naming it.
    void nullOutPointersRefused()
    {
        // The library is opened with dlopen so the raw exported C symbols are called. RTLD_NOW
        // resolves every symbol at load time, and RTLD_LOCAL keeps them out of the global
        // namespace.
        void *library = dlopen(ZLT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(library, dlerror());
        // A missing symbol stops the run with qFatal instead of letting the test call through a
        // null pointer.
        const auto function = [library](const char *name) {
            void *symbol = dlsym(library, name);
            if (!symbol)
                qFatal("%s is missing", name);
            return symbol;
        };
// Each entry pairs the function name with a lambda. The lambda casts the symbol to the type
// declared for that name in zltdrv.h and calls it with the listed arguments.
#define ZLT_CALL(name, ...) {#name, [&] { return reinterpret_cast<decltype(&::name)>(function(#name))(__VA_ARGS__); }}
        // v is the shared non-null target. Each entry passes exactly one nullptr, so the refusal
        // must come from that pointer. No InitializeZLT is ever called, so the NULL check has to
        // happen before the bus-state check, which would otherwise give ZLT_ERR_NOT_INITIALIZED.
        int32_t v = 0;
        const std::pair<const char *, std::function<int32_t()>> calls[] = {
            ZLT_CALL(GetDeviceInfo, 0, &v, &v, nullptr, &v),
            ZLT_CALL(GetAllDeviceInfo, 0, &v, &v, &v, &v, &v, &v, &v, nullptr),
            ZLT_CALL(GetCommPort, nullptr),
            ZLT_CALL(IsAnalog, 3, nullptr),
            ZLT_CALL(GetBusyStatus, nullptr),
            ZLT_CALL(QC4GetAllPositions, 0, &v, nullptr, &v, &v),
            ZLT_CALL(T7GetMode, 3, nullptr),
            ZLT_CALL(T7GetResolution, 3, nullptr),
            ZLT_CALL(T7GetPosition, 3, nullptr),
            ZLT_CALL(QC4GetMode, 0, nullptr),
            ZLT_CALL(QC4GetResolution, 0, 1, nullptr),
            ZLT_CALL(QC4GetPosition, 0, 1, nullptr),
            ZLT_CALL(QC4GetCMR, 0, 1, nullptr),
            ZLT_CALL(VL3GetMode, 13, nullptr),
            ZLT_CALL(VL3GetResolution, 13, nullptr),
            ZLT_CALL(VL3GetPosition1, 13, nullptr),
            ZLT_CALL(VL3GetPosition2, 13, nullptr),
            ZLT_CALL(VL3GetInput, 13, nullptr),
            ZLT_CALL(W6GetInput, 10, nullptr),
            ZLT_CALL(GetLastErrorText, nullptr),
        };
#undef ZLT_CALL
        const auto getText = reinterpret_cast<decltype(&::GetLastErrorText)>(function("GetLastErrorText"));
        for (const auto &[name, call] : calls) {
            QCOMPARE(call(), int32_t(ZLT_ERR_INVALID_ARGUMENT));
            // The buffer is zeroed on every pass so text left from the previous entry cannot
            // satisfy the comparison.
            std::array<char, kErrorTextSize> text{};
            // Called with a real buffer, GetLastErrorText returns ZLT_OK, even right after its own
            // NULL call was refused.
            QCOMPARE(getText(text.data()), int32_t(ZLT_OK));
            QCOMPARE(QString(text.data()), QString("Invalid argument: %1: an out-pointer is NULL").arg(name));
        }
        // The bus's own failures are reported again once it has one.
        const auto getMode = reinterpret_cast<decltype(&::T7GetMode)>(function("T7GetMode"));
        // A call with valid pointers on the uninitialised bus replaces the invalid-argument text
        // with the bus's own error.
        QCOMPARE(getMode(3, &v), int32_t(ZLT_ERR_NOT_INITIALIZED));
        std::array<char, kErrorTextSize> text{};
        getText(text.data());
        QVERIFY2(QString(text.data()).startsWith("Bus not initialised"), text.data());
        dlclose(library);
    }

    // What the C functions run their work through: an exception becomes a
    // status with a text, and stays the latest error until the work fails.
    void guardTurnsExceptionsIntoStatus_data()
    {
        // thrown selects the throw in the lambda: 0 throws std::out_of_range("stoi"), and 1 throws
        // the int 42. status selects Answer::Status when true and Answer::Value when false.
        QTest::addColumn<int>("thrown");  // 0 a standard exception, 1 anything else
        QTest::addColumn<bool>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("out_of_range, status") << 0 << true << "Internal driver error: GetCommPort: stoi";
        QTest::newRow("out_of_range, count") << 0 << false << "Internal driver error: GetCommPort: stoi";
        QTest::newRow("not an exception class") << 1 << true
                                                << "Internal driver error: GetCommPort: unexpected exception";
    }

    void guardTurnsExceptionsIntoStatus()
    {
        QFETCH(int, thrown);
        QFETCH(bool, status);
        QFETCH(QString, text);
        capi::CallGuard guard;
        const auto answer = status ? capi::CallGuard::Answer::Status : capi::CallGuard::Answer::Value;
        // The name passed to run appears in the text after "Internal driver error: ". After it
        // comes what() for a standard exception, or "unexpected exception" for anything else.
        const int32_t result = guard.run("GetCommPort", answer, [thrown]() -> int32_t {
            if (thrown == 0)
                throw std::out_of_range("stoi");
            throw 42;
        });
        // A caught exception gives ZLT_ERR_INTERNAL under Answer::Status and 0 under
        // Answer::Value.
        QCOMPARE(result, status ? int32_t(ZLT_ERR_INTERNAL) : int32_t(0));
        QVERIFY(guard.hasLatestError());
        QCOMPARE(QString::fromStdString(guard.error().text()), text);
        // Work that returns ZLT_OK leaves the stored exception text as the latest error.
        QCOMPARE(guard.run("T7GetMode", answer, [] { return int32_t(ZLT_OK); }), int32_t(ZLT_OK));
        QVERIFY(guard.hasLatestError());
        // Under Answer::Status a non-OK return counts as a failure, and the guard no longer holds
        // the exception as its latest error. Under Answer::Value the same return is only a value,
        // so the exception text stays.
        QCOMPARE(guard.run("T7GetMode", answer, [] { return int32_t(ZLT_ERR_NO_ANSWER); }),
                 int32_t(ZLT_ERR_NO_ANSWER));
        QCOMPARE(guard.hasLatestError(), !status);  // a count is no failure of the work
    }

    // A library that reports far too many devices and writes its error text
    // far past the limit is held to the table's 16 slots and to the buffer.
    void misbehavingLibraryIsHeldIn()
    {
        std::string error;
        // The rogue library loads normally; its misbehaviour only shows in what it returns and
        // writes.
        auto driver = loadLibraryDriver(ZLT_ROGUE_LIBRARY_PATH, error);
        QVERIFY2(driver, error.c_str());
        QCOMPARE(driver->InitializeZLT(0, 1), int32_t(ZLT_OK));
        // The library reports far more devices than the table holds, and the count seen through
        // the driver is held to 16.
        QCOMPARE(driver->GetNumberOfDevices(), int32_t(16));
        // The after array sits right behind the text array, so any write past kErrorTextSize lands
        // in bytes the test can inspect.
        struct {
            std::array<char, kErrorTextSize> text;
            std::array<char, 4096> after;
        } buffer;
        // Both parts are filled with '?' so every byte the driver writes can be seen.
        buffer.text.fill('?');
        buffer.after.fill('?');
        QCOMPARE(driver->GetLastErrorText(buffer.text.data()), int32_t(ZLT_OK));
        // QByteArray stops at the first NUL. An exact match with kErrorTextSize - 1 'E' characters
        // therefore proves the terminator sits in the last slot of text.
        QCOMPARE(QByteArray(buffer.text.data()), QByteArray(kErrorTextSize - 1, 'E'));
        QVERIFY(std::all_of(buffer.after.begin(), buffer.after.end(), [](char c) { return c == '?'; }));
    }
};

// QTEST_GUILESS_MAIN supplies main and runs every private slot under a QCoreApplication, with no
// GUI.
QTEST_GUILESS_MAIN(TestSerialLibrary)
#include "tst_serial_library.moc"
