/*
 * Reads, checks and writes workspace files: JSON with a format_version, lines (ports), windows
 * (one per device, with remembered values) and views. parseWorkspace() walks the document through
 * a JsonChecker that records each problem at its JSON path and reads on, so a bad value drops only
 * its own part. windowFields() is the one table of remembered values, used by readState() to check
 * them and by workspaceFile() to write them. matchLines() later ties each saved line to a port
 * present now, and unmatchedProblems() turns the lines it could not place into problems.
 */
#include "Workspace.h"

#include "JsonChecker.h"

#include "bus/drivers/transports/BytePipe.h"
#include "bus/drivers/transports/NetworkPipe.h"
#include "bus/protocol/Commands.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRect>

#include <map>

namespace zlt::workspace {

using settings::JsonChecker;

namespace {

// What a remembered value is, for checking it and for writing it.
enum class Kind { Rect, Bool, Count, Integer, Number, Text, WindowState, UnitKind, Path };

// A remembered window value. Its key is also the nested JSON path: "plot/span" is {"plot":
// {"span": ...}}.
struct Field {
    QString key;  // as in the session store, '/' between levels
    Kind kind;
};

const std::vector<Field> &windowFields()
{
    // Built once, on first use. Each of the four channels adds kind, scale, offset and unit under
    // "units/channelN/".
    static const std::vector<Field> fields = [] {
        std::vector<Field> list{
            {QStringLiteral("geometry"), Kind::Rect},
            {QStringLiteral("state"), Kind::WindowState},
            {QStringLiteral("linear"), Kind::Bool},
            {QStringLiteral("recording/interval"), Kind::Count},
            {QStringLiteral("recording/file"), Kind::Path},
            {QStringLiteral("recording/everyInterval"), Kind::Bool},
            {QStringLiteral("recording/everyChange"), Kind::Bool},
            {QStringLiteral("plot/open"), Kind::Bool},
            {QStringLiteral("plot/geometry"), Kind::Rect},
            {QStringLiteral("plot/span"), Kind::Count},
            {QStringLiteral("plot/paused"), Kind::Bool},
            {QStringLiteral("plot/axes"), Kind::Integer},
        };
        for (int channel = 1; channel <= 4; ++channel) {
            const QString group = QStringLiteral("units/channel%1/").arg(channel);
            list.push_back({group + QStringLiteral("kind"), Kind::UnitKind});
            list.push_back({group + QStringLiteral("scale"), Kind::Number});
            list.push_back({group + QStringLiteral("offset"), Kind::Number});
            list.push_back({group + QStringLiteral("unit"), Kind::Text});
        }
        return list;
    }();
    return fields;
}

// The keys that identify a window's device rather than remembered values; readState() allows them
// beside the fields at the top level.
const QStringList kWindowKeys{QStringLiteral("line"), QStringLiteral("address"), QStringLiteral("model"),
                              QStringLiteral("serial")};
const QStringList kViewKinds{QStringLiteral("statistics"), QStringLiteral("traffic")};
const QStringList kWindowStates{QStringLiteral("normal"), QStringLiteral("minimized"), QStringLiteral("maximized")};
const QStringList kUnitKinds{QStringLiteral("counts"), QStringLiteral("revolutions"), QStringLiteral("degrees"),
                             QStringLiteral("custom")};
// Bound used by readRect(): x and y within plus or minus this value, width and height within 1 to
// this value.
constexpr int kMaxCoordinate = 100000;

const Field *findField(const QString &key)
{
    // A linear search. It gives null for a group name such as "plot", or for any key not in the
    // table.
    for (const Field &field : windowFields())
        if (field.key == key)
            return &field;
    return nullptr;
}

// The names allowed in the object at `prefix` ("" or "recording/"): its fields and groups.
QStringList namesUnder(const QString &prefix)
{
    // The prefix is empty or ends in '/'. An empty prefix gives geometry, state, linear,
    // recording, plot and units; "units/" gives channel1 to channel4.
    QStringList names;
    for (const Field &field : windowFields()) {
        if (!field.key.startsWith(prefix))
            continue;
        const QString name = field.key.mid(prefix.size()).section(u'/', 0, 0);
        if (!names.contains(name))
            names << name;
    }
    return names;
}

std::optional<QRect> readRect(JsonChecker &check, const QJsonValue &value, const QString &path)
{
    const auto object = check.object(value, path);
    if (!object)
        return std::nullopt;
    // Comparing the problem count before and after tells whether any member failed. One bad or
    // missing member, or an unknown key, refuses the whole rectangle instead of using the 0 left
    // in its place.
    const size_t before = check.count();
    check.unknownKeys(*object, path, {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
                                      QStringLiteral("height")});
    int64_t numbers[4] = {};
    const char *names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const QString name = QLatin1String(names[i]);
        if (const auto member = check.required(*object, path, name))
            numbers[i] = check.integer(*member, JsonChecker::join(path, name), i < 2 ? -kMaxCoordinate : 1,
                                       kMaxCoordinate).value_or(0);
    }
    if (check.count() != before)
        return std::nullopt;
    return QRect(int(numbers[0]), int(numbers[1]), int(numbers[2]), int(numbers[3]));
}

std::optional<QString> oneOf(JsonChecker &check, const QJsonValue &value, const QString &path, const QStringList &names)
{
    const auto text = check.text(value, path);
    // A text outside names adds a problem that lists all of them, such as "'tiny' is not one of
    // normal, minimized, maximized". A non-text returns whatever check.text() gives.
    if (text && !names.contains(*text)) {
        check.add(path, QStringLiteral("'%1' is not one of %2").arg(*text, names.join(QStringLiteral(", "))));
        return std::nullopt;
    }
    return text;
}

// A path of the file as the program uses it: absolute, a relative one taken
// from `folder`. Its folder must be there for a recording to be written.
std::optional<QString> readPath(JsonChecker &check, const QJsonValue &value, const QString &path, const QString &folder)
{
    const auto text = check.text(value, path);
    if (!text)
        return std::nullopt;
    // Rejects an empty text, and one ending in a separator, whose fileName() is empty, such as
    // "logs/".
    if (text->isEmpty() || QFileInfo(*text).fileName().isEmpty()) {
        check.add(path, QStringLiteral("'%1' is not a file name").arg(*text));
        return std::nullopt;
    }
    // A relative text is taken from folder: "rec/a.csv" with folder /data/ws becomes
    // /data/ws/rec/a.csv.
    const QString absolute = QDir::cleanPath(QDir(folder).absoluteFilePath(*text));
    const QString parent = QFileInfo(absolute).absolutePath();
    // Only the folder must exist now; the file itself need not.
    if (!QFileInfo(parent).isDir()) {
        check.add(path, QStringLiteral("the folder %1 of '%2' does not exist").arg(parent, *text));
        return std::nullopt;
    }
    return absolute;
}

std::optional<QVariant> readValue(JsonChecker &check, const QJsonValue &value, const QString &path, Kind kind,
                                  const QString &folder)
{
    switch (kind) {
    case Kind::Rect:
        if (const auto rect = readRect(check, value, path))
            return QVariant(*rect);
        return std::nullopt;
    case Kind::Bool:
        if (const auto flag = check.boolean(value, path))
            return QVariant(*flag);
        return std::nullopt;
    case Kind::Count:
    case Kind::Integer:
        // Count allows 0 to INT32_MAX and Integer the whole 32-bit range, so the narrowing to int
        // keeps the value.
        if (const auto number = check.integer(value, path, kind == Kind::Count ? 0 : INT32_MIN, INT32_MAX))
            return QVariant(int(*number));
        return std::nullopt;
    case Kind::Number:
        if (const auto number = check.number(value, path))
            return QVariant(*number);
        return std::nullopt;
    case Kind::Text:
        if (const auto text = check.text(value, path))
            return QVariant(*text);
        return std::nullopt;
    case Kind::WindowState:
    case Kind::UnitKind:
        if (const auto text = oneOf(check, value, path, kind == Kind::UnitKind ? kUnitKinds : kWindowStates))
            return QVariant(*text);
        return std::nullopt;
    case Kind::Path:
        if (const auto file = readPath(check, value, path, folder))
            return QVariant(*file);
        return std::nullopt;
    }
    return std::nullopt;
}

// The remembered values in `object` (at JSON `path`, session key `prefix`) into `state`.
void readState(JsonChecker &check, const QJsonObject &object, const QString &path, const QString &prefix,
               const QString &folder, QVariantMap &state, const QStringList &alsoAllowed = {})
{
    const QStringList names = namesUnder(prefix);
    // Unknown names are reported, but reading goes on. Only the top-level call passes alsoAllowed;
    // nested calls allow just their own names.
    check.unknownKeys(object, path, names + alsoAllowed);
    for (const QString &name : names) {
        if (!object.contains(name))
            continue;
        const QString key = prefix + name;
        const QString at = JsonChecker::join(path, name);
        // A name with a field is a value, and a failed value is simply left out. Any other allowed
        // name is a group, read by recursion with the longer prefix: "plot" becomes "plot/".
        if (const Field *field = findField(key)) {
            if (const auto value = readValue(check, object.value(name), at, field->kind, folder))
                state.insert(key, *value);
        } else if (const auto group = check.object(object.value(name), at)) {
            readState(check, *group, at, key + u'/', folder, state);
        }
    }
}

// The text of a port that cannot be opened as a network line, or empty.
QString networkProblem(const QString &port)
{
    NetworkAddress address;
    std::string error;
    // The address is parsed only for its error text and then discarded.
    return NetworkAddress::parse(port.toStdString(), address, error) ? QString() : QString::fromStdString(error);
}

Line readLine(JsonChecker &check, const QJsonValue &value, const QString &path)
{
    // A Line is always returned, with empty texts for whatever is missing or wrong, so that lines
    // keep the indexes windows refer to.
    Line line;
    const auto object = check.object(value, path);
    if (!object)
        return line;
    check.unknownKeys(*object, path, {QStringLiteral("name"), QStringLiteral("by_id"), QStringLiteral("usb_serial"),
                                      QStringLiteral("port"), QStringLiteral("baud_rate")});
    const auto text = [&](const char *key) {
        const QString name = QLatin1String(key);
        return object->contains(name) ? check.text(object->value(name), JsonChecker::join(path, name)).value_or(QString())
                                      : QString();
    };
    line.name = text("name");
    line.byId = text("by_id");
    line.usbSerial = text("usb_serial");
    const QString portPath = JsonChecker::join(path, QStringLiteral("port"));
    if (const auto port = check.required(*object, path, QStringLiteral("port")))
        line.port = check.text(*port, portPath).value_or(QString());
    if (line.isNetwork()) {
        // A network port that does not parse is cleared, so the line keeps its place but has no
        // port.
        if (const QString problem = networkProblem(line.port); !problem.isEmpty()) {
            check.add(portPath, QStringLiteral("'%1' is not a network line: %2").arg(line.port, problem));
            line.port.clear();
        }
    }
    // A missing or refused baud_rate leaves baudRate as Line initializes it.
    if (object->contains(QStringLiteral("baud_rate"))) {
        const QString at = JsonChecker::join(path, QStringLiteral("baud_rate"));
        if (const auto rate = check.integer(object->value(QStringLiteral("baud_rate")), at, 0, INT32_MAX)) {
            if (protocol::isBaudRate(int32_t(*rate)))
                line.baudRate = int32_t(*rate);
            else
                check.add(at, QStringLiteral("%1 is not a rate of the bus (%2); 9600 is used")
                                  .arg(*rate)
                                  .arg(QString::fromStdString(protocol::baudRateList(", "))));
        }
    }
    return line;
}

// Two lines that name one adapter or one port: the second is reported.
void findRepeatedLines(JsonChecker &check, const std::vector<Line> &lines)
{
    // Each line is compared with every earlier one, and only the later line is reported, at its
    // first earlier match. usb_serial is tried before by_id and port. For example, lines[0] and
    // lines[2] with one USB serial give a problem at lines[2].usb_serial.
    for (size_t i = 0; i < lines.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const Line &a = lines[j], &b = lines[i];
            QString key;
            if (!b.usbSerial.isEmpty() && b.usbSerial == a.usbSerial)
                key = QStringLiteral("usb_serial");
            else if (!b.byId.isEmpty() && b.byId == a.byId)
                key = QStringLiteral("by_id");
            else if (!b.port.isEmpty() && b.port == a.port)
                key = QStringLiteral("port");
            if (key.isEmpty())
                continue;
            check.add(QStringLiteral("lines[%1].%2").arg(i).arg(key),
                      QStringLiteral("the same port as lines[%1]; this line is left disconnected").arg(j));
            break;
        }
    }
}

