// Test plans read and checked: the documented examples are read as written,
// and every kind of mistake is refused with its path and reason.

#include "station/Plan.h"
#include "support/TestFiles.h"

#include "model/DeviceTypes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace zlt;
using namespace zlt::station;

namespace {

// A plan for `models` with the steps given as JSON text.
QByteArray planWith(const char *steps, const char *models = R"(["T7", "QC4", "VL3", "W6"])")
{
    // Builds a whole plan by splicing text, so `steps` lands between the array brackets and
    // `models` replaces the plan's model list. For example, planWith("", R"(["T7"])") gives
    // {"format_version": 1, "name": "p", "models": ["T7"], "steps": []}. The default lists all
    // four models, so any step's own models are allowed unless a test narrows the list.
    return QByteArray(R"({"format_version": 1, "name": "p", "models": )") + models + R"(, "steps": [)" + steps + "]}";
}

} // namespace

// m_dir is one temporary folder for the whole test object. It is passed to parsePlan as the folder
// that relative settings files are resolved against, and it holds the files written by
// settingsFiles and refusesOversizedAndIrregularFiles.
class TestStationPlan : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // The two examples of docs/test-plans.md are read as they are written.
    void documentedExamples()
    {
        // ZLT_SOURCE_DIR is a string literal joined to the path at compile time, so the examples
        // are read from the source tree through readPlan, the same path a file on disk takes.
        const PlanFile t7 = readPlan(QStringLiteral(ZLT_SOURCE_DIR "/docs/examples/t7-encoder.json"));
        // QVERIFY2 prints the plan's own error text, so a broken example says why it was refused.
        QVERIFY2(t7.ok(), qPrintable(t7.errorText()));
        QCOMPARE(t7.plan.name, QString("T7 encoder final test"));
        // Models are kept as device type numbers, not as the names written in the file.
        QCOMPARE(t7.plan.models, std::vector<int32_t>{TypeT7});
        QCOMPARE(t7.plan.steps.size(), size_t(5));
        const Step &identify = t7.plan.steps[0];
        // The minimum firmware is held as one integer with 0x0105 for version 1.05. The reports
        // test prints the same number as "1.05".
        QCOMPARE(identify.firmwareMin, std::optional<int32_t>(0x0105));
        QCOMPARE(identify.serialMin, std::optional<int64_t>(1000));
        QCOMPARE(identify.serialMax, std::optional<int64_t>(1999));
        // The measure of a prompt is optional, so it is checked for presence before it is
        // dereferenced.
        const Step &prompt = t7.plan.steps[3];
        QCOMPARE(prompt.kind, StepKind::Prompt);
        QVERIFY(prompt.measure);
        QCOMPARE(prompt.measure->item.units, QString("revolutions"));
        QCOMPARE(prompt.measure->limits.size(), size_t(1));
        // A change limit is valid only inside a prompt's measure; outside one it is refused as an
        // unknown key (see "change outside a prompt").
        QCOMPARE(prompt.measure->limits[0].figure, Figure::Change);
        QCOMPARE(prompt.measure->limits[0].limit.min, std::optional<double>(0.95));
        QVERIFY(t7.plan.hasPrompts());
        // A SHA-256 digest is 32 bytes, so 64 characters means the hash is kept as hex text.
        QCOMPARE(t7.plan.sha256.size(), 64);

        const PlanFile fixture = readPlan(QStringLiteral(ZLT_SOURCE_DIR "/docs/examples/fixture.json"));
        QVERIFY2(fixture.ok(), qPrintable(fixture.errorText()));
        const Plan &plan = fixture.plan;
        // The parentheses keep the commas in the braced list from splitting the macro's arguments.
        QCOMPARE(plan.models, (std::vector<int32_t>{TypeT7, TypeQC4, TypeVL3, TypeW6}));
        // The settings file's step runs on its model alone, with its record.
        QCOMPARE(plan.steps[1].models, std::vector<int32_t>{TypeQC4});
        // settingsFor gives a pointer to the step's record for a model, or null when the step has
        // none. It is checked here before the next line dereferences it.
        QVERIFY(plan.steps[1].settingsFor(TypeQC4));
        QCOMPARE(plan.steps[1].settingsFor(TypeQC4)->settings.size(), size_t(9));
        // Inline settings: a record for each model of the step.
        QVERIFY(plan.steps[2].settingsFor(TypeT7) && plan.steps[2].settingsFor(TypeVL3));
        // stepsFor gives zero-based positions in plan.steps, in plan order. Step 1, whose models
        // are QC4 alone, appears only in the QC4 list, while step 0 appears for both models.
        QCOMPARE(plan.stepsFor(TypeW6), (std::vector<int>{0, 5, 6, 7, 8, 9}));
        QCOMPARE(plan.stepsFor(TypeQC4), (std::vector<int>{0, 1, 3}));
        // Port 0 is a real port here, which is why hasPort is checked apart from the number.
        QCOMPARE(plan.steps[3].measure->item.port, 0);
        QVERIFY(plan.steps[3].measure->item.hasPort);
        QCOMPARE(plan.steps[3].measure->durationMs, 500);
        QCOMPARE(plan.steps[6].value, std::optional<double>(85));
        QCOMPARE(plan.steps[6].withinMs, 500);
        // stopOnFail is true unless a step turns it off (see defaults), so this step sets it to
        // false.
        QVERIFY(!plan.steps[9].stopOnFail);
    }

    // Defaults and names a plan does not have to spell out.
    void defaults()
    {
        // parsePlan reads the text from memory, with m_dir as the folder for relative files. No
        // step here gives a name, timing or units, so every value checked below is a default.
        const PlanFile file = parsePlan(planWith(R"({"kind": "expect", "models": ["W6"], "item": "inputs", "value": 5},
            {"kind": "measure", "models": ["QC4"], "item": "position", "port": 3, "limits": {"last": {"max": 10}}},
            {"kind": "set", "models": ["QC4"], "item": "origin", "port": 2},
            {"kind": "wait", "ms": 250},
            {"kind": "settings", "models": ["W6"], "settings": {"initial_output": 255}})"),
                                        m_dir.path());
        QVERIFY2(file.ok(), qPrintable(file.errorText()));
        const auto &steps = file.plan.steps;
        // A step without a name is named from its kind and item, with the port added when there is
        // one.
        QCOMPARE(steps[0].name, QString("expect inputs"));
        // An expect without timing waits up to 1000 ms, reads every 20 ms, and uses mask -1, where
        // every bit is set.
        QCOMPARE(steps[0].withinMs, 1000);
        QCOMPARE(steps[0].intervalMs, 20);
        QCOMPARE(steps[0].mask, -1);
        QCOMPARE(steps[1].name, QString("measure position port 3"));
        // A measure takes one read when neither reads nor duration_ms is given, and a position is
        // in counts unless units say otherwise.
        QCOMPARE(steps[1].measure->reads, 1);
        QCOMPARE(steps[1].measure->item.units, QString("counts"));
        QCOMPARE(steps[2].name, QString("set origin port 2"));
        // origin takes no value (see "origin with a value"), so value stays empty.
        QVERIFY(!steps[2].value);
        // A wait is named from its milliseconds.
        QCOMPARE(steps[3].name, QString("wait 250 ms"));
        QVERIFY(steps[3].stopOnFail);
        // A W6's power-on value inline is a plain number.
        const settings::DeviceRecord *w6 = steps[4].settingsFor(TypeW6);
        QVERIFY(w6);
        QCOMPARE(w6->settings.size(), size_t(1));
        QCOMPARE(w6->settings[0].value, 255);
    }

    // Each row pairs a plan's bytes with one line its error text must contain. Other problems in
    // the same plan may appear beside it without failing the row.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("problem");
        // The text is 21 bytes long: the brace, the 16-character quoted key, the colon, the space,
        // the 1 and the comma. So the reader's offset is the end of the input.
        QTest::newRow("not JSON") << QByteArray("{\"format_version\": 1,") << "not JSON: unterminated object at byte 21";
        QTest::newRow("not an object") << QByteArray("[1]") << "not a test plan: the JSON is not an object";
        // The version check comes first; the plan has no name, models or steps, yet the only
        // problem expected is the version.
        QTest::newRow("newer version") << QByteArray(R"({"format_version": 2})")
                                       << "format_version: version 2 is newer than this program reads (1)";
        QTest::newRow("no version") << QByteArray(R"({"name": "p"})") << "format_version: missing key";
        // replace renames every quoted "name" in the text. The wait step has no such key, so only
        // the plan's top-level key changes.
        QTest::newRow("unknown top key") << planWith(R"({"kind": "wait", "ms": 1})").replace("\"name\"", "\"nmae\"")
                                         << "nmae: unknown key";
        // An empty steps string gives an empty array, not a missing key.
        QTest::newRow("no steps") << planWith("") << "steps: a plan needs at least one step";
        // The path carries the list index: T8 is the second entry, so it is models[1]. The message
        // lists the known models.
        QTest::newRow("unknown model") << planWith(R"({"kind": "wait", "ms": 1})", R"(["T7", "T8"])")
                                       << "models[1]: unknown model 'T8' (T7, QC4, VL3 or W6)";
        // A step's models must be a subset of the plan's. Here the plan is for the T7 alone.
        QTest::newRow("step model not in plan") << planWith(R"({"kind": "wait", "ms": 1, "models": ["W6"]})", R"(["T7"])")
                                                << "steps[0].models[0]: the plan is not for the W6";
        QTest::newRow("unknown kind") << planWith(R"({"kind": "measured"})")
                                      << "steps[0].kind: unknown step kind 'measured' (identify, settings, measure, set, "
                                         "expect, prompt or wait)";
        // Unknown keys are refused inside steps too, with the step's index in the path.
        QTest::newRow("unknown step key") << planWith(R"({"kind": "wait", "ms": 1, "seconds": 2})")
                                          << "steps[0].seconds: unknown key";
        QTest::newRow("stop_on_fail type") << planWith(R"({"kind": "wait", "ms": 1, "stop_on_fail": "no"})")
                                           << "steps[0].stop_on_fail: a text where true or false is expected";
        QTest::newRow("unknown unit") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "units": "radians", "limits": {"last": {"max": 1}}})")
                                      << "steps[0].units: unknown unit 'radians' (counts, revolutions or degrees)";
        // Unit names are checked against the item: degrees applies only to a position.
        QTest::newRow("units of a byte") << planWith(R"({"kind": "measure", "models": ["W6"], "item": "inputs",
            "units": "degrees", "limits": {"last": {"max": 1}}})")
                                         << "steps[0].units: degrees is for a position, not for 'inputs'";
        QTest::newRow("item the model lacks") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "inputs",
            "limits": {"last": {"max": 1}}})")
                                              << "steps[0].item: the T7 has no item 'inputs' that can be read";
        // A write-only item gets the same message as an item the model does not have.
        QTest::newRow("write-only item read") << planWith(R"({"kind": "expect", "models": ["W6"], "item": "output",
            "value": 1})")
                                              << "steps[0].item: the W6 has no item 'output' that can be read";
        // No models are given, yet the address item is refused for every plan.
        QTest::newRow("address moved") << planWith(R"({"kind": "set", "item": "address", "value": 4})")
                                       << "steps[0].item: a test plan does not move devices to another address";
        // The message names the valid port range, 1..4 for the QC4's position.
        QTest::newRow("port missing") << planWith(R"({"kind": "measure", "models": ["QC4"], "item": "position",
            "limits": {"last": {"max": 1}}})")
                                      << "steps[0].port: missing key ('position' has ports 1..4)";
        // The VL3's position has ports 1..2, so port 3 is refused with that range.
        QTest::newRow("port out of range") << planWith(R"({"kind": "measure", "models": ["VL3"], "item": "position",
            "port": 3, "limits": {"last": {"max": 1}}})")
                                           << "steps[0].port: 3 is outside 1..2";
        QTest::newRow("port of an item without") << planWith(R"({"kind": "set", "models": ["W6"], "item": "output",
            "port": 1, "value": 1})")
                                                 << "steps[0].port: 'output' has no ports";
        // The T7 and the QC4 have different ports for position, so one step for both is refused.
        // It has to be split by model.
        QTest::newRow("ports differ by model") << planWith(R"({"kind": "measure", "models": ["T7", "QC4"],
            "item": "position", "limits": {"last": {"max": 1}}})")
                                               << "steps[0].item: 'position' has other ports on the QC4: give the step its models";
        // A reversed pair is reported at the max key, naming the min it falls below.
        QTest::newRow("min above max") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "reads": 3, "limits": {"mean": {"min": 7, "max": 5}}})")
                                       << "steps[0].limits.mean.max: 5 is below the min 7";
        QTest::newRow("limit without ends") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "limits": {"last": {}}})")
                                            << "steps[0].limits.last: a limit needs a min, a max or both";
        QTest::newRow("limit as text") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "limits": {"last": {"min": "10"}}})")
                                       << "steps[0].limits.last.min: a text where a number is expected";
        // Limits on a byte item are held to the byte's range, so 300 is refused even as a bound.
        QTest::newRow("byte limit out of range") << planWith(R"({"kind": "measure", "models": ["W6"], "item": "inputs",
            "limits": {"last": {"min": 300}}})")
                                                 << "steps[0].limits.last.min: 300 is outside 0..255, the values 'inputs' takes";
        // Limits on resolution are held to 2..65536, the same range a set of resolution uses.
        QTest::newRow("resolution limit out of range") << planWith(R"({"kind": "measure", "models": ["T7"],
            "item": "resolution", "limits": {"min": {"max": 70000}}})")
                                                       << "steps[0].limits.min.max: 70000 is outside 2..65536, "
                                                          "the resolutions a device takes";
        // A spread cannot be negative, so a negative max could never pass and is refused.
        QTest::newRow("negative spread") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "reads": 2, "limits": {"spread": {"max": -1}}})")
                                         << "steps[0].limits.spread.max: -1 is below 0: a spread is never negative";
        // No reads are given, so the default is one, and a rate needs at least two.
        QTest::newRow("rate of one read") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "limits": {"rate": {"max": 1}}})")
                                          << "steps[0].limits.rate: a rate needs two reads or more";
        QTest::newRow("change outside a prompt") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "limits": {"change": {"max": 1}}})")
                                                 << "steps[0].limits.change: unknown key";
        QTest::newRow("reads and duration") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "reads": 2, "duration_ms": 100, "limits": {"last": {"max": 1}}})")
                                            << "steps[0].duration_ms: a measure takes reads or duration_ms, not both";
        // The valid range of reads is 1..100000, so 0 is refused.
        QTest::newRow("no reads") << planWith(R"({"kind": "measure", "models": ["T7"], "item": "position",
            "reads": 0, "limits": {"last": {"max": 1}}})")
                                  << "steps[0].reads: 0 is outside 1..100000";
        QTest::newRow("set out of range") << planWith(R"({"kind": "set", "models": ["W6"], "item": "output", "value": 256})")
                                          << "steps[0].value: 256 is outside 0..255";
        // Values written to resolution use the same 2..65536 range as its limits.
        QTest::newRow("set resolution out of range") << planWith(R"({"kind": "set", "models": ["T7"],
            "item": "resolution", "value": 1})")
                                                     << "steps[0].value: 1 is outside 2..65536";
        QTest::newRow("set without a value") << planWith(R"({"kind": "set", "models": ["W6"], "item": "motors"})")
                                             << "steps[0].value: missing key";
        QTest::newRow("origin with a value") << planWith(R"({"kind": "set", "models": ["T7"], "item": "origin", "value": 3})")
                                             << "steps[0].value: 'origin' takes no value";
        QTest::newRow("inline setting out of range") << planWith(R"({"kind": "settings", "models": ["T7"],
            "settings": {"mode": 300}})")
                                                     << "steps[0].settings.mode: 300 is outside 0..255";
        // cmr is given for a step that includes the VL3, and it is reported as an unknown key
        // under the step's settings.
        QTest::newRow("inline setting the model lacks") << planWith(R"({"kind": "settings", "models": ["T7", "VL3"],
            "settings": {"cmr": [1, 2, 3, 4]}})")
                                                        << "steps[0].settings.cmr: unknown key";
        // A per-port list for the QC4 must have one value for each of its 4 ports.
        QTest::newRow("inline QC4 list length") << planWith(R"({"kind": "settings", "models": ["QC4"],
            "settings": {"resolution": [1024]}})")
                                                << "steps[0].settings.resolution: 1 values where the QC4 has 4 ports";
        QTest::newRow("file and settings") << planWith(R"({"kind": "settings", "file": "a.json", "settings": {}})")
                                           << "steps[0].settings: a settings step takes a file or inline settings, not both";
        QTest::newRow("expect value and range") << planWith(R"({"kind": "expect", "models": ["W6"], "item": "inputs",
            "value": 1, "min": 0})")
                                                << "steps[0].value: an expect takes a value or a min and max, not both";
        // An exact value in degrees is refused in favour of a range.
        QTest::newRow("expect value in degrees") << planWith(R"({"kind": "expect", "models": ["T7"], "item": "position",
            "units": "degrees", "value": 90})")
                                                 << "steps[0].value: a value in degrees is seldom read exactly: give a "
                                                    "min and a max";
        // A mask applies only to byte items; the message names them.
        QTest::newRow("mask of a position") << planWith(R"({"kind": "expect", "models": ["T7"], "item": "position",
            "value": 9, "mask": 15})")
                                            << "steps[0].mask: a mask is for a value of a byte (inputs, mode, cmr)";
        // Text of only blanks counts as no text.
        QTest::newRow("prompt without text") << planWith(R"({"kind": "prompt", "text": " "})")
                                             << "steps[0].text: a prompt needs a text for the operator";
        // A prompt's measure takes the measure keys but not kind, so kind is refused under
        // measure.
        QTest::newRow("prompt measure key") << planWith(R"({"kind": "prompt", "text": "Go", "models": ["T7"],
            "measure": {"item": "position", "kind": "measure", "limits": {"change": {"min": 1}}}})")
                                            << "steps[0].measure.kind: unknown key";
        // The reversed pair is reported at serial_max, naming serial_min.
        QTest::newRow("serial range reversed") << planWith(R"({"kind": "identify", "serial_min": 20, "serial_max": 10})")
                                               << "steps[0].serial_max: 10 is below serial_min 20";
        // The part after the colon is the message of the regular expression engine, so it changes
        // if that engine words it differently.
        QTest::newRow("bad serial pattern") << planWith("{\"kind\": \"identify\", \"serial_pattern\": \"12[\"}")
                                            << "steps[0].serial_pattern: not a regular expression: missing terminating ] "
                                               "for character class";
        // A version has the form major.minor; three parts are refused.
        QTest::newRow("bad firmware") << planWith(R"({"kind": "identify", "firmware_min": "1.5.3"})")
                                      << "steps[0].firmware_min: '1.5.3' is not a version such as 1.05";
        // 3600000 ms is one hour, the longest wait allowed, so one more millisecond is refused.
        QTest::newRow("wait too long") << planWith(R"({"kind": "wait", "ms": 3600001})")
                                       << "steps[0].ms: 3600001 is outside 0..3600000";
    }

    // Each mistake is named by its path and reason, and a refused plan has no steps to run.
    void refused()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, problem);
        // Each row's plan is parsed from memory, with m_dir as the folder for relative files.
        const PlanFile file = parsePlan(plan, m_dir.path());
        QVERIFY(!file.ok());
        // A refused plan keeps no steps, so a caller that ignores ok() still has nothing to run.
        QVERIFY(file.plan.steps.empty());
        // Problems are joined by '\n', one per line. Matching a whole line keeps a longer message
        // with the same start from passing.
        const QStringList lines = file.errorText().split(u'\n');
        QVERIFY2(lines.contains(problem), qPrintable(file.errorText()));
    }

    // Every problem of a plan is named at once, each with its own path.
    void everyProblemAtOnce()
    {
        // Three steps with one mistake each. Parsing goes on after the first problem, so all three
        // are collected.
        const PlanFile file = parsePlan(planWith(R"({"kind": "wait"},
            {"kind": "set", "models": ["W6"], "item": "motors", "value": -1},
            {"kind": "measure", "models": ["T7"], "item": "position", "limits": {"mean": {"min": 2, "max": 1}}})"),
                                        m_dir.path());
        // The exact comparison shows the order (step by step), that no other line appears, and
        // that no newline follows the last problem.
        QCOMPARE(file.errorText(), QString("steps[0].ms: missing key\n"
                                           "steps[1].value: -1 is outside 0..255\n"
                                           "steps[2].limits.mean.max: 1 is below the min 2"));
    }

    // A settings file a step names is read with the plan, relative to its
    // folder; what is wrong in it is named after the step's path.
    void settingsFiles()
    {
        // Files are written only into a valid temporary folder.
        QVERIFY(m_dir.isValid());
        // A device file for a QC4 whose third cmr value, 300, is outside the byte range. bad.json
        // keeps it as written.
        const QByteArray qc4 = R"({"format_version": 1, "device": {"model": "QC4", "serial": 7, "firmware": "1.02",
            "address": 0, "baud_rate": 9600, "saved": "2026-12-17T09:30:00Z",
            "settings": {"mode": 85, "resolution": [1024, 1024, 1024, 1024], "cmr": [56, 56, 300, 56]}}})";
        QVERIFY(test::writeFile(m_dir.filePath("bad.json"), qc4));
        // Replacing "300" touches only that cmr value, since the text holds it nowhere else.
        QVERIFY(test::writeFile(m_dir.filePath("good.json"), QByteArray(qc4).replace("300", "58")));
        // The search starts at offset 1, so it finds the brace that opens the device object. mid
        // keeps everything from there, the outer closing brace included, and chopped(1) drops that
        // brace so one device object goes into a bus file's devices array. The index comes from
        // the unreplaced text, but the replacement lies after that brace, so the offset holds.
        const QByteArray device = QByteArray(qc4).replace("300", "58").mid(qc4.indexOf("{", 1));
        QVERIFY(test::writeFile(m_dir.filePath("bus.json"),
                                R"({"format_version": 1, "devices": [)" + device.chopped(1) + "]}"));
        QVERIFY(test::writeFile(m_dir.filePath("plan.json"),
                                planWith(R"({"kind": "settings", "file": "good.json"})", R"(["QC4"])")));

        // good.json is named without a folder and is found next to plan.json.
        const PlanFile good = readPlan(m_dir.filePath("plan.json"));
        QVERIFY2(good.ok(), qPrintable(good.errorText()));
        QCOMPARE(good.plan.path, m_dir.filePath("plan.json"));
        const settings::DeviceRecord *record = good.plan.steps[0].settingsFor(TypeQC4);
        QVERIFY(record);
        // The key is the setting's name with a zero-based port, so {"cmr", 2} is the third value,
        // 58 in good.json.
        QCOMPARE(record->find({"cmr", 2})->value, 58);
        // A settings step without a name is named after its file.
        QCOMPARE(good.plan.steps[0].name, QString("settings good.json"));

        // Each case rewrites plan.json and reads it again, checking only the start of the message.
        // A problem found inside a settings file is prefixed with the step's file path and the
        // file's name.
        const struct {
            const char *steps;
            const char *models;
            const char *problem;
        } cases[] = {
            {R"({"kind": "settings", "file": "bad.json"})", R"(["QC4"])",
             "steps[0].file: bad.json: device.settings.cmr[2]: 300 is outside 0..255"},
            {R"({"kind": "settings", "file": "none.json"})", R"(["QC4"])", "steps[0].file: none.json: cannot read "},
            {R"({"kind": "settings", "file": "bus.json"})", R"(["QC4"])",
             "steps[0].file: bus.json is a bus file: a step takes a device file"},
            {R"({"kind": "settings", "file": "good.json"})", R"(["T7", "W6"])",
             "steps[0].file: good.json is for a QC4; the plan is for T7, W6"},
            {R"({"kind": "settings", "file": "good.json", "models": ["T7"]})", R"(["T7", "QC4"])",
             "steps[0].models: good.json is for a QC4 alone"},
        };
        for (const auto &c : cases) {
            QVERIFY(test::writeFile(m_dir.filePath("plan.json"), planWith(c.steps, c.models)));
            const PlanFile file = readPlan(m_dir.filePath("plan.json"));
            // Only a prefix is compared: "cannot read" goes on with a reason from the system.
            QVERIFY2(file.errorText().startsWith(QLatin1String(c.problem)), qPrintable(file.errorText()));
        }
        // A plan that does not exist is refused with its own path, not a step path.
        const PlanFile missing = readPlan(m_dir.filePath("no-plan.json"));
        QVERIFY(missing.errorText().startsWith("cannot read " + m_dir.filePath("no-plan.json")));
    }

    // What is not a plan-sized regular file is refused by name before it is
    // read: a file over the size limit (here a valid plan padded with blanks),
    // a device and a directory.
    void refusesOversizedAndIrregularFiles()
    {
        QVERIFY(m_dir.isValid());
        QByteArray big = planWith(R"({"kind": "wait", "ms": 1})", R"(["T7"])");
        // The plan is padded with spaces to exactly one byte over kMaxPlanSize. Trailing blanks
        // are still valid JSON, so the size alone causes the refusal.
        big += QByteArray(kMaxPlanSize + 1 - big.size(), ' ');
        QVERIFY(test::writeFile(m_dir.filePath("big.json"), big));
        // A directory named like a plan file, so the .json ending cannot decide the result.
        QVERIFY(QDir(m_dir.path()).mkpath("folder.json"));

        const struct {
            QString path;
            QString reason;
        } cases[] = {
            {m_dir.filePath("big.json"),
             QStringLiteral("%1 bytes, more than a test plan holds (at most %2)").arg(big.size()).arg(kMaxPlanSize)},
            {QStringLiteral("/dev/null"), QStringLiteral("not a regular file (a character device)")},
            {m_dir.filePath("folder.json"), QStringLiteral("not a regular file (a directory)")},
        };
        for (const auto &c : cases) {
            const PlanFile file = readPlan(c.path);
            // The whole message is compared: the path, then the reason, with nothing read before
            // it.
            QCOMPARE(file.errorText(), "cannot read " + c.path + ": " + c.reason);
            QVERIFY(file.plan.steps.empty());
        }
        // Trimming takes the padding off and leaves the same plan under the limit, which now
        // reads. This shows the size was the only reason for refusal.
        QVERIFY(test::writeFile(m_dir.filePath("big.json"), big.trimmed()));
        QVERIFY2(readPlan(m_dir.filePath("big.json")).ok(), qPrintable(readPlan(m_dir.filePath("big.json")).errorText()));
    }
};

// QTEST_GUILESS_MAIN runs the slots with a core application and no GUI. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestStationPlan)
#include "tst_station_plan.moc"
