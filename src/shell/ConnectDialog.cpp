/*
 * Converts between connection Options and a one-line text entry, and provides a dialog for
 * choosing a connection. connectionText and parseConnection use the forms "simulate[:FILE]",
 * "driver:PATH" and "PORT [RATE]". The dialog has one radio button per kind of line, each followed
 * by its fields, and editing a field checks that button through choose. OK passes the checked
 * kind's fields through read, which either returns an error shown under the fields or leads to
 * connectRequested. startFrom fills the fields from a saved entry, and failed shows a reason
 * later.
 */
#include "ConnectDialog.h"

#include "bus/Interaction.h"
#include "bus/drivers/PortSearch.h"
#include "bus/protocol/Commands.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zlt {

namespace {

// Leaving the rate at this item leaves baud at 9600, as in Options.
const QString kAutomatic = QStringLiteral("Automatic");
const QString kSimulate = QStringLiteral("simulate");
const QString kDriverPrefix = QStringLiteral("driver:");

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

} // namespace

QString connectionText(const Options &options)
{
    switch (options.bus) {
    case Options::Bus::Simulate:
        // For example, busFile "bus.txt" gives "simulate:bus.txt", and an empty busFile gives just
        // "simulate".
        return options.busFile.isEmpty() ? kSimulate : kSimulate + u':' + options.busFile;
    case Options::Bus::Library: return kDriverPrefix + options.libraryPath;
    case Options::Bus::DefaultPort:
    case Options::Bus::Port: break;
    }
    // The rate is written only when it is not 9600: port "/dev/ttyS1" at 19200 gives "/dev/ttyS1
    // 19200". Reading that back restores the same rate.
    return options.baud == 9600 ? options.port : options.port + u' ' + QString::number(options.baud);
}

bool parseConnection(const QString &entry, Connection &connection, QString &error)
{
    Options o;
    const QString t = entry.trimmed();
    if (t == kSimulate || t.startsWith(kSimulate + u':')) {
        o.bus = Options::Bus::Simulate;
        // For a plain "simulate" the position is past the end, so mid returns an empty string and
        // the built-in bus is used.
        o.busFile = t.mid(kSimulate.size() + 1);
    } else if (t.startsWith(kDriverPrefix)) {
        o.bus = Options::Bus::Library;
        o.libraryPath = t.mid(kDriverPrefix.size());
        if (o.libraryPath.isEmpty()) {
            error = QStringLiteral("no driver library named");
            return false;
        }
    } else {
        // Any other entry must be one or two words: a port, then optionally a rate.
        const QStringList words = t.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty() || words.size() > 2) {
            error = QStringLiteral("not a connection: '%1'").arg(entry);
            return false;
        }
        // Even the default path is marked Port here, never DefaultPort.
        o.bus = Options::Bus::Port;
        o.port = words[0];
        if (words.size() == 2) {
            bool ok = false;
            o.baud = words[1].toInt(&ok);
            if (!ok || !protocol::isBaudRate(o.baud)) {
                error = QStringLiteral("not a rate: '%1'").arg(words[1]);
                return false;
            }
        }
    }
    connection.options = o;
    connection.text = connectionText(o);
    return true;
}

