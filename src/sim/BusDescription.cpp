/*
 * Reads a text description of a simulated bus. Each entry gives a model, a serial number, an
 * address and key=value settings. Entries are split by lines and by ';', and '#' starts a comment.
 * Each entry builds a fresh SimDevice through newDevice, and SettingParser applies its settings
 * one key at a time. parse then enforces the whole-bus rules, that each address 0..14 and each
 * serial number appears once, and reports the first problem as "source:line: why". load reads a
 * file with a size limit and hands the text to parse; defaultBus parses the built-in text.
 */
#include "BusDescription.h"

#include "util/FileReading.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace zlt::sim {

namespace {

// defaultBus dereferences parse's result without a check, so this text must always parse.
const char kDefaultBus[] =
    "# The built-in bus: one device of each model, all moving.\n"
    "T7  1234 3  fw=0x0105 res=3600 speed=360 date=2019-03-14 config=0x0100\n"
    "QC4 1235 0  fw=0x0102 mode=0x55 res=1024 speed1=200 speed2=-75 step3=1 speed4=20 date=2018-06-21 config=0x0100\n"
    "VL3 1236 13 fw=0x0201 res=3600 speed1=90 speed2=-45 in=0x05 date=2020-09-02 config=0x0101\n"
    "W6  1237 10 fw=0x0100 in=0xA5 date=2017-11-30 config=0x0100\n";

// The largest position, step or speed the simulation takes: a 32-bit register's
// range, which keeps every position finite however long the bus runs.
constexpr double kLargestMotion = 2147483647.0;

// A description is a few lines; anything larger is no description.
constexpr size_t kLargestFile = 1 << 20;

std::string lower(std::string s)
{
    // Each char is cast to unsigned char before tolower, as tolower requires a value representable
    // as unsigned char.
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A whole 32-bit signed number: decimal or 0x hexadecimal, with an optional sign.
bool parseInt(const std::string &text, int32_t &out)
{
    // The value is parsed into 64 bits and range-checked after the sign is applied: "-2147483648"
    // passes, "2147483648" fails.
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The size must exceed 2, so a bare "0x" stays decimal; from_chars then stops after the "0"
    // and the text fails.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // The whole text must be consumed: "12ab" fails rather than giving 12.
    if (ec != std::errc() || end != s.data() + s.size())
        return false;
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    out = int32_t(value);
    return true;
}

bool parseNumber(const std::string &text, double &out)
{
    int32_t whole = 0;
    // Integers are tried first, so hexadecimal such as "0x10" is accepted; anything else must be a
    // decimal floating number.
    if (parseInt(text, whole)) {
        out = whole;
        return true;
    }
    std::string_view s = text;
    // from_chars for double does not accept a leading '+', so it is stripped here. isfinite
    // rejects "inf" and "nan", which from_chars would accept.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

bool parseBool(const std::string &text, bool &out)
{
    // The words are matched case-insensitively: "Yes" and "TRUE" both give true.
    const std::string t = lower(text);
    if (t == "1" || t == "yes" || t == "true") {
        out = true;
        return true;
    }
    if (t == "0" || t == "no" || t == "false") {
        out = false;
        return true;
    }
    return false;
}

// YYYY-MM-DD (checked as a calendar date) or M/D/Y (taken as written, so a
// test can describe the odd dates devices deliver, such as 13/1/98).
bool parseDate(const std::string &text, DeviceIdentity &id)
{
    // The separator is '/' if the text contains one, else '-': "2019-03-14" splits into 2019, 3
    // and 14.
    const char separator = text.find('/') != std::string::npos ? '/' : '-';
    std::vector<int32_t> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        int32_t v = 0;
        // Signs are rejected per part because parseInt would accept them, so "2019--3-14" fails on
        // its empty part.
        if (part.empty() || part.front() == '-' || part.front() == '+' || !parseInt(part, v))
            return false;
        parts.push_back(v);
    }
    if (parts.size() != 3)
        return false;
    if (separator == '/') {
        id.month = parts[0];
        id.day = parts[1];
        id.year = parts[2];
        return true;
    }
    // Only the ISO form is range-checked, with month 1..12 and day 1..31; the year may be any
    // value.
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31)
        return false;
    id.year = parts[0];
    id.month = parts[1];
    id.day = parts[2];
    return true;
}

bool modelFromName(const std::string &name, int32_t &type)
{
    static const std::map<std::string, int32_t> models = {
        {"t7", kTypeT7}, {"qc4", kTypeQC4}, {"vl3", kTypeVL3}, {"w6", kTypeW6}};
    // Model names are matched case-insensitively. Any other word is taken as a numeric type code,
    // so "7" gives type 7.
    const auto it = models.find(lower(name));
    if (it != models.end()) {
        type = it->second;
        return true;
    }
    return parseInt(name, type);
}

SimDevice newDevice(int32_t type)
{
    SimDevice d;
    d.identity.type = type;
    if (type == kTypeQC4)
        d.mode = 0x55;  // all four ports active
    return d;
}

// Applies one key=value setting to a device; false with `problem` set when it
// cannot. Values are stored as written: the description does not apply the
// device's own range checks, so a test can describe a device holding values
// it would refuse over the bus.
class SettingParser {
public:
    SettingParser(SimDevice &device, const std::string &key, const std::string &value)
        : m_d(device), m_key(key), m_value(value)
    {
        // The trailing digits of the key are split off: "speed2" gives base "speed" and channel 2,
        // while "res" stays unnumbered. A number too large for an int leaves m_channelFits false.
        size_t digits = key.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(key[digits - 1])))
            --digits;
        m_base = key.substr(0, digits);
        if (digits < key.size()) {
            m_numbered = true;
            const char *end = key.data() + key.size();
            m_channelFits = std::from_chars(key.data() + digits, end, m_channel).ec == std::errc();
        }
    }

    bool apply(std::string &problem);

