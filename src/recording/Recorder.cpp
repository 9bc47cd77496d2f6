#include "Recorder.h"

#include "util/NumberText.h"
#include "bus/Interaction.h"
#include "util/MillisecondClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zlt {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kDefaultInterval = QStringLiteral("1000");

// A due time that lags the clock by more than this is pulled up to it, so that
// a schedule left behind (an interval of 0 or less, a very long pause) never
// drifts so far that the wrapping comparison would see it as ahead.
constexpr uint32_t kMaxLag = 1u << 30;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The locale's long time format (which shows seconds) without its time zone.
QString timeWithSeconds(const QLocale &locale, const QTime &time)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't') {
            kept += c;
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == u't')
            ++i;
        while (!kept.isEmpty() && kept.back().isSpace())
            kept.chop(1);
    }
    return locale.toString(time, kept.trimmed());
}

// The value of the interval text when it is a number: decimal in the locale's
// or the plain form, or &H / &O for hexadecimal and octal.
std::optional<double> intervalNumber(const QString &text, const QLocale &locale)
{
    static const QRegularExpression radix(QStringLiteral("^&([Hh][0-9A-Fa-f]+|[Oo][0-7]+)$"));
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (radix.match(t).hasMatch())
        return NumericValue(t);
    bool ok = false;
    double value = locale.toDouble(t, &ok);
    if (!ok)
        value = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

QString secondsField(uint32_t milliseconds, const QLocale &locale)
{
    return QString::number(milliseconds / 1000) + locale.decimalPoint()
        + QStringLiteral("%1").arg(milliseconds % 1000, 3, 10, QLatin1Char('0'));
}

QString integerField(int32_t value)
{
    return QString::number(value);
}

QString singleField(float value, const QLocale &locale)
{
    if (value == 0.0f)
        return QStringLiteral("0");  // also for -0
    QString text = QString::number(double(value), 'G', 7);
    text.replace(u'.', locale.decimalPoint());
    return text;
}

QString defaultRecordingName(const QString &prefix, int32_t address, const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    return prefix + u'-' + QString::number(address) + u'.'
        + QString::asprintf("%02d%02d%02d", d.month(), d.day(), d.year() % 100) + u'.'
        + QString::asprintf("%02d%02d", t.hour(), t.minute()) + QStringLiteral(".txt");
}

Recorder::Recorder(RecordingSource &source, Interaction &ui, MillisecondClock &clock, int16_t &maxFileSizeFactor,
                   QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_ui(ui)
    , m_clock(clock)
    , m_maxFileSizeFactor(maxFileSizeFactor)
    , m_now([] { return QDateTime::currentDateTime(); })
{
}

Recorder::~Recorder()
{
    CloseFile();
}

void Recorder::setIntervalChecked(bool checked)
{
    setBox(m_intervalChecked, checked, m_changeChecked);
}

void Recorder::setPositionChangeChecked(bool checked)
{
    setBox(m_changeChecked, checked, m_intervalChecked);
}

// The click handler of either box.
void Recorder::setBox(bool &box, bool checked, const bool &otherBox)
{
    if (checked == box)
        return;
    box = checked;
    emit checkBoxesChanged();
    if (!FileOpen && !otherBox && checked)
        OpenFile();
    else if (otherBox)
        return;  // the file stays open for the other box
    else
        CloseFile();
}

void Recorder::showTriggers(bool interval, bool positionChange)
{
    m_intervalChecked = interval;
    m_changeChecked = positionChange;
    emit checkBoxesChanged();
}

void Recorder::clearBoxes()
{
    setIntervalChecked(false);
    setPositionChangeChecked(false);
}

void Recorder::setIntervalText(const QString &text)
{
    const std::optional<double> number = intervalNumber(text, m_locale);
    m_intervalText = number ? text : kDefaultInterval;
    // Held within 32 bits: a longer interval would look like a due time passed long ago.
    m_intervalValue = std::clamp(number.value_or(1000.0), double(std::numeric_limits<int32_t>::min()),
                                 double(std::numeric_limits<int32_t>::max()));
    if (!number)
        emit intervalTextChanged();
}

QString Recorder::defaultFileName() const
{
    return defaultRecordingName(m_source.recordingPrefix(), m_source.recordingAddress(), m_now());
}

void Recorder::useDefaultLocation()
{
    useLocation(QDir::current().filePath(defaultFileName()));
}

void Recorder::useLocation(const QString &path)
{
    const QFileInfo file(path);
    RecordFileName = file.fileName();
    RecordDirectory = file.absolutePath();
    if (!RecordDirectory.endsWith(u'/'))
        RecordDirectory += u'/';
    emit fileNameChanged();
}

void Recorder::ChangeFile(const QString &offered)
{
    static const QStringList filters{QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")};
    const QString path = m_ui.saveFileName(QStringLiteral("Data Filename"),
                                           offered.isEmpty() ? RecordDirectory + defaultFileName() : offered,
                                           QStringLiteral("txt"), filters);
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty())
        return;
    RecordFileName = name;
    RecordDirectory = path.left(path.size() - name.size());
    emit fileNameChanged();
}

qint64 Recorder::sizeLimit() const
{
    return qint64(m_maxFileSizeFactor) * m_bytesPerFactor;
}

QString Recorder::headerLine(const QDateTime &when) const
{
    const QString address = QString::number(m_source.recordingAddress());
    QString line = m_source.recordingPrefix() + u'#' + address + QStringLiteral(", ")
        + m_locale.toString(when.date(), QLocale::ShortFormat) + u' ' + timeWithSeconds(m_locale, when.time())
        + QStringLiteral(", Serial#: ") + QString::number(m_source.recordingSerial())
        + QStringLiteral(", Address: ") + address;
    const QList<int32_t> resolutions = m_source.recordingResolutions();
    if (resolutions.size() == 1) {
        line += QStringLiteral(", Resolution: ") + QString::number(resolutions.front());
    } else {
        for (qsizetype i = 0; i < resolutions.size(); ++i)
            line += QStringLiteral(", Resolution#%1: %2").arg(i + 1).arg(resolutions.at(i));
    }
    return line + kCrLf;
}

QString Recorder::columnLine() const
{
    const qsizetype count = m_source.recordingPositions(m_locale).size();
    QString line = QStringLiteral("Time");
    if (count == 1) {
        line += QStringLiteral("\tPosition");
    } else {
        for (qsizetype i = 1; i <= count; ++i)
            line += QStringLiteral("\tPos") + QString::number(i);
    }
    return line + kCrLf;
}

void Recorder::OpenFile()
{
    if (RecordFileName.isEmpty())
        useDefaultLocation();

    if (!RecordDirectory.isEmpty() && !QFileInfo(RecordDirectory).isDir()) {
        const MsgResult answer = m_ui.message(
            QStringLiteral("The directory (") + RecordDirectory + QStringLiteral(") does not exist, do you want to create it?"),
            QStringLiteral("Directory does not exist"), MsgIcon::None, MsgButtons::YesNo, MsgResult::Yes);
        if (answer != MsgResult::Yes)
            return;
        // Every missing level, from the left, one separator at a time.
        QString directory = RecordDirectory;
        if (!directory.endsWith(u'/'))
            directory += u'/';
        for (qsizetype end = directory.indexOf(u'/', 1); end >= 0; end = directory.indexOf(u'/', end + 1)) {
            const QString level = directory.left(end);
            if (!QFileInfo(level).isDir() && ::mkdir(QFile::encodeName(level).constData(), 0777) != 0) {
                stopOnFailure(QStringLiteral("The directory (") + level + QStringLiteral(") could not be created: ")
                              + systemReason(errno));
                return;
            }
        }
    }

    const QString path = fullPath();
    if (QFileInfo::exists(path)) {
        const MsgResult answer = m_ui.message(
            QStringLiteral("The file (") + RecordFileName + QStringLiteral(") already exists, do you want to overwrite it?")
                + kCrLf + QStringLiteral("Press Yes to Overwrite.") + kCrLf + QStringLiteral("Press No to Add to it.")
                + kCrLf + QStringLiteral("Press Cancel to choose a different filename."),
            QStringLiteral("Overwrite existing file?"), MsgIcon::None, MsgButtons::YesNoCancel, MsgResult::Yes);
        if (answer == MsgResult::Yes) {
            if (::unlink(QFile::encodeName(path).constData()) != 0) {
                stopOnFailure(QStringLiteral("The file (") + path + QStringLiteral(") could not be replaced: ")
                              + systemReason(errno));
                return;
            }
        } else if (answer != MsgResult::No) {
            clearBoxes();
            ChangeFile();
            return;
        }
    }

    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        stopOnFailure(QStringLiteral("The recording file (") + path + QStringLiteral(") could not be opened: ")
                      + systemReason(errno));
        return;
    }
    m_fd = fd;
    m_openPath = path;
    MyFileNumber = int16_t(fd);
    FileOpen = true;
    m_headerResolutions = m_source.recordingResolutions();
    if (!writeText(headerLine(m_now()) + columnLine()))
        return;
    MyStartTime = int32_t(m_clock.timeGetTime());
    MyInterval = MyStartTime;
}

void Recorder::CloseFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
    m_openPath.clear();
    MyFileNumber = 0;
    FileOpen = false;
}

