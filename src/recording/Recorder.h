#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace zlt {

class Interaction;
class MillisecondClock;

// What the recorder needs from the window it records for. The T7, QC4 and VL3
// windows implement it; the QC4 and VL3 keep their previous set in the
// program-wide position sets, so every window of the model shares it.
class RecordingSource {
public:
    virtual ~RecordingSource() = default;

    // "T7", "QC4" or "VL3": starts the header, the size prompt and the default name.
    virtual QString recordingPrefix() const = 0;
    virtual int32_t recordingAddress() const = 0;
    virtual int32_t recordingSerial() const = 0;
    // One resolution ("Resolution: r") or several ("Resolution#1: r1, ...").
    virtual QList<int32_t> recordingResolutions() const = 0;
    // The current positions as they go into a record line (see integerField and
    // singleField); their count also sets the column line.
    virtual QStringList recordingPositions(const QLocale &locale) const = 0;
    // True when the current position set differs from the previous one.
    virtual bool positionsDiffer() const = 0;
    // Previous position set = current position set.
    virtual void rememberPositions() = 0;
};

// A record's time: whole milliseconds as seconds with the pattern "0.000", in
// the locale's decimal separator and without group separators.
QString secondsField(uint32_t milliseconds, const QLocale &locale);
// A 32-bit position as a decimal integer.
QString integerField(int32_t value);
// A 32-bit float in general number form with up to 7 significant digits
// (2.5, -0.125, 1234567, 1.234568E+07) and the locale's decimal separator.
QString singleField(float value, const QLocale &locale);

// The default file name: prefix, address, month, day, two-digit year, hour and
// minute, as in "T7-3.031499.1430.txt".
QString defaultRecordingName(const QString &prefix, int32_t address, const QDateTime &when);

// The file logic of one window's data recording: the triggers, the schedule,
// the file with its header, and the prompts. The recording panel shows its
// state and forwards the user's clicks; the polling loop runs RecordStep.
//
// Records reach the operating system as they are written (one write each), so
// a program that is killed loses none of them. A write that fails ends the
// recording of that file with one notice.
class Recorder : public QObject {
    Q_OBJECT

public:
    // `maxFileSizeFactor` is the program-wide size factor that every window's
    // size prompt raises.
    Recorder(RecordingSource &source, Interaction &ui, MillisecondClock &clock, int16_t &maxFileSizeFactor,
             QObject *parent = nullptr);
    ~Recorder() override;

    // Window members of the recording contract.
    int16_t MyFileNumber = 0;  // handle of the open file, 0 when none
    bool FileOpen = false;
    QString RecordDirectory;  // ends in a path separator once set
    QString RecordFileName;
    int32_t MyStartTime = 0;  // clock reading when the file was opened
    int32_t MyInterval = 0;   // clock reading at which the next interval record is due

    // The state of the panel's controls. Setting a box to a new value runs its
    // click handler; the file is open while at least one box is checked.
    bool intervalChecked() const { return m_intervalChecked; }
    bool positionChangeChecked() const { return m_changeChecked; }
    void setIntervalChecked(bool checked);
    void setPositionChangeChecked(bool checked);
    // Puts the boxes back as a past run left them, without their click
    // handlers: no file is opened, so nothing is recorded until the user
    // checks a box again.
    void showTriggers(bool interval, bool positionChange);
    QString intervalText() const { return m_intervalText; }
    // Text that is not a number is replaced by "1000".
    void setIntervalText(const QString &text);

    void OpenFile();
    // Closes the open file, if any, and clears FileOpen. The boxes stay as they are.
    void CloseFile();
    // The recording step, run right after each update of the window with the
    // clock reading `now` of the read it records (the clock now, without one).
    void RecordStep(uint32_t now);
    void RecordStep();
    // Asks for a new file name, offering `offered` (else the default name in
    // the present directory); the open file, if any, keeps receiving records.
    void ChangeFile(const QString &offered = {});
    // Default name in the current working directory (what showing the panel does).
    void useDefaultLocation();
    // The file name and directory of `path`, an absolute file path.
    void useLocation(const QString &path);

    QString defaultFileName() const;
    QString fullPath() const { return RecordDirectory + RecordFileName; }
    // Size limit in bytes: MaxFileSizeFactor x bytes per factor.
    qint64 sizeLimit() const;

    // Settings a test may change: the size-limit unit (10,000,000 bytes), the
    // locale of numbers, dates and times (the system's), and the time of day
    // used in headers and default names.
    void setBytesPerFactor(qint64 bytes) { m_bytesPerFactor = bytes; }
    void setLocale(const QLocale &locale) { m_locale = locale; }
    QLocale locale() const { return m_locale; }
    void setDateTimeSource(std::function<QDateTime()> now) { m_now = std::move(now); }

signals:
    void checkBoxesChanged();
    void intervalTextChanged();
    void fileNameChanged();

private:
    // The step at clock reading `now`; the record is stamped with `stamp()`.
    void step(uint32_t now, const std::function<uint32_t()> &stamp);
    void setBox(bool &box, bool checked, const bool &otherBox);
    void clearBoxes();
    QString headerLine(const QDateTime &when) const;
    QString columnLine() const;
    bool writeText(const QString &text);
    // True when the user chose to raise the limit and go on.
    bool askToRaiseLimit();
    // Ends the recording of the open file (or the attempt to open one) with one notice.
    void stopOnFailure(const QString &what);

    RecordingSource &m_source;
    Interaction &m_ui;
    MillisecondClock &m_clock;
    int16_t &m_maxFileSizeFactor;

    bool m_intervalChecked = false;
    bool m_changeChecked = false;
    QString m_intervalText = QStringLiteral("1000");
    double m_intervalValue = 1000;  // the number in m_intervalText, unrounded

    int m_fd = -1;
    QString m_openPath;  // the open file, which a changed file name does not move
    QList<int32_t> m_headerResolutions;  // what the last header line of the open file says
    qint64 m_size = 0;   // length of the open file after the last write

    qint64 m_bytesPerFactor = 10'000'000;
    QLocale m_locale = QLocale::system();
    std::function<QDateTime()> m_now;
    bool m_asking = false;     // the size question is open
    QStringList m_waiting;     // records taken while it is open
};

} // namespace zlt
