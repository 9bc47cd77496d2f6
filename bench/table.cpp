// Gathers the rows the benchmark programs wrote into one table.
//
//   bench_table table ROWS-FILE RESULTS-JSON   print the table of the rows (one JSON
//                                              object a line) and write them as an array
//   bench_table add ID UNIT TARGET VALUE...    append a row measured elsewhere (a
//                                              script) to $ZLT_BENCH_ROWS; TARGET "" for none
//
// A row's target is checked against its median.

#include "BenchRow.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>

namespace {

// "ok", "MISSED", or "-" for a row without a target; "?" for a target we cannot read.
const char *verdict(const QJsonObject &row)
{
    // A row whose target is missing or not a string gets "-".
    const QJsonValue target = row.value("target");
    if (!target.isString())
        return "-";
    // Matches an operator, then a number. For example, "<= 0.8" gives op "<=" and bound 0.8.
    static const QRegularExpression form(R"(^\s*(<=|>=|==|<|>)\s*(-?[0-9.]+(?:[eE][-+]?[0-9]+)?)\s*$)");
    const QRegularExpressionMatch m = form.match(target.toString());
    const QJsonValue medianValue = row.value("median");
    if (!m.hasMatch() || !medianValue.isDouble())
        return "?";
    const QString op = m.captured(1);
    const double bound = m.captured(2).toDouble();
    const double median = medianValue.toDouble();
    // Any matched operator not tested here is "==", which compares the doubles exactly.
    const bool met = op == "<=" ? median <= bound
                     : op == ">=" ? median >= bound
                     : op == "<"  ? median < bound
                     : op == ">"  ? median > bound
                                  : median == bound;
    return met ? "ok" : "MISSED";
}

QString figure(const QJsonValue &v)
{
    // Four significant digits: 0.81234 prints as "0.8123" and 123456 as "1.235e+05".
    return v.isDouble() ? QString::number(v.toDouble(), 'g', 4) : QStringLiteral("-");
}

int table(const char *rowsPath, const char *resultsPath)
{
    QFile rowsFile(QString::fromLocal8Bit(rowsPath));
    if (!rowsFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_table: %s cannot be read: %s\n", rowsPath,
                     qPrintable(rowsFile.errorString()));
        return 1;
    }
    QJsonArray rows;
    // Built from each line's raw bytes rather than from the QJsonObject, which keeps its keys
    // sorted; this keeps the writer's key order in the results.
    QByteArray array = "[";   // the rows as written, keys in their order
    int lineNumber = 0;
    int bad = 0;
    while (!rowsFile.atEnd()) {
        // trimmed drops the newline and surrounding blanks. Blank lines are skipped but still
        // counted, so the numbers in messages match the file.
        const QByteArray line = rowsFile.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // A nonzero error.error means the line did not parse; otherwise it parsed but is not an
        // object with a string id.
        if (!doc.isObject() || !doc.object().value("id").isString()) {
            std::fprintf(stderr, "bench_table: %s line %d is not a row: %s\n", rowsPath, lineNumber,
                         error.error ? qPrintable(error.errorString()) : "no id");
            ++bad;
            continue;
        }
        rows.append(doc.object());
        // The first row gets no comma, so the file reads "[\n  row,\n  row\n]\n".
        array += (rows.size() > 1 ? ",\n  " : "\n  ") + line;
    }

    std::printf("%-28s %-6s %10s %10s %10s %6s %6s %-9s %s\n", "id", "unit", "min", "median", "max",
                "rounds", "load", "target", "");
    int missed = 0;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const char *met = verdict(row);
        // Only "MISSED" is counted; "?" rows do not add to missed.
        missed += QByteArray(met) == "MISSED";
        std::printf("%-28s %-6s %10s %10s %10s %6d %6s %-9s %s\n", qPrintable(row.value("id").toString()),
                    qPrintable(row.value("unit").toString()), qPrintable(figure(row.value("min"))),
                    qPrintable(figure(row.value("median"))), qPrintable(figure(row.value("max"))),
                    row.value("rounds").toInt(), qPrintable(figure(row.value("load"))),
                    qPrintable(row.value("target").toString("")), met);
    }
    if (missed)
        std::printf("%d target(s) missed\n", missed);

    array += "\n]\n";
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an earlier results file whole.
    QSaveFile results(QString::fromLocal8Bit(resultsPath));
    if (!results.open(QIODevice::WriteOnly) || results.write(array) < 0 ||
        !results.commit()) {
        std::fprintf(stderr, "bench_table: %s cannot be written: %s\n", resultsPath,
                     qPrintable(results.errorString()));
        return 1;
    }
    // Bad lines do not stop the table or the results file, but they make the exit status 1.
    return bad ? 1 : 0;
}

int add(int argc, char **argv)
{
    // Needs the program name, "add", ID, UNIT, TARGET and at least one VALUE.
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench_table add ID UNIT TARGET VALUE...\n");
        return 2;
    }
    std::vector<double> rounds;
    for (int i = 5; i < argc; ++i) {
        char *end = nullptr;
        // The whole argument must be consumed. "12ms" stops at "m" and is rejected, and an empty
        // argument leaves end at its start.
        const double value = std::strtod(argv[i], &end);
        if (end == argv[i] || *end) {
            std::fprintf(stderr, "bench_table: '%s' is not a number\n", argv[i]);
            return 2;
        }
        rounds.push_back(value);
    }
    return zlt::bench::addRow(argv[2], argv[3], rounds, argv[4]) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // "table" needs exactly four arguments; "add" checks its own count.
    if (argc == 4 && QByteArray(argv[1]) == "table")
        return table(argv[2], argv[3]);
    if (argc >= 2 && QByteArray(argv[1]) == "add")
        return add(argc, argv);
    std::fprintf(stderr, "usage: bench_table table ROWS-FILE RESULTS-JSON\n"
                         "       bench_table add ID UNIT TARGET VALUE...\n");
    return 2;
}