std::optional<Window> readWindow(JsonChecker &check, const QJsonValue &value, const QString &path, size_t lines,
                                 const QString &folder)
{
    const auto object = check.object(value, path);
    if (!object)
        return std::nullopt;
    const size_t before = check.count();
    Window window;
    const auto at = [&](const char *key) { return JsonChecker::join(path, QLatin1String(key)); };
    // line is an index into the lines already read, so lines are read before windows. With 3 lines
    // it must be 0 to 2.
    if (const auto line = check.required(*object, path, QStringLiteral("line"))) {
        if (lines == 0)
            check.add(at("line"), QStringLiteral("the workspace has no line"));
        else
            window.line = int(check.integer(*line, at("line"), 0, int64_t(lines) - 1).value_or(0));
    }
    if (const auto address = check.required(*object, path, QStringLiteral("address")))
        window.address = int32_t(check.integer(*address, at("address"), 0, 14).value_or(0));
    if (const auto model = check.required(*object, path, QStringLiteral("model"))) {
        if (const auto name = check.text(*model, at("model"))) {
            window.model = *name;
            // An unknown model adds a problem, so the window is dropped after the check below,
            // even though model was already set.
            if (settings::typeOfModel(*name) == 0)
                check.add(at("model"), QStringLiteral("unknown model '%1' (T7, QC4, VL3 or W6)").arg(*name));
        }
    }
    if (const auto serial = check.required(*object, path, QStringLiteral("serial")))
        window.serial = int32_t(check.integer(*serial, at("serial"), 0, INT32_MAX).value_or(0));
    // Without its device the window cannot be placed; its remembered values can be left out one by one.
    if (check.count() != before)
        return std::nullopt;
    // kWindowKeys lets the identifying keys pass the unknown-key check of the remembered values.
    readState(check, *object, path, QString(), folder, window.state, kWindowKeys);
    return window;
}

