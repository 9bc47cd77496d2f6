#pragma once

#include "PortSearch.h"
#include "transports/BytePipe.h"

#include "bus/BusDriver.h"
#include "bus/ZltStatus.h"
#include "bus/diag/Diagnostics.h"
#include "bus/protocol/Commands.h"
#include "bus/protocol/Frame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zlt {

// The bus over a byte pipe (a local serial port or pseudo-terminal, or a line
// reached over the network) with the ZLT wire protocol of docs/protocol.md:
// timeouts from the baud rate and the pipe's own delay, CRC, retries,
// confirmed address and rate changes, and recovery of a lost port.
class SerialBus : public BusDriver, public diag::Diagnostics, public PortSearchReport {
public:
    // InitializeZLT flags.
    static constexpr int32_t kInitAutoBaud = 0x01;   // nothing at the start rate: try the other four
    static constexpr int32_t kInitKeepRate = 0x20;   // start at the rate last in use, not the start rate

    // Link timing; the defaults suit a real line, tests may shorten the margin.
    struct Timing {
        int turnaroundMs = protocol::kTurnaroundMs;  // device reply delay allowed
        int marginMs = 20;                          // scheduling slack added to every timeout
        int settleMs = protocol::kSettleMs;         // wait after a rate change or reset
    };

    // `port` is used unless InitializeZLT names /dev/ttyUSB<n>; `baudRate` is
    // the rate tried first. A `port` of "auto" (kPortSearchName) makes
    // InitializeZLT(0, ...) search: the preferred ports, then the ports that
    // ZLT_PORT_SEARCH or the default patterns name (PortSearch.h), each at
    // every rate; the first with devices wins.
    explicit SerialBus(std::string port, int32_t baudRate = 9600);
    ~SerialBus() override;

    void setTiming(const Timing &timing) { m_timing = timing; }
    // Where an unusable start rate came from, for InitializeZLT's refusal
    // ("ZLT_BAUD '115200abc' is not ..."); empty: the rate itself is named.
    void setStartRateProblem(std::string text) { m_startRateProblem = std::move(text); }
    const Timing &timing() const { return m_timing; }
    const std::string &portName() const { return m_path; }
    int32_t baudRate() const { return m_baud; }
    // Where the bus is reached, as the pipe describes it ("/dev/ttyUSB0", "rfc2217://bench7:4001").
    std::string portDescription() const { return m_pipe ? m_pipe->describe() : m_path; }
    // Delay the pipe adds to every reply wait (adapter latency, network round trip), in ms.
    int pipeDelayMs() const { return m_pipe ? m_pipe->extraDelayMs() : 0; }
    // How long a reply to `command` is waited for at the current rate.
    int timeoutMs(protocol::Command command) const;

    // PortSearchReport.
    std::vector<PortTry> lastSearch() const override { return m_tries; }
    void setPreferredPorts(const std::vector<std::string> &ports) override { m_preferred = ports; }
    bool searches() const override { return isPortSearch(m_configuredPort); }

    // Diagnostics.
    diag::LinkInfo linkInfo() const override;
    diag::LinkMonitor &monitor() override { return m_monitor; }

protected:
    void carry(Transaction &transaction) override;

private:
    using Clock = std::chrono::steady_clock;

    static constexpr int kAttempts = 3;        // the first try and up to two retries
    static constexpr int kFirstBackoffMs = 100;
    static constexpr int kMaxBackoffMs = 2000;
    static std::string hexByte(uint8_t value);
    static std::string attemptsText(int attempts);

    // The front (SerialBus.cpp): the operations the driver answers itself or
    // with more than one exchange; the rest go to the link as one command each.
    int32_t perform(Transaction &transaction);
    // The bus is open and `index` is in its table.
    int32_t checkIndex(const char *operation, int32_t index);
    int32_t deviceInfo(int32_t index, std::array<int32_t, kMaxOutputs> &out);
    int32_t factoryRecord(int32_t index, std::array<int32_t, kMaxOutputs> &out);
    int32_t setAddress(int32_t serial, int32_t newAddress);
    int32_t changeRate(int32_t baudRate);
    int32_t resetBus();
    int32_t commPort(int32_t &port);
    // What the transaction being carried did on the line.
    LineLog &line();

    struct Device {
        int32_t type = 0;
        int32_t serial = 0;
        int32_t version = 0;
        int32_t address = 0;
    };

