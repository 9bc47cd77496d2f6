#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace zlt {

// One opening of a recording file: its header line, as the recorder writes it
// each time it opens the file ("T7#3, 12/16/26 20:57:31, Serial#: 1234,
// Address: 3, Resolution: 3600").
struct RecordingHeader {
    QString model;               // "T7", "QC4" or "VL3"
    int32_t address = 0;
    int32_t serial = 0;
    QList<int32_t> resolutions;  // one (T7, VL3) or four (QC4)
    QString dateText;            // the date and time as written, in the writer's own formats
    QDateTime start;             // the same read back; invalid when no known format reads it
    qint64 line = 0;             // its line number (1-based)

    // Channels of the model: 1, 2 or 4.
    int channels() const;
    // The resolution of `channel`; 0 when the header gives none that can be used.
    int32_t resolution(int channel) const;
};

// The date and time of a header in the formats a recorder may have used (the
// system's, then common short formats); invalid when none reads it. Two-digit
// years are taken as 1970..2069.
QDateTime parseHeaderDateTime(const QString &text);

// Reads the recorder's file format a piece at a time, as it arrives: header
// lines, column lines and records, with CR LF or LF line ends and either
// decimal separator. Memory is the one unfinished line; records go to the sink
// as they are read, so a caller keeps them as compactly as it likes.
//
// A file that does not start with a recording header is refused (refused()
// says why) and nothing is read from it; a first line longer than a header can
// be is refused within its first few kB, before its end. Afterwards a line that cannot be a
// record (wrong column count, not a number, a number out of range, a time
// before the one above it, a header of another model) is skipped and counted;
// the first such line is named with its number and reason.
class RecordingParser {
public:
    // A record: seconds since its opening, the opening's header, the values.
    using Sink = std::function<void(double seconds, const RecordingHeader &header, const double *values)>;

    explicit RecordingParser(Sink sink = {}) : m_sink(std::move(sink)) {}

    // Reads the complete lines in `bytes`; a last unfinished line waits for more.
    void feed(const char *bytes, qint64 size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    // The end of the file: an unfinished last line is read as it is. `following`
    // keeps it waiting instead (a writer may be in the middle of it).
    void finish();

    // Why the file is not a recording; empty while it may be one.
    const QString &refused() const { return m_refused; }
    // True once the first header has been read.
    bool started() const { return !m_headers.isEmpty(); }
    const QList<RecordingHeader> &headers() const { return m_headers; }
    int channels() const { return m_headers.isEmpty() ? 0 : m_headers.front().channels(); }
    // The column names of the first opening ("Position", or "Pos1".. "Pos4").
    QStringList channelNames() const;

    qint64 records() const { return m_records; }
    qint64 lines() const { return m_line; }
    qint64 bytesRead() const { return m_bytes; }
    qint64 damaged() const { return m_damaged; }
    qint64 firstDamagedLine() const { return m_firstDamagedLine; }
    const QString &firstDamagedReason() const { return m_firstDamagedReason; }
    // "2 damaged lines skipped, the first is line 7: time goes back from 3.000 to 2.000"; empty when none.
    QString damageText() const;

private:
    void readLine(const char *begin, const char *end);
    // Refuses the file unless the first line, numbered `line` (its whole or its
    // first kMaxLine + 1 bytes), is a recording header that can be read.
    void refuseFirstLine(const char *begin, const char *end, qint64 line);
    void damage(const QString &reason);
    bool readHeader(const QByteArray &text, RecordingHeader &header, QString &why) const;
    void readRecord(const char *begin, const char *end);

    Sink m_sink;
    QByteArray m_partial;
    QString m_refused;
    QList<RecordingHeader> m_headers;
    bool m_expectColumns = false;
    double m_lastSeconds = -1;
    qint64 m_line = 0;
    qint64 m_bytes = 0;
    qint64 m_records = 0;
    qint64 m_damaged = 0;
    qint64 m_firstDamagedLine = 0;
    QString m_firstDamagedReason;
    QList<double> m_values;
};

// A recording file followed as it grows: poll() reads what was added since
// the last call. A file that gets shorter, is replaced by another or is
// removed ends the following with a message; what was read stays valid.
class RecordingFollower {
public:
    explicit RecordingFollower(const QString &path, RecordingParser &parser);

    // Reads what was added; false when following has ended (see error()).
    // `maxBytes` bounds one call, so a caller can show progress and stay responsive.
    bool poll(qint64 maxBytes = 1 << 20);
    // The file's length when last looked at.
    qint64 size() const { return m_size; }
    qint64 offset() const { return m_offset; }
    bool atEnd() const { return m_offset >= m_size; }
    const QString &error() const { return m_error; }

private:
    bool stop(const QString &message);

    QString m_path;
    RecordingParser &m_parser;
    qint64 m_offset = 0;
    qint64 m_size = 0;
    quint64 m_inode = 0;
    quint64 m_device = 0;
    bool m_opened = false;
    QString m_error;
};

} // namespace zlt