std::optional<View> readView(JsonChecker &check, const QJsonValue &value, const QString &path)
{
    const auto object = check.object(value, path);
    if (!object)
        return std::nullopt;
    check.unknownKeys(*object, path, {QStringLiteral("kind"), QStringLiteral("geometry"), QStringLiteral("settings")});
    View view;
    // Only kind is required. A missing or unknown kind drops the view, while a bad geometry or
    // setting is only reported.
    const auto kind = check.required(*object, path, QStringLiteral("kind"));
    const auto name = kind ? oneOf(check, *kind, JsonChecker::join(path, QStringLiteral("kind")), kViewKinds)
                           : std::nullopt;
    if (!name)
        return std::nullopt;
    view.kind = *name;
    if (object->contains(QStringLiteral("geometry"))) {
        if (const auto rect = readRect(check, object->value(QStringLiteral("geometry")),
                                       JsonChecker::join(path, QStringLiteral("geometry"))))
            view.state.insert(QStringLiteral("geometry"), *rect);
    }
    if (!object->contains(QStringLiteral("settings")))
        return view;
    const QString settingsPath = JsonChecker::join(path, QStringLiteral("settings"));
    const auto settings = check.object(object->value(QStringLiteral("settings")), settingsPath);
    if (!settings)
        return view;
    // The view takes what it offers and refuses the rest when it restores them.
    for (auto it = settings->begin(); it != settings->end(); ++it) {
        const QString at = JsonChecker::join(settingsPath, it.key());
        if (it.key() == QLatin1String("geometry"))
            check.add(at, QStringLiteral("the view's place is \"geometry\" beside \"settings\""));
        else if (it.value().isBool())
            view.state.insert(it.key(), it.value().toBool());
        else if (it.value().isString())
            view.state.insert(it.key(), it.value().toString());
        else if (const auto number = it.value().isDouble() ? check.integer(it.value(), at, INT32_MIN, INT32_MAX)
                                                           : std::nullopt)
            view.state.insert(it.key(), int(*number));
        else if (!it.value().isDouble())
            check.add(at, QStringLiteral("%1 where a whole number, a text, or true or false is expected")
                              .arg(JsonChecker::kind(it.value())));
    }
    return view;
}

