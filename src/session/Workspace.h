#pragma once

// A workspace: the lines of a bench and the windows and views open on them,
// in a JSON file that opens the whole bench at once (docs/workspaces.md).
// A window keeps what the session store keeps of its device, under the same
// keys ("geometry", "recording/interval", "plot/span", "units/channel1/kind"),
// so the frame restores it by the code that restores a remembered window.

#include "DeviceSettings.h"

#include "bus/drivers/PortSearch.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace zlt::workspace {

using settings::Problem;

// The version of the file format this program writes and reads.
inline constexpr int kFormatVersion = 1;
// The largest file read as a workspace.
inline constexpr qint64 kMaxFileSize = 1024 * 1024;

// One line of the bench and what finds its port again on another machine.
struct Line {
    QString name;       // the user's name for it; may be empty
    QString byId;       // the adapter's /dev/serial/by-id name (its last part); may be empty
    QString usbSerial;  // the adapter's USB serial number; may be empty
    QString port;       // the path it was opened on, or a network URL (tcp://, rfc2217://)
    int32_t baudRate = 9600;

    bool isNetwork() const;
    bool operator==(const Line &) const = default;
};

// A device window: which device on which line, and its remembered state.
struct Window {
    int line = 0;        // index into Workspace::lines
    int32_t address = 0;
    QString model;       // "T7", "QC4", "VL3", "W6"
    int32_t serial = 0;
    // Keys as under the device's group in the session store: "geometry"
    // (QRect), "state" ("normal", "minimized", "maximized"), "linear",
    // "recording/interval", "recording/file" (an absolute path in memory),
    // "recording/everyInterval", "recording/everyChange", "plot/open",
    // "plot/geometry", "plot/span", "plot/paused", "plot/axes",
    // "units/channelN/kind", ".../scale", ".../offset", ".../unit".
    QVariantMap state;

    bool operator==(const Window &) const = default;
};

// A view of the frame (statistics, traffic) with its place and its settings
// as the view hands them over (viewState()).
struct View {
    QString kind;        // "statistics" or "traffic"
    QVariantMap state;   // "geometry" (QRect) and the view's own keys

    bool operator==(const View &) const = default;
};

struct Workspace {
    std::vector<Line> lines;
    std::vector<Window> windows;
    std::vector<View> views;

    bool operator==(const Workspace &) const = default;
};

// A workspace read: `workspace` is set unless the file as a whole is refused
// (not JSON, a newer version, no lines); `problems` names each key that could
// not be used, the rest being kept.
struct ReadResult {
    std::optional<Workspace> workspace;
    std::vector<Problem> problems;
};

// The file's bytes as a workspace; paths in it are taken relative to `folder`.
ReadResult parseWorkspace(const QByteArray &bytes, const QString &folder);
// The workspace file at `path`; one that cannot be read is refused with the reason.
ReadResult readWorkspace(const QString &path);
// The file's bytes, paths relative to `folder` where they lie under it.
QByteArray workspaceFile(const Workspace &workspace, const QString &folder);
// Writes the workspace to `path` whole or not at all; false with `error`.
bool writeWorkspace(const QString &path, const Workspace &workspace, QString &error);

// How a saved line found its port.
enum class Found { Network, UsbSerial, ById, Path, Not };

struct LineMatch {
    Found found = Found::Not;
    QString port;   // the port to open; empty when not found
    QString why;    // for Found::Not: what was looked for, or which line has the port
};

// Pairs each saved line with one of `ports`: by the adapter's USB serial
// number, then its by-id name, then its path; a network URL is taken as it
// is. A port that an earlier line took is not given to a second one.
// The result has one entry per line, in order.
std::vector<LineMatch> matchLines(const Workspace &workspace, const std::vector<PortInfo> &ports);
// "lines[1] (bench B): no port with USB serial A5XK3RJT, by-id name ... or path /dev/ttyUSB1", one per line not found.
std::vector<Problem> unmatchedProblems(const Workspace &workspace, const std::vector<LineMatch> &matches);

} // namespace zlt::workspace
