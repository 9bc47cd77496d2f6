/*
 * Reads recordings as text, line by line, from a growing file. RecordingFollower polls a path,
 * reads the bytes past its saved offset and feeds them to a RecordingParser. The parser splits the
 * bytes into lines and keeps an unfinished tail until its newline arrives or finish() is called.
 * The first line must be a header, or the whole input is refused and later input is ignored. After
 * that, each header starts a new segment, which may open with its column line. Records are checked
 * against the latest header and passed to the sink, and bad lines are counted as damage, with the
 * first one's line and reason kept.
 */
#include "RecordingFile.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace zlt {

namespace {

// Longer than any line the recorder writes by far; a longer one is not read
// into memory but skipped as damaged.
constexpr qint64 kMaxLine = 4096;
// The recorder's clock is a 32-bit millisecond count.
constexpr double kMaxSeconds = 4294967.296;
// readHeader()'s reason for a line of another shape than a header's.
constexpr const char *kNotAHeader = "not a recording header";

QString quoted(const char *begin, const char *end)
{
    // At most 40 bytes are shown, so a 50-byte field prints as its first 40 bytes plus "..."
    // inside quotes; a cut inside a UTF-8 character decodes to a replacement character.
    QString text = QString::fromUtf8(begin, qsizetype(std::min<std::ptrdiff_t>(end - begin, 40)));
    if (end - begin > 40)
        text += QStringLiteral("...");
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Control characters, or (for a whole line) bytes that are not UTF-8; the
// first part of a longer line may end inside a character, so only the first test is made.
bool isBinary(const char *begin, const char *end, bool wholeLine = true)
{
    // Tab separates fields and carriage return ends CRLF lines, so neither counts as binary.
    for (const char *p = begin; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 && c != '\t' && c != '\r')
            return true;
    }
    // Bytes that are not valid UTF-8 decode to U+FFFD, which is how a non-UTF-8 line is detected.
    return wholeLine && QString::fromUtf8(begin, qsizetype(end - begin)).contains(QChar::ReplacementCharacter);
}

// A number field: either decimal separator, the whole field used, finite.
bool parseNumber(const char *begin, const char *end, double &value)
{
    // The field is copied so that a comma can become a dot: "1,250" parses as 1.25. Fields of 64
    // bytes or more, and empty fields, are rejected.
    char buffer[64];
    const std::ptrdiff_t length = end - begin;
    if (length <= 0 || length >= std::ptrdiff_t(sizeof buffer))
        return false;
    for (std::ptrdiff_t i = 0; i < length; ++i)
        buffer[i] = begin[i] == ',' ? '.' : begin[i];
    // std::from_chars does not take a leading '+', so it is skipped here; "inf" and "nan" parse
    // but fail the isfinite test.
    const char *first = buffer[0] == '+' ? buffer + 1 : buffer;
    const auto [ptr, ec] = std::from_chars(first, buffer + length, value);
    return ec == std::errc() && ptr == buffer + length && std::isfinite(value);
}

bool parseInteger(const char *begin, const char *end, int64_t &value)
{
    // A lone "+" leaves an empty range and fails the begin < end test; values beyond int64 fail
    // through the error code.
    if (begin < end && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return begin < end && ec == std::errc() && ptr == end;
}

// T7 gives "Time\tPosition", VL3 gives "Time\tPos1\tPos2", and QC4 gives four Pos columns.
QString columnLineOf(const RecordingHeader &header)
{
    if (header.channels() == 1)
        return QStringLiteral("Time\tPosition");
    QString line = QStringLiteral("Time");
    for (int i = 1; i <= header.channels(); ++i)
        line += QStringLiteral("\tPos%1").arg(i);
    return line;
}

} // namespace

int RecordingHeader::channels() const
{
    // Any other model, including the empty model of a default header, counts as one channel.
    return model == QLatin1String("QC4") ? 4 : model == QLatin1String("VL3") ? 2 : 1;
}

int32_t RecordingHeader::resolution(int channel) const
{
    // A single resolution applies to every channel; with four, the index selects one. An index out
    // of range, or a value that is zero or negative, gives 0.
    const int32_t r = resolutions.size() == 1 ? resolutions.front()
                      : channel >= 0 && channel < resolutions.size() ? resolutions[channel]
                                                                     : 0;
    return r > 0 ? r : 0;
}

QDateTime parseHeaderDateTime(const QString &text)
{
    // Candidate formats pair each locale's short date with its long and then its short time.
    // Time-zone specifiers and the space before them are removed, so zone-less header times still
    // match.
    QStringList formats;
    for (const QLocale &locale : {QLocale::system(), QLocale::c()}) {
        const QString date = locale.dateFormat(QLocale::ShortFormat);
        for (QString time : {locale.timeFormat(QLocale::LongFormat), locale.timeFormat(QLocale::ShortFormat)}) {
            time.remove(QRegularExpression(QStringLiteral("\\s*t+")));
            formats << date + u' ' + time.trimmed();
        }
    }
    formats << QStringLiteral("M/d/yy H:mm:ss") << QStringLiteral("M/d/yy h:mm:ss AP")
            << QStringLiteral("M/d/yyyy h:mm:ss AP") << QStringLiteral("dd/MM/yyyy HH:mm:ss")
            << QStringLiteral("dd/MM/yy HH:mm:ss") << QStringLiteral("dd.MM.yy HH:mm:ss")
            << QStringLiteral("dd.MM.yyyy HH:mm:ss") << QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QString trimmed = text.trimmed();
    for (const QString &format : std::as_const(formats)) {
        // The C locale is tried first for English AM/PM text, then the system locale for its own
        // names.
        QDateTime when = QLocale::c().toDateTime(trimmed, format);
        if (!when.isValid())
            when = QLocale::system().toDateTime(trimmed, format);
        if (!when.isValid())
            continue;
        // Qt reads two-digit years as 19xx, so a year before 1970 moves a century forward:
        // "3/15/24" gives 1924, then 2024.
        if (!format.contains(QLatin1String("yyyy")) && when.date().year() < 1970)
            when = when.addYears(100);
        return when;
    }
    return {};
}

QStringList RecordingParser::channelNames() const
{
    // With no header read, value(0) is a default header, so the names are just "Position";
    // removeFirst drops "Time".
    QStringList names = columnLineOf(m_headers.value(0)).split(u'\t');
    names.removeFirst();
    return names;
}

QString RecordingParser::damageText() const
{
    if (m_damaged == 0)
        return {};
    return QStringLiteral("%1 damaged line%2 skipped, the first is line %3: %4")
        .arg(m_damaged)
        .arg(m_damaged == 1 ? QString() : QStringLiteral("s"))
        .arg(m_firstDamagedLine)
        .arg(m_firstDamagedReason);
}

void RecordingParser::damage(const QString &reason)
{
    // Only the first damage keeps its line and reason; m_line is already the current line because
    // readLine counts before checking.
    if (m_damaged++ == 0) {
        m_firstDamagedLine = m_line;
        m_firstDamagedReason = reason;
    }
}

void RecordingParser::feed(const char *bytes, qint64 size)
{
    // Once refused, nothing more is counted or parsed.
    if (!m_refused.isEmpty())
        return;
    m_bytes += size;
    const char *p = bytes;
    const char *end = bytes + size;
    while (p < end && m_refused.isEmpty()) {
        const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        // No newline in the rest of the chunk: the line continues in the next chunk. The buffer is
        // capped at kMaxLine + 1 bytes, so memory stays bounded while an overlong line is still
        // recognisable by its size.
        if (!newline) {
            // Keep at most one overlong line's first part: enough to say it is damaged.
            const qint64 room = kMaxLine + 1 - m_partial.size();
            if (room > 0)
                m_partial.append(p, qsizetype(std::min<qint64>(room, end - p)));
            // A first line too long for a header is refused now, not at its
            // end: a device such as /dev/zero has none.
            if (!started() && m_partial.size() > kMaxLine)
                refuseFirstLine(m_partial.constData(), m_partial.constData() + m_partial.size(), m_line + 1);
            return;
        }
        // A line that lies wholly in this chunk is parsed in place without a copy; otherwise the
        // buffered start is completed, up to the cap, and parsed.
        if (m_partial.isEmpty()) {
            readLine(p, newline);
        } else {
            const qint64 room = kMaxLine + 1 - m_partial.size();
            if (room > 0)
                m_partial.append(p, qsizetype(std::min<qint64>(room, newline - p)));
            readLine(m_partial.constData(), m_partial.constData() + m_partial.size());
            m_partial.clear();
        }
        p = newline + 1;
    }
}

void RecordingParser::finish()
{
    // A last line without a newline is read only here.
    if (!m_partial.isEmpty() && m_refused.isEmpty()) {
        readLine(m_partial.constData(), m_partial.constData() + m_partial.size());
        m_partial.clear();
    }
    // m_line is 0 when no line at all reached readLine.
    if (m_refused.isEmpty() && !started())
        m_refused = m_line == 0 ? QStringLiteral("the file is empty")
                                : QStringLiteral("it holds no recording header (a line such as "
                                                 "\"T7#3, date time, Serial#: 1234, Address: 3, Resolution: 3600\")");
}

bool RecordingParser::readHeader(const QByteArray &text, RecordingHeader &header, QString &why) const
{
    // Group 7 holds a single resolution and groups 8 to 11 hold four. The greedy date group still
    // stops before the last ", Serial#:".
    static const QRegularExpression pattern(QStringLiteral(
        "^(T7|VL3|QC4)#(-?\\d+), (.*), Serial#: (-?\\d+), Address: (-?\\d+), (Resolution: (-?\\d+)|"
        "Resolution#1: (-?\\d+), Resolution#2: (-?\\d+), Resolution#3: (-?\\d+), Resolution#4: (-?\\d+))$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(text));
    if (!match.hasMatch()) {
        why = QLatin1String(kNotAHeader);
        return false;
    }
    // The first number that does not fit is named.
    auto number = [&match, &why](int group, const QString &name) {
        bool fits = false;
        const int32_t value = match.captured(group).toInt(&fits);
        if (!fits && why.isEmpty())
            why = QStringLiteral("the %1 %2 is out of range").arg(name, match.captured(group));
        return value;
    };
    why.clear();
    header.model = match.captured(1);
    header.address = number(2, QStringLiteral("address"));
    header.dateText = match.captured(3);
    header.serial = number(4, QStringLiteral("serial number"));
    const bool single = !match.captured(7).isEmpty();
    header.resolutions.clear();
    if (single) {
        header.resolutions << number(7, QStringLiteral("resolution"));
    } else {
        for (int port = 1; port <= 4; ++port)
            header.resolutions << number(7 + port, QStringLiteral("resolution #%1").arg(port));
    }
    if (!why.isEmpty())
        return false;
    // T7 and VL3 need one resolution and QC4 needs four; a QC4 with one gives "a QC4 header with 1
    // resolution".
    if (single != (header.model != QLatin1String("QC4"))) {
        why = QStringLiteral("a %1 header with %2 resolution%3")
                  .arg(header.model)
                  .arg(header.resolutions.size())
                  .arg(header.resolutions.size() == 1 ? QString() : QStringLiteral("s"));
        return false;
    }
    // The header is accepted even if the date text matches no format and start stays invalid.
    header.start = parseHeaderDateTime(header.dateText);
    header.line = m_line;
    return true;
}

void RecordingParser::refuseFirstLine(const char *begin, const char *end, qint64 line)
{
    const bool overlong = end - begin > kMaxLine;
    // An overlong part may end inside a character, so only the control-character test is made on
    // it.
    if (isBinary(begin, end, !overlong)) {
        m_refused = QStringLiteral("line %1 holds binary data, not text").arg(line);
        return;
    }
    if (overlong) {
        m_refused = QStringLiteral("line %1 is longer than %2 bytes, so it is no recording header: %3")
                        .arg(line)
                        .arg(kMaxLine)
                        .arg(quoted(begin, end));
        return;
    }
    RecordingHeader header;
    QString why;
    // A readable header leaves m_refused empty; readLine then parses it again to keep it.
    if (readHeader(QByteArray(begin, qsizetype(end - begin)), header, why))
        return;
    // Separates a line of another shape from a header whose numbers or resolution count fail.
    if (why == QLatin1String(kNotAHeader)) {
        m_refused = QStringLiteral("line %1 is not a recording header (a line such as "
                                   "\"T7#3, date time, Serial#: 1234, Address: 3, Resolution: 3600\"): %2")
                        .arg(line)
                        .arg(quoted(begin, end));
    } else {
        m_refused = QStringLiteral("line %1 is a recording header that cannot be read: %2: %3")
                        .arg(line)
                        .arg(why, quoted(begin, end));
    }
}

void RecordingParser::readLine(const char *begin, const char *end)
{
    ++m_line;
    const bool overlong = end - begin > kMaxLine;
    // Drops the CR of a CRLF ending; overlong lines are damaged anyway, so they are left as they
    // are.
    if (!overlong && end > begin && end[-1] == '\r')
        --end;
    if (!started()) {
        refuseFirstLine(begin, end, m_line);
        if (!m_refused.isEmpty())
            return;
        RecordingHeader header;
        QString why;
        readHeader(QByteArray(begin, qsizetype(end - begin)), header, why);
        m_headers << header;
        m_expectColumns = true;
        // -1 lets the new segment's times restart from 0 without reading as going back.
        m_lastSeconds = -1;
        return;
    }
    // The overlong test comes before the binary test, so a truncated buffer is never UTF-8
    // checked.
    if (overlong) {
        damage(QStringLiteral("longer than %1 bytes").arg(kMaxLine));
        return;
    }
    if (isBinary(begin, end)) {
        damage(QStringLiteral("binary data"));
        return;
    }
    if (end == begin) {
        damage(QStringLiteral("empty line"));
        return;
    }
    // Records start with a digit or sign, so a capital letter marks a header or column line. A
    // column line counts only directly after a header and only if it matches exactly.
    if (*begin >= 'A' && *begin <= 'Z') {
        const QByteArray text(begin, qsizetype(end - begin));
        if (m_expectColumns && text == columnLineOf(m_headers.back()).toLatin1()) {
            m_expectColumns = false;
            return;
        }
        RecordingHeader header;
        QString why;
        if (readHeader(text, header, why)) {
            // Another model's header is damage, so every segment keeps the first header's channel
            // count, which channelNames relies on.
            if (header.model != m_headers.front().model) {
                damage(QStringLiteral("a %1 header in a %2 recording").arg(header.model, m_headers.front().model));
                return;
            }
            m_headers << header;
            m_expectColumns = true;
            m_lastSeconds = -1;
            return;
        }
        // Right after a header, the message shows the expected column line with tabs written as
        // \t; otherwise it gives the header's own reason.
        damage(m_expectColumns ? QStringLiteral("not the column line \"%1\"")
                                     .arg(columnLineOf(m_headers.back()).replace(u'\t', QStringLiteral("\\t")))
                               : QStringLiteral("%1: %2").arg(why, quoted(begin, end)));
        m_expectColumns = false;
        return;
    }
    // A record may follow a header with no column line; after it, a column line no longer counts.
    m_expectColumns = false;
    readRecord(begin, end);
}

void RecordingParser::readRecord(const char *begin, const char *end)
{
    // Records follow the latest header; m_values is reused, so the sink's pointer is overwritten
    // by the next record.
    const RecordingHeader &header = m_headers.back();
    const int channels = header.channels();
    const bool floats = header.model == QLatin1String("VL3");
    m_values.resize(channels);
    const char *field = begin;
    double seconds = 0;
    for (int column = 0; column <= channels; ++column) {
        const char *tab = static_cast<const char *>(std::memchr(field, '\t', size_t(end - field)));
        const char *fieldEnd = tab ? tab : end;
        // Every field but the last must end in a tab. For example, T7 "1.000\t5\t6" has a tab
        // after column 1, which gives "3 columns, a T7 record has 2".
        if ((column < channels) != (tab != nullptr)) {
            int count = 1;
            for (const char *p = begin; p < end; ++p)
                count += *p == '\t';
            damage(QStringLiteral("%1 columns, a %2 record has %3").arg(count).arg(header.model).arg(channels + 1));
            return;
        }
        if (column == 0) {
            if (!parseNumber(field, fieldEnd, seconds) || seconds < 0) {
                damage(QStringLiteral("the time %1 is not a number of seconds").arg(quoted(field, fieldEnd)));
                return;
            }
            // kMaxSeconds is 2^32 ms, which is 4294967.296 s.
            if (seconds > kMaxSeconds) {
                damage(QStringLiteral("the time %1 is out of range").arg(quoted(field, fieldEnd)));
                return;
            }
        } else if (floats) {
            double v = 0;
            if (!parseNumber(field, fieldEnd, v)) {
                damage(QStringLiteral("position %1 %2 is not a number").arg(column).arg(quoted(field, fieldEnd)));
                return;
            }
            // VL3 positions must fit a float; other models need whole numbers within int32.
            if (std::abs(v) > double(std::numeric_limits<float>::max())) {
                damage(QStringLiteral("position %1 %2 is out of range").arg(column).arg(quoted(field, fieldEnd)));
                return;
            }
            m_values[column - 1] = v;
        } else {
            int64_t v = 0;
            if (!parseInteger(field, fieldEnd, v)) {
                damage(QStringLiteral("position %1 %2 is not a whole number").arg(column).arg(quoted(field, fieldEnd)));
                return;
            }
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
                damage(QStringLiteral("position %1 %2 is out of range").arg(column).arg(quoted(field, fieldEnd)));
                return;
            }
            m_values[column - 1] = double(v);
        }
        field = fieldEnd + 1;
    }
    // Times may repeat but not decrease within a segment; a damaged record leaves m_lastSeconds
    // unchanged.
    if (seconds < m_lastSeconds) {
        damage(QStringLiteral("time goes back from %1 to %2").arg(m_lastSeconds, 0, 'f', 3).arg(seconds, 0, 'f', 3));
        return;
    }
    m_lastSeconds = seconds;
    ++m_records;
    if (m_sink)
        m_sink(seconds, header, m_values.constData());
}

RecordingFollower::RecordingFollower(const QString &path, RecordingParser &parser) : m_path(path), m_parser(parser)
{
}

bool RecordingFollower::stop(const QString &message)
{
    // Returns false so callers can write return stop(...); the message makes every later poll fail
    // at once.
    m_error = message;
    return false;
}

bool RecordingFollower::poll(qint64 maxBytes)
{
    if (!m_error.isEmpty())
        return false;
    struct stat info {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        // Before the first success a missing path is an open failure; after it, the path was
        // removed.
        return stop(m_opened ? QStringLiteral("%1 was removed; following stopped. What was read is kept.").arg(m_path)
                             : QStringLiteral("%1 cannot be opened: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno))));
    }
    if (!S_ISREG(info.st_mode))
        return stop(QStringLiteral("%1 is not a file").arg(m_path));
    // Inode and device identify the file, so a file renamed over the path is caught.
    if (m_opened && (quint64(info.st_ino) != m_inode || quint64(info.st_dev) != m_device))
        return stop(QStringLiteral("%1 was replaced by another file; following stopped. What was read is kept.")
                        .arg(m_path));
    // A size below the offset means bytes already parsed may have changed.
    if (info.st_size < m_offset)
        return stop(QStringLiteral("%1 got shorter (%2 bytes, %3 were read): it was cut or rewritten; following "
                                   "stopped. What was read is kept.")
                        .arg(m_path)
                        .arg(qint64(info.st_size))
                        .arg(m_offset));
    m_inode = quint64(info.st_ino);
    m_device = quint64(info.st_dev);
    m_size = info.st_size;
    // Nothing new: no open is needed, but m_opened is set, so a later disappearance reads as
    // removal.
    if (m_offset == m_size) {
        m_opened = true;
        return true;
    }
    QFile file(m_path);
    // The file is opened again on each poll and seeks to the saved offset.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
        return stop(QStringLiteral("%1 cannot be read: %2").arg(m_path, file.errorString()));
    m_opened = true;
    // Each poll reads at most maxBytes; an empty read after the size grew is treated as an error.
    const QByteArray bytes = file.read(std::min(maxBytes, m_size - m_offset));
    if (bytes.isEmpty())
        return stop(QStringLiteral("%1 cannot be read: %2").arg(m_path, file.errorString()));
    m_offset += bytes.size();
    m_parser.feed(bytes);
    // A refusal ends following and keeps the parser's reason.
    if (!m_parser.refused().isEmpty())
        return stop(QStringLiteral("%1 is not a recording: %2").arg(m_path, m_parser.refused()));
    return true;
}

} // namespace zlt