    // The link (SerialLink.cpp): the pipe and its reopening, one exchange of
    // a request and its reply, and the retries of a command.
    // What one request/reply exchange came to.
    enum class Outcome { Reply, NoAnswer, BadCrc, Truncated, WrongAddress, Lost, IoError };
    struct Attempt {
        Outcome outcome = Outcome::NoAnswer;
        int detail = 0;   // Truncated: bytes seen; WrongAddress: the address that answered
    };
    // A request's payload, built in place.
    struct Payload {
        uint8_t bytes[protocol::kMaxPayload] = {};
        size_t size = 0;
        Payload() = default;
        Payload(std::initializer_list<int32_t> values) : Payload(values.begin(), values.size()) {}
        Payload(const int32_t *values, size_t count);
    };
    // One device command with up to `attempts` tries, decoding the reply into `out`.
    int32_t transact(protocol::Command command, int32_t address, const Payload &payload, int32_t *out,
                     int attempts);
    int32_t transactAttempts(protocol::Command command, int32_t address, const Payload &payload, int32_t *out,
                             int attempts);
    // transact() after the open and address checks, with the command's retry policy.
    int32_t call(protocol::Command command, int32_t address, const Payload &payload, int32_t *out);
    int32_t broadcast(protocol::Command command, const Payload &payload);
    // The reply, when there is one, is in m_reply.
    Attempt exchange(const protocol::CommandInfo &info, uint8_t address, const Payload &payload);
    // Sends a request after discarding pending input; Outcome::Reply means it went out.
    Outcome send(const protocol::CommandInfo &info, uint8_t address, const Payload &payload, uint8_t &sequence,
                 int &error);
    // Reads until `deadline`, handing every good frame to `take` until it returns
    // true; take(nullptr) tells that damaged bytes came before the next frame.
    using Take = std::function<bool(protocol::Frame *)>;
    Outcome receive(Clock::time_point deadline, const Take &take, int &error);
    // Hands the parser's frames to `take` (take(nullptr) after damage) until
    // one is taken (true) or none is left; `idle`: the line went quiet.
    bool offerFrames(const Take &take, bool idle);
    // Logs what the parser passed over since the last call; true when a frame was damaged.
    bool logDamage();
    // Logs the frame the parser gave last, judged `verdict`.
    void heard(diag::Verdict verdict);
    // The text of an I/O failure's errno.
    std::string ioErrorText(int error) const;
    // Identify at `address`; ZLT_OK and `found` filled when a device answers.
    int32_t identify(int32_t address, int attempts, Device &found);
    // A new pipe for m_path, opened at `baud`; ZLT_OK or a status with `error` set.
    int32_t openPipe(int32_t baud, std::string &error);
    void closePipe();
    int32_t checkOpen(const char *operation);
    int32_t checkAddress(const char *operation, int32_t address);
    int32_t portLost(const char *operation);
    std::string context(const char *operation, int32_t address, int attempt, int attempts) const;
    const Device *deviceAt(int32_t address) const;

    // The scan (SerialScan.cpp): the slotted Identify all at one rate, the
    // rate found by trying each, rate changes confirmed, and the port search.
    // What a scan at one rate saw besides good replies, for its error text.
    struct ScanSeen {
        bool rateIsRight = false;   // a damaged or misplaced frame that reads as an answer to the scan
        uint16_t crc = 0;           // addresses whose replies failed their CRC check (bit per address)
        uint16_t truncated = 0;     // ... came cut short
        uint16_t misaddressed = 0;  // ... carried another address
        bool any() const { return rateIsRight || crc || truncated || misaddressed; }
        std::string describe() const;
    };
    int32_t scanAtCurrentRate(std::vector<Device> &found, ScanSeen &seen);
    // What the listening windows of one scan made of each address.
    struct Slots {
        Device heard[15];
        bool present[15] = {};   // a good reply in its own slot
        bool unsure[15] = {};    // a good reply that may have come from another slot
        bool suspect[15] = {};   // damage may have hidden a reply from here
        bool onlyNoise = false;  // the last window heard skipped bytes and nothing readable
    };
    // One listening window of Identify all, adding to `slots`.
    int32_t listenSlots(Slots &slots, ScanSeen &seen);
    // Asks an unsure address (and the one below) whether its reply was its own.
    int32_t confirmSlot(Slots &slots, int32_t address, ScanSeen &seen);
    int32_t switchRate(int32_t baud, const char *operation);
    // Pings every known device at the current rate; lists those that did not answer.
    int32_t confirmDevices(const char *operation);

    int32_t initialize(int32_t portHint, int32_t flags);
    // InitializeZLT on m_path; m_tryResult says what it gave in a few words.
    int32_t initializeOn(int32_t flags);
    int32_t searchPorts(int32_t flags);
    std::vector<std::string> searchCandidates() const;

    std::string m_configuredPort;
    std::string m_path;
    int32_t m_startBaud;
    std::string m_startRateProblem;
    int32_t m_baud;
    Timing m_timing;
    std::unique_ptr<BytePipe> m_pipe;
    protocol::FrameParser m_parser{protocol::FrameKind::Reply};
    protocol::Frame m_frame;   // the frame being parsed, its storage reused
    protocol::Frame m_reply;   // the last exchange's reply
    uint8_t m_request[protocol::kMaxFrameSize] = {};
    Attempt m_lastAttempt;   // transact()'s last attempt
    uint8_t m_sequence = 0;
    size_t m_partial = 0;   // bytes of an incomplete frame when the last receive() ended

    bool m_initialized = false;
    bool m_lost = false;
    Clock::time_point m_reopenAt{};
    int m_backoffMs = 0;

    std::vector<Device> m_devices;
    std::vector<std::string> m_preferred;
    std::vector<PortTry> m_tries;
    std::string m_tryResult;
    std::string m_byId;   // the port's /dev/serial/by-id name, to find the adapter again
    std::string m_usbSerial;  // its USB serial number, for when the by-id name is gone too
    LastError m_error;
    diag::LinkMonitor m_monitor;
    LineLog *m_line = nullptr;   // the log of the transaction being carried
    LineLog m_unlogged;          // where the line goes between transactions
};

} // namespace zlt