// Puts `value` at the '/'-separated `key` into nested objects.
void insertAt(QJsonObject &object, const QStringList &parts, const QJsonValue &value)
{
    // QJsonObject::value() gives a copy, so each level is taken out, filled and put back. A member
    // that is not an object becomes an empty one. [plot, span] into {} gives {"plot": {"span":
    // v}}, and a later [plot, open] keeps span.
    if (parts.size() == 1) {
        object.insert(parts.first(), value);
        return;
    }
    QJsonObject inner = object.value(parts.first()).toObject();
    insertAt(inner, parts.mid(1), value);
    object.insert(parts.first(), inner);
}

QJsonObject rectJson(const QRect &rect)
{
    return {{QStringLiteral("x"), rect.x()},
            {QStringLiteral("y"), rect.y()},
            {QStringLiteral("width"), rect.width()},
            {QStringLiteral("height"), rect.height()}};
}

// A path as the file keeps it: relative when it lies under `folder`.
QString storedPath(const QString &path, const QString &folder)
{
    // With folder /data/ws, /data/ws/rec/a.csv is stored as rec/a.csv. /data/other/b.csv would be
    // ../other/b.csv, so it stays absolute, as does any result relativeFilePath leaves absolute.
    const QString relative = QDir(folder).relativeFilePath(path);
    return relative.startsWith(QLatin1String("../")) || QFileInfo(relative).isAbsolute() ? path : relative;
}