private:
    bool fits(std::initializer_list<int32_t> models) const
    {
        for (int32_t m : models) {
            if (m_d.type() == m)
                return true;
        }
        return false;
    }
    bool notApplicable(std::string &problem) const
    {
        problem = "'" + m_key + "' does not apply to " + (m_d.channelCount() || m_d.type() == kTypeW6 ? "a " : "")
                  + modelName(m_d.type());
        return false;
    }
    bool badValue(std::string &problem) const
    {
        problem = "bad value '" + m_value + "' for '" + m_key + "'";
        return false;
    }
    // Channels the key names: all of the model's, or the one its number gives (1-based).
    bool channels(int count, int &first, int &last) const
    {
        // An unnumbered key names every channel, which fails on a model with no channels. A
        // numbered key is 1-based: "speed4" on four channels gives index 3, and "speed0" fails.
        if (!m_numbered) {
            first = 0;
            last = count - 1;
            return count > 0;
        }
        if (m_channel < 1 || m_channel > count)
            return false;
        first = last = m_channel - 1;
        return true;
    }
    bool integer(std::string &problem, int32_t &field)
    {
        // badValue always returns false, so this yields false with the problem set whenever the
        // value is not an integer.
        return parseInt(m_value, field) || badValue(problem);
    }

    SimDevice &m_d;
    std::string m_key;
    std::string m_value;
    std::string m_base;
    bool m_numbered = false;
    bool m_channelFits = true;  // false: the number is too large for any channel
    int m_channel = 0;
};

