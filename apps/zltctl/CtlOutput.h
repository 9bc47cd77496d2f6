#pragma once

#include <QFile>
#include <QString>
#include <QTextStream>

namespace zlt::ctl {

// zltctl's results on their way out: every piece of text (a line, a JSON
// object, a help text) is written at once and checked. A write that fails (a
// full disk, /dev/full, a closed standard output) ends the command with
// "cannot write the output: REASON" and exit status 1; when the output is a
// file, the part of the piece that got in is cut off again, so that the file
// holds only whole lines.
class CheckedOutput {
public:
    explicit CheckedOutput(QTextStream &out) : m_out(out) {}

    void write(const QString &text);

private:
    QTextStream &m_out;
};

// Standard output for zltctl's results: file descriptor 1 without a buffer of
// its own. A closed standard output keeps its number taken by a descriptor
// that refuses every write, so that nothing opened later can receive the results.
class StandardOutput {
public:
    StandardOutput();
    QTextStream &stream() { return m_stream; }
    // Closes standard output; false with `error` set when that fails (the
    // last chance for the system to report a write it could not finish).
    bool close(QString &error);

private:
    QFile m_file;
    QTextStream m_stream;
};

} // namespace zlt::ctl