QJsonValue jsonOf(const QVariant &value, Kind kind, const QString &folder)
{
    // The inverse of readValue() for each kind; WindowState, UnitKind and Text are written as
    // strings.
    switch (kind) {
    case Kind::Rect: return rectJson(value.toRect());
    case Kind::Bool: return value.toBool();
    case Kind::Count:
    case Kind::Integer: return value.toInt();
    case Kind::Number: return value.toDouble();
    case Kind::Path: return storedPath(value.toString(), folder);
    default: return value.toString();
    }
}

QJsonValue scalarJson(const QVariant &value)
{
    // Only bool and int keep their JSON type; any other type is written as its text.
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int: return value.toInt();
    default: return value.toString();
    }
}

} // namespace

bool Line::isNetwork() const
{
    return isNetworkPort(port.toStdString());
}

ReadResult parseWorkspace(const QByteArray &bytes, const QString &folder)
{
    ReadResult result;
    JsonChecker check(result.problems);
    // The result has no workspace when the top object, its version or its lines fail. Past that
    // point, problems only drop parts of it.
    const auto top = check.versionedObject(bytes, QStringLiteral("a workspace file"), kFormatVersion);
    if (!top)
        return result;
    check.unknownKeys(*top, {}, {QStringLiteral("format_version"), QStringLiteral("lines"), QStringLiteral("windows"),
                                 QStringLiteral("views")});
    const auto lines = check.required(*top, {}, QStringLiteral("lines"));
    if (!lines)
        return result;
    if (!lines->isArray()) {
        check.add(QStringLiteral("lines"), QStringLiteral("%1 where a list is expected").arg(JsonChecker::kind(*lines)));
        return result;
    }
    Workspace workspace;
    const QJsonArray lineList = lines->toArray();
    for (qsizetype i = 0; i < lineList.size(); ++i)
        workspace.lines.push_back(readLine(check, lineList[i], QStringLiteral("lines[%1]").arg(i)));
    // Repeated lines are reported but kept, so that window line indexes stay valid.
    findRepeatedLines(check, workspace.lines);

    const auto list = [&](const QString &key) {
        // windows and views are optional; a missing key gives an empty list.
        if (!top->contains(key))
            return QJsonArray();
        if (!top->value(key).isArray()) {
            check.add(key, QStringLiteral("%1 where a list is expected").arg(JsonChecker::kind(top->value(key))));
            return QJsonArray();
        }
        return top->value(key).toArray();
    };
    const QJsonArray windows = list(QStringLiteral("windows"));
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (auto window = readWindow(check, windows[i], QStringLiteral("windows[%1]").arg(i), workspace.lines.size(),
                                     folder))
            workspace.windows.push_back(std::move(*window));
    }
    const QJsonArray views = list(QStringLiteral("views"));
    for (qsizetype i = 0; i < views.size(); ++i) {
        auto view = readView(check, views[i], QStringLiteral("views[%1]").arg(i));
        if (!view)
            continue;
        // The first view of a kind is kept; a later one is reported and dropped.
        const bool again = std::any_of(workspace.views.begin(), workspace.views.end(),
                                       [&](const View &v) { return v.kind == view->kind; });
        if (again)
            check.add(QStringLiteral("views[%1].kind").arg(i), QStringLiteral("a second %1 view").arg(view->kind));
        else
            workspace.views.push_back(std::move(*view));
    }
    result.workspace = std::move(workspace);
    return result;
}