ConnectDialog::ConnectDialog(Interaction &ui, const QString &ownPort, QWidget *parent)
    : QDialog(parent)
    , m_ui(ui)
    , m_ownPort(ownPort)
{
    setObjectName(QStringLiteral("ConnectDialog"));
    setWindowTitle(QStringLiteral("Connect"));
    auto *rows = new QVBoxLayout(this);
    m_kinds = new QButtonGroup(this);
    // Each button gets its Kind as its group id, so checkedId in read tells which fields to use.
    auto kind = [this, rows](const QString &caption, Kind id) {
        auto *button = new QRadioButton(caption, this);
        m_kinds->addButton(button, id);
        rows->addWidget(button);
        return button;
    };

    kind(QStringLiteral("&Serial port found on this machine:"), SerialPortKind);
    m_ports = new QTreeWidget(this);
    m_ports->setObjectName(QStringLiteral("ports"));
    m_ports->setRootIsDecorated(false);
    m_ports->setHeaderLabels({QStringLiteral("Port"), QStringLiteral("By-id name"), QStringLiteral("USB id"),
                              QStringLiteral("Product"), QStringLiteral("Serial number"), QStringLiteral("State")});
    m_ports->setMinimumHeight(110);
    rows->addWidget(m_ports);
    m_noPorts = new QLabel(this);
    m_noPorts->setObjectName(QStringLiteral("noPorts"));
    m_noPorts->setWordWrap(true);
    m_noPorts->hide();
    rows->addWidget(m_noPorts);
    // Choosing a row checks the serial-port button, and a double-click on a row acts as OK.
    connect(m_ports, &QTreeWidget::currentItemChanged, this, [this] { choose(SerialPortKind); });
    connect(m_ports, &QTreeWidget::itemDoubleClicked, this, &ConnectDialog::okClicked);

    kind(QStringLiteral("&Other path:"), OtherPathKind);
    m_path = new QLineEdit(this);
    m_path->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    rows->addWidget(m_path);
    connect(m_path, &QLineEdit::textEdited, this, [this] { choose(OtherPathKind); });

    kind(QStringLiteral("&Network line:"), NetworkKind);
    auto *net = new QHBoxLayout;
    m_scheme = new QComboBox(this);
    m_scheme->addItems({QStringLiteral("rfc2217://"), QStringLiteral("tcp://")});
    m_host = new QLineEdit(this);
    m_host->setPlaceholderText(QStringLiteral("host"));
    m_netPort = new QLineEdit(this);
    m_netPort->setPlaceholderText(QStringLiteral("port"));
    m_netPort->setMaximumWidth(70);
    m_margin = new QLineEdit(this);
    m_margin->setPlaceholderText(QStringLiteral("20"));
    m_margin->setMaximumWidth(50);
    net->addWidget(m_scheme);
    net->addWidget(m_host, 1);
    net->addWidget(new QLabel(QStringLiteral("Port:"), this));
    net->addWidget(m_netPort);
    net->addWidget(new QLabel(QStringLiteral("Margin (ms):"), this));
    net->addWidget(m_margin);
    rows->addLayout(net);
    for (QLineEdit *edit : {m_host, m_netPort, m_margin})
        connect(edit, &QLineEdit::textEdited, this, [this] { choose(NetworkKind); });

    kind(QStringLiteral("Si&mulated bus, described in (empty: one device of each model):"), SimulatedKind);
    m_busFile = new QLineEdit(this);
    m_browseBusFile = browseButton(m_busFile, SimulatedKind, QStringLiteral("Bus Description"),
                                   {QStringLiteral("Bus descriptions (*.txt)"), QStringLiteral("All files (*)")});
    auto *busRow = new QHBoxLayout;
    busRow->addWidget(m_busFile, 1);
    busRow->addWidget(m_browseBusFile);
    rows->addLayout(busRow);
    connect(m_busFile, &QLineEdit::textEdited, this, [this] { choose(SimulatedKind); });

    kind(QStringLiteral("Driver &library:"), LibraryKind);
    m_library = new QLineEdit(this);
    m_browseLibrary = browseButton(m_library, LibraryKind, QStringLiteral("Driver Library"),
                                   {QStringLiteral("Shared libraries (*.so *.so.*)"), QStringLiteral("All files (*)")});
    auto *libraryRow = new QHBoxLayout;
    libraryRow->addWidget(m_library, 1);
    libraryRow->addWidget(m_browseLibrary);
    rows->addLayout(libraryRow);
    connect(m_library, &QLineEdit::textEdited, this, [this] { choose(LibraryKind); });

    auto *rateRow = new QFormLayout;
    m_rate = new QComboBox(this);
    m_rate->addItem(kAutomatic);
    for (int rate : protocol::kBaudRates)
        m_rate->addItem(QString::number(rate));
    rateRow->addRow(QStringLiteral("&Rate:"), m_rate);
    rows->addLayout(rateRow);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #C00000"));
    m_error->hide();
    rows->addWidget(m_error);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ConnectDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    rows->addWidget(buttons);

    // Ports are searched before a kind is chosen, so the dialog starts on the serial list only
    // when a port was found.
    refreshPorts();
    choose(m_ports->topLevelItemCount() > 0 ? SerialPortKind : OtherPathKind);
    resize(640, sizeHint().height());
}