bool SettingParser::apply(std::string &problem)
{
    static const std::set<std::string> plainKeys = {"fw", "version", "config", "date", "month", "day", "year",
                                                    "silent", "mode", "in", "out", "motors", "initout",
                                                    "initmotors", "loop", "loopdelay"};
    static const std::set<std::string> channelKeys = {"res", "cmr", "pos", "step", "speed"};
    // The plain keys must match whole, and the channel keys match by base, so "fw2" is unknown
    // while "step3" is accepted.
    const bool plain = plainKeys.count(m_key) > 0;
    if (!plain && !channelKeys.count(m_base)) {
        problem = "unknown setting '" + m_key + "'";
        return false;
    }
    DeviceIdentity &id = m_d.identity;
    if (m_key == "fw" || m_key == "version")
        return integer(problem, id.version);
    if (m_key == "config")
        return integer(problem, id.configuration);
    if (m_key == "month")
        return integer(problem, id.month);
    if (m_key == "day")
        return integer(problem, id.day);
    if (m_key == "year")
        return integer(problem, id.year);
    if (m_key == "date")
        return parseDate(m_value, id) || badValue(problem);
    if (m_key == "silent")
        return parseBool(m_value, m_d.silent) || badValue(problem);
    // When the model does not fit, notApplicable sets the message and the && stops before the
    // value is parsed.
    if (m_key == "mode")
        return (fits({kTypeT7, kTypeQC4, kTypeVL3}) || notApplicable(problem)) && integer(problem, m_d.mode);
    if (m_key == "in")
        return (fits({kTypeVL3, kTypeW6}) || notApplicable(problem)) && integer(problem, m_d.inputs);
    if (m_key == "out")
        return (fits({kTypeVL3, kTypeW6}) || notApplicable(problem)) && integer(problem, m_d.outputs);
    if (m_key == "loop") {
        // yes or true: all eight bits; no or false: none; a number: the bits of a mask.
        if (!fits({kTypeVL3, kTypeW6}))
            return notApplicable(problem);
        const std::string word = lower(m_value);
        if (word == "yes" || word == "true" || word == "no" || word == "false") {
            m_d.loopMask = word == "yes" || word == "true" ? 0xFF : 0;
            return true;
        }
        // A numeric mask must lie within 0..0xFF; "0x1FF" parses but is reported as a bad value.
        return integer(problem, m_d.loopMask) && ((m_d.loopMask >= 0 && m_d.loopMask <= 0xFF) || badValue(problem));
    }
    if (m_key == "loopdelay") {
        if (!fits({kTypeVL3, kTypeW6}))
            return notApplicable(problem);
        return integer(problem, m_d.loopDelayMs) && (m_d.loopDelayMs >= 0 || badValue(problem));
    }
    if (m_key == "motors")
        return (fits({kTypeW6}) || notApplicable(problem)) && integer(problem, m_d.motors);
    if (m_key == "initout")
        return (fits({kTypeW6}) || notApplicable(problem)) && integer(problem, m_d.initialOutputs);
    if (m_key == "initmotors")
        return (fits({kTypeW6}) || notApplicable(problem)) && integer(problem, m_d.initialMotors);

    // Per channel: res (T7, VL3 one value; QC4 per port), cmr (QC4), pos, step, speed.
    int first = 0;
    int last = 0;
    const bool perPort = m_d.type() == kTypeQC4;
    // On T7 and VL3, res is one device-wide value that takes no channel number. On QC4 it falls
    // through to the per-port handling below, and cmr exists only there.
    if (m_base == "res" && !perPort) {
        if (m_numbered || !fits({kTypeT7, kTypeVL3}))
            return notApplicable(problem);
        return integer(problem, m_d.resolution);
    }
    if (m_base == "cmr" && !perPort)
        return notApplicable(problem);
    // This is checked before channels, so an oversized number gets its own message rather than a
    // not-applicable one.
    if (!m_channelFits) {
        problem = "channel number too large in '" + m_key + "'";
        return false;
    }
    if (!channels(m_d.channelCount(), first, last))
        return notApplicable(problem);
    double number = 0;
    // The value is parsed as a number once for the range check; res and cmr are parsed again as
    // integers in the loop, so "res1=1.5" on a QC4 fails as a bad value.
    if (!parseNumber(m_value, number))
        return badValue(problem);
    // The bound is symmetric, so -2147483648 is refused here although parseInt accepts it.
    if (std::fabs(number) > kLargestMotion) {
        problem = "'" + m_key + "' of " + m_value + " cannot be simulated (-2147483647..2147483647)";
        return false;
    }
    // An unnumbered key writes every channel: on a four-channel device, "speed=20" sets the speed
    // of all four.
    for (int c = first; c <= last; ++c) {
        SimChannel &ch = m_d.channels[size_t(c)];
        if (m_base == "res" || m_base == "cmr") {
            int32_t whole = 0;
            if (!parseInt(m_value, whole))
                return badValue(problem);
            (m_base == "res" ? m_d.portResolution : m_d.cmr)[size_t(c)] = whole;
        } else if (m_base == "pos") {
            ch.position = number;
        } else if (m_base == "step") {
            ch.step = number;
        } else {
            ch.speed = number;
        }
    }
    return true;
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Parses one device line; false with `problem` set when it is not valid.
bool parseDevice(const std::string &line, SimDevice &device, std::string &problem)
{
    // w[0] is read without a size check; parse only passes entries that have at least one word.
    const std::vector<std::string> w = words(line);
    int32_t type = 0;
    if (!modelFromName(w[0], type)) {
        problem = "unknown model '" + w[0] + "'";
        return false;
    }
    // The device is rebuilt from newDevice before any setting is applied, so model defaults such
    // as QC4's mode come first and later settings override them.
    device = newDevice(type);
    if (w.size() < 2) {
        problem = "missing serial number";
        return false;
    }
    if (!parseInt(w[1], device.identity.serial)) {
        problem = "bad serial number '" + w[1] + "'";
        return false;
    }
    if (w.size() < 3) {
        problem = "missing address";
        return false;
    }
    int32_t address = 0;
    // Addresses up to 255 are accepted here; parse checks for duplicates only within 0..14.
    if (!parseInt(w[2], address) || address < 0 || address > 255) {
        problem = "bad address '" + w[2] + "' (0..14 on the bus, up to 255 to describe an unreachable device)";
        return false;
    }
    device.identity.address = address;
    std::set<std::string> seen;
    for (size_t i = 3; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            problem = "expected key=value, got '" + w[i] + "'";
            return false;
        }
        const std::string key = lower(w[i].substr(0, eq));
        // Keys are compared after lowering, so "Speed1" and "speed1" count as given twice. "speed"
        // and "speed1" are distinct keys and both apply, in the order written.
        if (!seen.insert(key).second) {
            problem = "'" + key + "' given twice";
            return false;
        }
        if (!SettingParser(device, key, w[i].substr(eq + 1)).apply(problem))
            return false;
    }
    return true;
}

} // namespace