void Recorder::RecordStep()
{
    // The stamp is a second reading of the clock, after the check.
    step(m_clock.timeGetTime(), [this] { return m_clock.timeGetTime(); });
}

void Recorder::RecordStep(uint32_t now)
{
    step(now, [now] { return now; });
}

void Recorder::step(uint32_t now, const std::function<uint32_t()> &stamp)
{
    const bool due = (m_intervalChecked && clockBefore(uint32_t(MyInterval), now))
        || (m_changeChecked && m_source.positionsDiffer());
    if (!due)
        return;

    // The next interval record is scheduled from the previous due time, whichever
    // trigger fired: the due time plus the interval, the sum rounded (half to
    // even), so a fractional interval is not rounded on its own first.
    const double sum = std::nearbyint(double(MyInterval) + m_intervalValue);
    uint32_t next = uint32_t(MyInterval) + uint32_t(int64_t(sum - double(MyInterval)));
    if (int32_t(now - next) > int32_t(kMaxLag))
        next = now - kMaxLag;
    MyInterval = int32_t(next);
    m_source.rememberPositions();

    if (!FileOpen)
        return;
    // A reading taken just before the file opened counts from its opening.
    const uint32_t at = stamp();
    QString line;
    // A device whose resolution changed gets a new header and column line, as
    // an opening writes them, and its records count from there: a reader
    // converts the records after a header with that header's resolutions.
    if (const QList<int32_t> resolutions = m_source.recordingResolutions(); resolutions != m_headerResolutions) {
        m_headerResolutions = resolutions;
        line = headerLine(m_now()) + columnLine();
        MyStartTime = int32_t(at);
    }
    const uint32_t since = clockBefore(at, uint32_t(MyStartTime)) ? 0 : at - uint32_t(MyStartTime);
    line += secondsField(since, m_locale);
    for (const QString &field : m_source.recordingPositions(m_locale))
        line += u'\t' + field;
    line += kCrLf;
    // The line goes on polling while the size question is open: the records
    // taken meanwhile wait, and are written once the limit is raised.
    if (m_asking) {
        m_waiting << line;
        return;
    }
    if (m_size > sizeLimit()) {
        m_waiting << line;
        m_asking = true;
        const bool raised = askToRaiseLimit();
        m_asking = false;
        const QStringList waiting = std::exchange(m_waiting, {});
        if (!raised || !FileOpen)
            return;
        for (const QString &text : waiting)
            if (!writeText(text))
                return;
        return;
    }
    writeText(line);
}

