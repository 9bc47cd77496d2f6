#pragma once

// The reports of a run, written at its end for other tools and for people:
// JUnit XML (a test suite per device, a test case per step), an HTML page
// printable on A4, and a CSV log that one run after another appends to, one
// row per device tested. Every report is written whole or not at all: to a
// temporary name, then renamed over the file.

#include "Run.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zlt::station {

// The files a run writes; an empty path is not written.
struct ReportPaths {
    QString junit;
    QString html;
    QString csv;

    bool any() const { return !junit.isEmpty() || !html.isEmpty() || !csv.isEmpty(); }
};

// The JUnit XML of a run: <testsuites> with one <testsuite> per device
// (properties: plan, SHA-256, operator, station, line, model, serial,
// firmware, address, verdict) and one <testcase> per step; a failed step has
// a <failure>, an erred one an <error>, one not run <skipped/>, each with the
// measured value and the limits.
QByteArray junitReport(const RunResult &run);

// The HTML page of a run: the plan's name and SHA-256, operator, station,
// line, the times in UTC and local time, the verdict of each device, then a
// page per device with each step. Printable on A4.
QByteArray htmlReport(const RunResult &run);

// The CSV log's first line, and the run's rows (one per device, CRLF line
// ends, RFC 4180 quoting). `htmlPath` goes into each row's report column.
QByteArray csvHeader();
QByteArray csvRows(const RunResult &run, const QString &htmlPath);

// Why the reports could not be written at `paths`, one line each ("cannot
// write /x/report.xml: the folder /x does not exist"); empty when every one
// can. Checked before a run starts: a new file can be made beside each, an
// existing one is writable, and an existing CSV file is a test log.
QStringList checkReportPaths(const ReportPaths &paths);

// Writes the reports of `run`: JUnit and HTML replace their files, the CSV
// gets the run's rows after the ones it holds. Returns what could not be
// written, one line each.
QStringList writeReports(const RunResult &run, const ReportPaths &paths);

} // namespace zlt::station
