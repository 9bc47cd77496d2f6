#pragma once

#include "cli/CommandLine.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace zlt {

class Interaction;

// A line to connect to, as the Connect dialog or a recent entry gives it.
struct Connection {
    Options options;   // what makeDriver() takes
    QString text;      // how the line is named in the recent list
};

// Reads a recent entry back ("/dev/ttyUSB0", "tcp://host:4000 38400",
// "simulate", "simulate:FILE", "driver:PATH"); false with `error` set.
bool parseConnection(const QString &text, Connection &connection, QString &error);
// The entry text of `options`.
QString connectionText(const Options &options);

// "&Connect...": the serial ports found (with what the system knows of each),
// any other path, a network line, the simulated bus or a driver library, and
// a rate or "Automatic". It does not block: it is opened with open(), OK
// emits connectRequested() and the frame answers with failed() (the dialog
// stays, naming what was wrong) or accept(). Cancel changes nothing.
class ConnectDialog : public QDialog {
    Q_OBJECT

public:
    // `ownPort` is the port this program has open now (empty: none), listed as
    // held by "this program" rather than by another; `ui` answers the Browse buttons.
    ConnectDialog(Interaction &ui, const QString &ownPort, QWidget *parent = nullptr);

    // Lists the ports again (a port plugged in since); says so when there is none.
    void refreshPorts();
    // Starts from `connection` (a recent entry): its port chosen in the list,
    // or its path, line, bus file or library filled in.
    void startFrom(const QString &connection);
    // Shows why the connection was refused; the dialog stays open.
    void failed(const QString &reason);
    QString errorText() const;

    // The controls, for tests.
    QTreeWidget *portList() const { return m_ports; }
    QLineEdit *otherPath() const { return m_path; }
    QComboBox *scheme() const { return m_scheme; }
    QLineEdit *host() const { return m_host; }
    QLineEdit *networkPort() const { return m_netPort; }
    QLineEdit *margin() const { return m_margin; }
    QLineEdit *busFile() const { return m_busFile; }
    QLineEdit *library() const { return m_library; }
    QComboBox *rate() const { return m_rate; }
    QLabel *noPortsNote() const { return m_noPorts; }
    QPushButton *browseBusFile() const { return m_browseBusFile; }
    QPushButton *browseLibrary() const { return m_browseLibrary; }
    enum Kind { SerialPortKind, OtherPathKind, NetworkKind, SimulatedKind, LibraryKind };
    void choose(Kind kind);

    // OK: what the controls say, checked, goes to connectRequested(), or the
    // dialog names what is wrong.
    void okClicked();

    // What the controls say, checked; false with `error` naming what is wrong.
    bool read(Connection &connection, QString &error) const;

signals:
    void connectRequested(const zlt::Connection &connection);

private:
    // A Browse button beside `edit`: the file chosen goes into it and chooses `kind`.
    QPushButton *browseButton(QLineEdit *edit, Kind kind, const QString &title, const QStringList &filters);
    bool isOwnPort(const std::string &path, const std::string &device) const;

    Interaction &m_ui;
    QString m_ownPort;
    QButtonGroup *m_kinds = nullptr;
    QTreeWidget *m_ports = nullptr;
    QLineEdit *m_path = nullptr;
    QComboBox *m_scheme = nullptr;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_netPort = nullptr;
    QLineEdit *m_margin = nullptr;
    QLineEdit *m_busFile = nullptr;
    QLineEdit *m_library = nullptr;
    QComboBox *m_rate = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_noPorts = nullptr;
    QPushButton *m_browseBusFile = nullptr;
    QPushButton *m_browseLibrary = nullptr;
};

} // namespace zlt