QPushButton *ConnectDialog::browseButton(QLineEdit *edit, Kind kind, const QString &title,
                                         const QStringList &filters)
{
    auto *button = new QPushButton(QStringLiteral("Browse..."), this);
    button->setToolTip(QStringLiteral("Choose the file in a file dialog"));
    connect(button, &QPushButton::clicked, this, [this, edit, kind, title, filters] {
        const QString start = edit->text().isEmpty() ? QDir::currentPath() : edit->text();
        // The file dialog answers later; the guard drops the answer if the dialog is gone, and
        // edit is the dialog's child, so it goes with it.
        QPointer<ConnectDialog> self(this);
        m_ui.openFileNameLater(title, start, filters, [self, edit, kind](const QString &path) {
            // An empty path means no file was chosen, so the field is left as it was.
            if (!self || path.isEmpty())
                return;
            edit->setText(path);
            self->choose(kind);
        });
    });
    return button;
}

bool ConnectDialog::isOwnPort(const std::string &path, const std::string &device) const
{
    if (m_ownPort.isEmpty())
        return false;
    // canonicalFilePath gives an empty string for a path that does not exist, so an empty own is
    // never matched against another empty result.
    const QString own = QFileInfo(m_ownPort).canonicalFilePath();
    // Both the listed path and the device path are compared, first as written and then after links
    // are resolved.
    for (const std::string &name : {path, device})
        if (!name.empty() && (text(name) == m_ownPort || (!own.isEmpty() && QFileInfo(text(name)).canonicalFilePath() == own)))
            return true;
    return false;
}

void ConnectDialog::refreshPorts()
{
    m_ports->clear();
    const std::vector<std::string> patterns = searchPatternsFromEnvironment();
    for (const PortInfo &port : findPorts(patterns, true)) {
        if (port.problem == "no such file")
            continue;  // a path the search list names, not a port found
        // The USB id is shown as vendor:product, and only when a vendor id is known.
        const QString ids = port.vendorId.empty() ? QString() : text(port.vendorId + ":" + port.productId);
        // As `zltctl ports` says it: free, in use, or why it cannot be used.
        const QString state = port.inUse ? (isOwnPort(port.path, port.device) ? QStringLiteral("in use by this program")
                                                                              : QStringLiteral("in use"))
                              : port.problem.empty() ? QStringLiteral("free")
                                                     : text(port.problem);
        // Column 0 holds the path; read takes the chosen port from it and startFrom looks up rows
        // by it.
        auto *item = new QTreeWidgetItem(m_ports, {text(port.path), text(port.byId), ids, text(port.product),
                                                   text(port.serialNumber), state});
        item->setToolTip(0, text(port.device));
    }
    if (m_ports->topLevelItemCount() > 0)
        m_ports->setCurrentItem(m_ports->topLevelItem(0));
    m_ports->header()->resizeSections(QHeaderView::ResizeToContents);
    QStringList looked;
    for (const std::string &pattern : patterns)
        looked << text(pattern);
    // The message is always set, but it is shown only when the list is empty.
    m_noPorts->setText(QStringLiteral("No serial port found on this machine (looked for %1). "
                                      "Give another path, a network line, the simulated bus or a driver library.")
                           .arg(looked.join(QStringLiteral(", "))));
    m_noPorts->setVisible(m_ports->topLevelItemCount() == 0);
}

void ConnectDialog::startFrom(const QString &entry)
{
    Connection c;
    QString error;
    // An empty or unreadable entry leaves the dialog as the constructor set it.
    if (entry.isEmpty() || !parseConnection(entry, c, error))
        return;
    const Options &o = c.options;
    if (o.baud != 9600)
        m_rate->setCurrentText(QString::number(o.baud));
    switch (o.bus) {
    case Options::Bus::Simulate:
        m_busFile->setText(o.busFile);
        choose(SimulatedKind);
        return;
    case Options::Bus::Library:
        m_library->setText(o.libraryPath);
        choose(LibraryKind);
        return;
    case Options::Bus::DefaultPort:
    case Options::Bus::Port: break;
    }
    // A port listed in the table selects its row. A path without "://" goes to the other-path
    // field. Anything else is treated as a network line.
    const QList<QTreeWidgetItem *> listed = m_ports->findItems(o.port, Qt::MatchExactly, 0);
    if (!listed.isEmpty()) {
        m_ports->setCurrentItem(listed.first());
        choose(SerialPortKind);
    } else if (!o.port.contains(QStringLiteral("://"))) {
        m_path->setText(o.port);
        choose(OtherPathKind);
    } else {
        // SCHEME://HOST:PORT[?margin=MS]
        const QString scheme = o.port.section(QStringLiteral("://"), 0, 0) + QStringLiteral("://");
        QString rest = o.port.section(QStringLiteral("://"), 1);
        const QString margin = rest.section(QStringLiteral("?margin="), 1);
        rest = rest.section(u'?', 0, 0);
        m_scheme->setCurrentText(scheme);
        m_host->setText(rest.section(u':', 0, -2).remove(u'[').remove(u']'));
        m_netPort->setText(rest.section(u':', -1));
        m_margin->setText(margin);
        choose(NetworkKind);
    }
}