ReadResult readWorkspace(const QString &path)
{
    QByteArray bytes;
    QString error;
    if (!settings::readFileBytes(path, bytes, error, kMaxFileSize, QStringLiteral("a workspace file"))) {
        ReadResult result;
        // A file-level problem has an empty path. The file's own folder is the base for relative
        // recording paths.
        result.problems.push_back({{}, QStringLiteral("cannot read %1: %2").arg(path, error)});
        return result;
    }
    return parseWorkspace(bytes, QFileInfo(path).absolutePath());
}

QByteArray workspaceFile(const Workspace &workspace, const QString &folder)
{
    QJsonArray lines;
    for (const Line &line : workspace.lines) {
        // Empty name, by_id and usb_serial are left out; port and baud_rate are always written.
        QJsonObject object{{QStringLiteral("port"), line.port}, {QStringLiteral("baud_rate"), line.baudRate}};
        for (const auto &[key, text] : {std::pair{"name", &line.name}, std::pair{"by_id", &line.byId},
                                        std::pair{"usb_serial", &line.usbSerial}})
            if (!text->isEmpty())
                object.insert(QLatin1String(key), *text);
        lines.append(object);
    }
    QJsonArray windows;
    for (const Window &window : workspace.windows) {
        QJsonObject object{{QStringLiteral("line"), window.line},
                           {QStringLiteral("address"), window.address},
                           {QStringLiteral("model"), window.model},
                           {QStringLiteral("serial"), window.serial}};
        for (auto it = window.state.begin(); it != window.state.end(); ++it)
            if (const Field *field = findField(it.key()))
                insertAt(object, it.key().split(u'/'), jsonOf(it.value(), field->kind, folder));
        windows.append(object);
    }
    QJsonArray views;
    for (const View &view : workspace.views) {
        QJsonObject object{{QStringLiteral("kind"), view.kind}};
        QJsonObject settings;
        for (auto it = view.state.begin(); it != view.state.end(); ++it) {
            if (it.key() == QLatin1String("geometry"))
                object.insert(it.key(), rectJson(it.value().toRect()));
            else
                settings.insert(it.key(), scalarJson(it.value()));
        }
        if (!settings.isEmpty())
            object.insert(QStringLiteral("settings"), settings);
        views.append(object);
    }
    // The version first, for a reader (QJsonObject would sort it among the others).
    QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("lines"), lines},
                                                {QStringLiteral("windows"), windows},
                                                {QStringLiteral("views"), views}})
                          .toJson(QJsonDocument::Indented);
    // The opening '{' becomes '{', a newline and the version line, indented as the Indented format
    // indents members. The object always has lines, windows and views, so the trailing comma stays
    // valid JSON.
    body.replace(0, 1, "{\n    \"format_version\": " + QByteArray::number(kFormatVersion) + ",");
    return body;
}