std::optional<BusDescription> BusDescription::parse(const std::string &text, const std::string &source,
                                                     std::string &error)
{
    BusDescription bus;
    std::map<int32_t, int> addressLine;
    std::map<int32_t, int> serialLine;
    std::istringstream in(text);
    std::string physical;
    int lineNumber = 0;
    while (std::getline(in, physical)) {
        ++lineNumber;
        // Everything from the first '#' is dropped; a line with no '#' is kept whole.
        physical = physical.substr(0, physical.find('#'));
        std::istringstream entries(physical);
        std::string entry;
        // Several devices may share one physical line, separated by ';'; all of them report that
        // line's number.
        while (std::getline(entries, entry, ';')) {
            if (words(entry).empty())
                continue;
            SimDevice device;
            std::string problem;
            // fail writes "source:line: why" into error and returns nullopt, which converts to the
            // empty optional.
            const auto fail = [&](const std::string &why) {
                error = source + ":" + std::to_string(lineNumber) + ": " + why;
                return std::nullopt;
            };
            if (!parseDevice(entry, device, problem))
                return fail(problem);
            const int32_t address = device.identity.address;
            // Addresses above 14 are never checked for duplicates, so two unreachable devices may
            // share one.
            if (address <= 14 && !addressLine.emplace(address, lineNumber).second)
                return fail("address " + std::to_string(address) + " used twice");
            // Serial numbers must be unique across every device, whatever its address.
            if (!serialLine.emplace(device.identity.serial, lineNumber).second)
                return fail("serial number " + std::to_string(device.identity.serial) + " used twice");
            bus.devices.push_back(device);
        }
    }
    // On success, error is cleared so it carries no earlier message.
    error.clear();
    return bus;
}

std::optional<BusDescription> BusDescription::load(const std::string &path, std::string &error,
                                                   const std::function<bool()> &stopped)
{
    // Read with the system's calls, so that a directory or a failing disk is an
    // error and never reads as an empty bus.
    std::string text;
    bool tooLarge = false;
    // The file is read in 4096-byte chunks. The callback returns false, ending the read, once the
    // total would pass 1 MiB: at 1,048,000 bytes held, a 4096-byte chunk makes 1,052,096, so it is
    // not appended and tooLarge stays set.
    const FileReadEnd end = readFileUntil(path, 4096, [&](const char *bytes, size_t size) {
        tooLarge = text.size() + size > kLargestFile;
        if (!tooLarge)
            text.append(bytes, size);
        return !tooLarge;
    }, stopped);
    // A system error is reported first, then a stop through `stopped`, then an oversized file;
    // none of them reaches parse.
    if (end.error != 0 || end.stopped || tooLarge) {
        error = path + ": cannot be read: "
            + (end.error != 0 ? std::string(std::strerror(end.error))
               : end.stopped  ? std::string("stopped")
                              : "larger than " + std::to_string(kLargestFile) + " bytes");
        return std::nullopt;
    }
    return parse(text, path, error);
}

BusDescription BusDescription::defaultBus()
{
    std::string error;
    // The built-in text's parse result is dereferenced as it stands, relying on kDefaultBus being
    // valid.
    return *parse(kDefaultBus, "default bus", error);
}

const char *BusDescription::defaultBusText()
{
    return kDefaultBus;
}

} // namespace zlt::sim