void ConnectDialog::choose(Kind kind)
{
    // An id with no button changes nothing.
    if (QAbstractButton *button = m_kinds->button(kind))
        button->setChecked(true);
}

bool ConnectDialog::read(Connection &connection, QString &error) const
{
    Options o;
    // The three line kinds all use Port; the simulated and library cases override this below.
    o.bus = Options::Bus::Port;
    if (m_rate->currentText() != kAutomatic)
        o.baud = m_rate->currentText().toInt();
    switch (m_kinds->checkedId()) {
    case SerialPortKind: {
        const QTreeWidgetItem *item = m_ports->currentItem();
        if (!item) {
            error = QStringLiteral("No serial port is chosen.");
            return false;
        }
        o.port = item->text(0);
        break;
    }
    case OtherPathKind: {
        o.port = m_path->text().trimmed();
        if (o.port.isEmpty()) {
            error = QStringLiteral("No path is given.");
            return false;
        }
        bool inUse = false;
        // Only a non-empty problem text refuses the path.
        const std::string problem = portProblem(o.port.toStdString(), inUse);
        if (!problem.empty()) {
            error = QStringLiteral("%1: %2").arg(o.port, text(problem));
            return false;
        }
        break;
    }
    case NetworkKind: {
        const QString host = m_host->text().trimmed();
        if (host.isEmpty()) {
            error = QStringLiteral("No host is given.");
            return false;
        }
        bool ok = false;
        const int port = m_netPort->text().trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            error = QStringLiteral("Port number '%1' is not in 1..65535.").arg(m_netPort->text().trimmed());
            return false;
        }
        const QString hostPart = host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
        o.port = m_scheme->currentText() + hostPart + u':' + QString::number(port);
        const QString marginText = m_margin->text().trimmed();
        // An empty margin leaves the query out.
        if (!marginText.isEmpty()) {
            const int margin = marginText.toInt(&ok);
            if (!ok || margin < 0 || margin > 60000) {
                error = QStringLiteral("Margin '%1' is not a number of milliseconds in 0..60000.").arg(marginText);
                return false;
            }
            o.port += QStringLiteral("?margin=") + QString::number(margin);
        }
        break;
    }
    case SimulatedKind:
        o.bus = Options::Bus::Simulate;
        o.busFile = m_busFile->text().trimmed();
        break;
    case LibraryKind:
        o.bus = Options::Bus::Library;
        o.libraryPath = m_library->text().trimmed();
        if (o.libraryPath.isEmpty()) {
            error = QStringLiteral("No driver library is given.");
            return false;
        }
        break;
    // Reached when no kind button is checked.
    default: error = QStringLiteral("Choose a line to connect to."); return false;
    }
    connection.options = o;
    connection.text = connectionText(o);
    return true;
}

void ConnectDialog::okClicked()
{
    Connection connection;
    QString error;
    if (!read(connection, error)) {
        failed(error);
        return;
    }
    // The dialog neither accepts nor closes here; it stays open, so a later failure can still be
    // shown through failed.
    m_error->hide();
    emit connectRequested(connection);
}

void ConnectDialog::failed(const QString &reason)
{
    m_error->setText(reason);
    m_error->show();
}

QString ConnectDialog::errorText() const
{
    // Gives an empty string while no error is shown.
    return m_error->isHidden() ? QString() : m_error->text();
}

} // namespace zlt