bool writeWorkspace(const QString &path, const Workspace &workspace, QString &error)
{
    // Paths are stored relative to the target file's folder, the same folder readWorkspace()
    // resolves them against.
    return settings::writeFile(path, workspaceFile(workspace, QFileInfo(path).absolutePath()), error);
}

std::vector<LineMatch> matchLines(const Workspace &workspace, const std::vector<PortInfo> &ports)
{
    std::vector<LineMatch> matches;
    // Keyed by device, not by path, so two lines that reach one terminal through different paths
    // collide.
    std::map<std::string, size_t> taken;  // the terminal a port leads to -> the line that has it
    // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole text is kept.
    const auto lastPart = [](const std::string &path) { return path.substr(path.rfind('/') + 1); };
    for (size_t i = 0; i < workspace.lines.size(); ++i) {
        const Line &line = workspace.lines[i];
        LineMatch match;
        // A network line is passed through with its port as written; no port is looked up for it.
        if (line.isNetwork()) {
            match = {Found::Network, line.port, {}};
            matches.push_back(match);
            continue;
        }
        const std::string serial = line.usbSerial.toStdString();
        const std::string byId = lastPart(line.byId.toStdString());
        const std::string path = line.port.toStdString();
        const PortInfo *found = nullptr;
        // find() does nothing once found is set, so the earliest criterion present that matches
        // wins: a USB serial that matches no port falls back to the by-id name, then to the path.
        const auto find = [&](Found how, auto same) {
            for (const PortInfo &port : ports)
                if (!found && same(port)) {
                    found = &port;
                    match.found = how;
                }
        };
        if (!serial.empty())
            find(Found::UsbSerial, [&](const PortInfo &p) { return p.serialNumber == serial; });
        if (!byId.empty())
            find(Found::ById, [&](const PortInfo &p) { return !p.byId.empty() && lastPart(p.byId) == byId; });
        if (!path.empty())
            find(Found::Path, [&](const PortInfo &p) { return p.path == path || p.device == path; });
        if (!found) {
            QStringList sought;
            if (!serial.empty())
                sought << QStringLiteral("USB serial %1").arg(line.usbSerial);
            if (!byId.empty())
                sought << QStringLiteral("by-id name %1").arg(QString::fromStdString(byId));
            if (!path.empty())
                sought << QStringLiteral("path %1").arg(line.port);
            match = {Found::Not, {}, sought.isEmpty() ? QStringLiteral("nothing to find its port by")
                                                      : QStringLiteral("no port with ") + sought.join(QStringLiteral(" or "))};
        } else if (const auto owner = taken.find(found->device); owner != taken.end()) {
            match = {Found::Not, {}, QStringLiteral("its port %1 is lines[%2]'s")
                                         .arg(QString::fromStdString(found->path))
                                         .arg(owner->second)};
        } else {
            taken.emplace(found->device, i);
            match.port = QString::fromStdString(found->path);
        }
        matches.push_back(match);
    }
    return matches;
}

std::vector<Problem> unmatchedProblems(const Workspace &workspace, const std::vector<LineMatch> &matches)
{
    std::vector<Problem> problems;
    // Only indexes present in both vectors are walked. A line is named by its index, plus its name
    // when it has one, such as "lines[1] (bench)".
    for (size_t i = 0; i < matches.size() && i < workspace.lines.size(); ++i) {
        if (matches[i].found != Found::Not)
            continue;
        const QString &name = workspace.lines[i].name;
        problems.push_back({QStringLiteral("lines[%1]").arg(i) + (name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name)),
                            matches[i].why});
    }
    return problems;
}

} // namespace zlt::workspace