bool Recorder::askToRaiseLimit()
{
    const QString text = m_source.recordingPrefix() + u'#' + QString::number(m_source.recordingSerial())
        + QStringLiteral("'s file size exceeded the maximum file size of: ") + QString::number(sizeLimit())
        + QStringLiteral(" bytes.  Do you want to continue?") + kCrLf
        + QStringLiteral("Press Yes to increase the max filesize and continue recording.");
    const MsgResult answer
        = m_ui.message(text, QStringLiteral("File size error"), MsgIcon::None, MsgButtons::YesNo, MsgResult::Yes);
    if (answer == MsgResult::Yes) {
        if (m_maxFileSizeFactor < std::numeric_limits<int16_t>::max())
            ++m_maxFileSizeFactor;
        return true;
    }
    if (m_intervalChecked)
        setIntervalChecked(false);
    if (m_changeChecked)
        setPositionChangeChecked(false);
    return false;
}

// One write per piece of text, so that it is with the operating system as soon
// as this returns; then one fstat for the new length and to see whether the
// file is still there. A write that fails part way (a full disk) is taken back:
// the file is cut to its length before the text, so it only ever holds whole
// records.
bool Recorder::writeText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    struct stat before {};
    const bool sizeKnown = ::fstat(m_fd, &before) == 0;
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            if (sizeKnown && left < bytes.size()) {
                [[maybe_unused]] const int cut = ::ftruncate(m_fd, before.st_size);
            }
            stopOnFailure(QStringLiteral("The recording file (") + m_openPath
                          + QStringLiteral(") could not be written: ") + systemReason(error));
            return false;
        }
        data += written;
        left -= written;
    }
    struct stat status {};
    const bool statFailed = ::fstat(m_fd, &status) != 0;
    if (statFailed || status.st_nlink == 0) {
        const QString reason = statFailed ? systemReason(errno) : QStringLiteral("the file was removed");
        stopOnFailure(QStringLiteral("The recording file (") + m_openPath + QStringLiteral(") could not be written: ")
                      + reason);
        return false;
    }
    m_size = status.st_size;
    return true;
}

void Recorder::stopOnFailure(const QString &what)
{
    CloseFile();
    clearBoxes();
    m_ui.message(what + QStringLiteral(".") + kCrLf + QStringLiteral("Recording to this file has stopped."),
                 QStringLiteral("Recording stopped"), MsgIcon::Exclamation, MsgButtons::OK, MsgResult::OK);
}

} // namespace zlt
