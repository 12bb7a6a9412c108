/*
 * Runs the performer's login panel: it takes a name and a studio key, registers with the broker,
 * starts the session and shows the state. loginClicked() does both broker steps in one call,
 * during which m_busy holds back further logins and turns a log-out into a pending one. Closing
 * the window sets m_aborted, which is tested after each broker step. A timer compares the socket's
 * state with the one on display and redraws the panel when they differ. Results reach the user as
 * message boxes and as text in the status line.
 */
#include "app/RzMasterConnectView.h"

#include "app/RzNetValidator.h"
#include "foundation/RzLogger.h"
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"
#include "gui/QGuiOnOffButton.h"
#include "gui/RzQLineEdit.h"
#include "net/BrokerPacket.h"
#include "net/RzMediaSocket.h"
#include "net/RzNetConnect.h"
#include "net/RzUdpServer.h"

#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QTimerEvent>

namespace {

const QString ImageFolder = QStringLiteral(":/images/orbelline/");
const QPoint NameFieldPosition(189, 19);
const QPoint KeyFieldPosition(189, 50);
const QSize FieldSize(129, 16);
const QPoint ButtonPosition(58, 16);
const QSize PanelSize(344, 84);
// How often timerEvent() compares the socket's state with the panel.
constexpr int TimerIntervalMs = 120;
// Failures reported within this time of the last one shown open no further box; see
// connectionFailed().
constexpr qint64 FailureQuietMs = 2000;
// The success result of both registerUser() and connectTo(); sessionOutcome() handles the same
// number as its first case.
constexpr qint64 BrokerSuccess = 127;

const char *const NotConnectedText = "Not connected.";
const char *const ConnectingText = "Logged in. Connecting...";

// The message of a session-start result, and whether the panel unregisters
// before showing it. An empty message shows no box.
struct SessionOutcome
{
    bool unregister;
    QString message;
};

// Maps a connectTo() result to what loginClicked() does next. For example, 128 ends the
// registration and names the key in a box, while -4 shows a box and leaves the registration
// standing.
SessionOutcome sessionOutcome(qint64 result, const QString &key)
{
    switch (result) {
    case 127:
        return {false, QString()};
    case 128:
        return {true, QStringLiteral("Studio with Key %1 is not logged in!").arg(key)};
    case 129:
        return {false, QStringLiteral("You are already in a session")};
    case 130:
        return {true, QStringLiteral("Sorry, you can not connect within your local network.")};
    case 131:
        return {true, QStringLiteral("Sorry, you are not authorized to establish a connection (check your account).")};
    case -1:
        return {false, QStringLiteral("Unknown error")};
    case -2:
        return {true, QStringLiteral("Name, Key, or address missing")};
    case -3:
        return {false, QStringLiteral("Server not responding")};
    case -4:
        return {false, QStringLiteral("Already connected")};
    // Silent like success, but the caller tells them apart by the result: the status line keeps
    // its text here.
    case -5:
        return {false, QString()};
    case -6:
        return {true, QStringLiteral("No socket")};
    case -7:
        return {true, QStringLiteral("IP4 error")};
    case -8:
        return {false, QStringLiteral("Unknown server reply")};
    default:
        break;
    }
    // Everything below -8 lands here, so -9 is an internal error, while an unlisted value such as
    // 0 or 200 falls through to the unknown error.
    if (result < -8)
        return {false, QStringLiteral("Internal Error")};
    return {false, QStringLiteral("Unknown error")};
}

// Accepts ASCII digits directly and, above 0x7f, the decimal digits of other scripts, so a key
// typed in Arabic-Indic digits passes too.
bool isDecimalDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return true;
    return u > 0x7f && c.category() == QChar::Number_DecimalDigit;
}

} // namespace

RzMasterConnectView::RzMasterConnectView(RzMediaSocket *socket, QWidget *parent, QWidget *statusLine,
                                         const QString &buttonImage, const QString &loggedOutBackground,
                                         const QString &connectedBackground)
    : QWidget(parent)
    , m_buttonImage(buttonImage)
    , m_loggedOutBackground(loggedOutBackground)
    , m_connectedBackground(connectedBackground)
    , m_socket(socket)
    , m_statusLine(statusLine)
{
    RzNetConnect *client = netConnect();
    // Without a broker client the panel stays empty: no fields, no button, no timer. The other
    // methods therefore test these pointers before using them.
    if (client == nullptr)
        return;

    // Logging is on while its window stays hidden, so loginClicked() can record a failed
    // registration there.
    socket->setLogging(true);
    if (RzLogger *logger = socket->logWindow())
        logger->hide();

    m_background = new QLabel(this);
    m_background->setFixedSize(PanelSize);
    m_background->move(0, 0);
    m_background->show();
    setFixedSize(PanelSize);

    m_nameField = new RzQLineEdit(this);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->move(NameFieldPosition);
    m_nameField->setMaxLength(40);
    m_nameField->setValidator(new RzNetValidator(this));
    m_nameField->setFixedSize(FieldSize);
    m_nameField->setText(client->userName());
    m_nameField->show();
    connect(m_nameField, &QLineEdit::returnPressed, this, &RzMasterConnectView::userNameReturnPressed);

    m_keyField = new RzQLineEdit(this);
    m_keyField->setObjectName(QStringLiteral("keyField"));
    m_keyField->move(KeyFieldPosition);
    // Leaves room for the longest key isValidKey() accepts: 5 digits, a space and 5 digits make 11
    // characters.
    m_keyField->setMaxLength(16);
    m_keyField->setValidator(new RzNetValidator(this));
    m_keyField->setFixedSize(FieldSize);
    m_keyField->show();
    connect(m_keyField, &QLineEdit::returnPressed, this, &RzMasterConnectView::keywordReturnPressed);

    m_button = new QGuiOnOffButton(this, ImageFolder + m_buttonImage, true, true);
    m_button->setObjectName(QStringLiteral("loginSwitch"));
    m_button->move(ButtonPosition);
    m_button->show();
    connect(m_button, &QGuiOnOffButton::buttonPressed, this, &RzMasterConnectView::loginClicked);

    if (m_statusLine) {
        m_statusText = QString::fromLatin1(NotConnectedText);
        m_statusLabel = new QLabel(m_statusText, m_statusLine);
        // The line shows the studio's name, which the broker relays: never
        // taken as markup.
        m_statusLabel->setTextFormat(Qt::PlainText);
        m_statusLabel->setFixedSize(m_statusLine->width() - 16, m_statusLine->height());
        m_statusLabel->move(8, -2);
        m_statusLabel->show();
    }

    connect(socket, &RzMediaSocket::connectionTerminated, this, &RzMasterConnectView::connectionTerminated);
    // Brings the panel and m_connectedShown in line with the socket before the timer starts
    // comparing them.
    updateStates();
    m_timerId = startTimer(TimerIntervalMs, Qt::CoarseTimer);
    focusFirstEmptyField();
}

RzMasterConnectView::~RzMasterConnectView()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
}

void RzMasterConnectView::setAddresses(const RzHostAddress &broker, const RzHostAddress &relay,
                                       quint16 localPort)
{
    // loginClicked() reads these values at each login, so a change counts from the next login on.
    m_broker.assign(broker);
    m_relay.assign(relay);
    m_localPort = localPort;
}

RzNetConnect *RzMasterConnectView::netConnect() const
{
    // The socket can go away before the panel does, so it is tested on each call. Callers ask
    // again after a long call instead of keeping the old pointer.
    return m_socket ? m_socket->netConnect() : nullptr;
}

QString RzMasterConnectView::accountPassword()
{
    // Read at each registration, never written by the program.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orbelline"),
                       QStringLiteral("Duolane Rozivozod"));
    // A missing entry gives the default text, not an empty one, and that text is then used as the
    // password.
    return settings.value(accountPasswordKey(), QStringLiteral("not-set")).toString();
}

// Accepts two groups of 3 to 5 digits with one space between them. "123 45678" passes: the count
// reaches 3, the space resets it, and it ends at 5. "12 3456" fails at the space because the count
// is 2, and "123 456 789" fails at the second space.
bool RzMasterConnectView::isValidKey(const QString &key)
{
    if (!key.contains(QLatin1Char(' ')))
        return false;
    int count = 0;
    bool secondGroup = false;
    for (const QChar c : key) {
        if (c == QLatin1Char(' ')) {
            if (secondGroup || count < 3 || count > 5)
                return false;
            secondGroup = true;
            count = 0;
        } else if (isDecimalDigit(c)) {
            if (++count > 5)
                return false;
        } else {
            return false;
        }
    }
    // The loop checks the first group when it meets the space; the second group has no space after
    // it, so its length is checked here.
    return secondGroup && count >= 3 && count <= 5;
}

QString RzMasterConnectView::registrationMessage(qint64 result)
{
    // Tested before the range check below, so this status keeps its own text even if its value is
    // negative.
    if (result == BrokerStatusBadRelayAddress)
        return QStringLiteral("Registration failed: the relay address is not a numeric IPv4 address.");
    if (result < 0)
        return QStringLiteral("Server not responding");
    switch (result) {
    case 128:
        return QStringLiteral("Registration failed");
    case 129:
        return QStringLiteral("You are already in a session.");
    case 131:
        return QStringLiteral("Sorry, you are not authorized to establish a connection (check your account and password).");
    case 137:
        return QStringLiteral("Cannot open socket. Probably another program or plugin is already using the port. "
                              "You may try to close all other applications and try again.");
    default:
        return QStringLiteral("Unknown error");
    }
}

void RzMasterConnectView::showBox(const QString &text)
{
    warningBox(this, QStringLiteral("Connection Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void RzMasterConnectView::setStatusText(const QString &text)
{
    // Kept even when there is no label, so the current text is known either way.
    m_statusText = text;
    if (m_statusLabel)
        m_statusLabel->setText(text);
}

void RzMasterConnectView::focusFirstEmptyField()
{
    if (m_nameField == nullptr || m_keyField == nullptr)
        return;
    if (m_nameField->text().isEmpty())
        m_nameField->setFocus(Qt::OtherFocusReason);
    else if (m_keyField->text().isEmpty())
        m_keyField->setFocus(Qt::OtherFocusReason);
}

void RzMasterConnectView::finishBusy()
{
    // Must be cleared before logOut() runs, because logOut() would otherwise see a login in
    // progress and merely set the pending flag again.
    m_busy = false;
    if (m_logOutPending) {
        m_logOutPending = false;
        logOut();
    }
}

void RzMasterConnectView::abortLogin()
{
    // Has an effect only during a login, and only the first time.
    if (!m_busy || m_aborted)
        return;
    // Set before the wait is broken off, so loginClicked() finds the flag as soon as its broker
    // call returns.
    m_aborted = true;
    if (RzNetConnect *client = netConnect())
        client->abortWait();
}

void RzMasterConnectView::endAbortedLogin(RzNetConnect *client)
{
    // The window is closing: no box, no log-out asked for meanwhile; only
    // the broker is told that this performer is gone. The client knows
    // whether a registration stands or may stand (a register whose answer
    // the close cut off): it sends the unregister then, and nothing else.
    m_aborted = false;
    // Dropped here because this path does not go through finishBusy(), which would otherwise carry
    // out the log-out.
    m_logOutPending = false;
    m_busy = false;
    client->unregisterUser();
    setStatusText(QString::fromLatin1(NotConnectedText));
    updateStates();
}

// One button serves both directions: it logs out when connected and otherwise checks the input,
// registers and starts the session. Each exit after m_busy is set has to clear it again, through
// finishBusy(), endAbortedLogin() or directly when the socket is gone.
void RzMasterConnectView::loginClicked()
{
    if (m_busy || !m_socket || m_nameField == nullptr)
        return;
    if (m_socket->isConnected()) {
        logOut();
        return;
    }
    const QString name = m_nameField->text();
    const QString key = m_keyField->text();
    if (name.isEmpty() || key.isEmpty()) {
        showBox(QStringLiteral("Please enter your Name and the studio Key first."));
        return;
    }
    RzNetConnect *client = netConnect();
    if (client == nullptr)
        return;
    // Stored before the remaining checks, because updateStates() fills the name field from the
    // client and would otherwise bring back the earlier name.
    client->setUserName(name);

    // The key is tried as a host address before its format is checked, so a local address gets
    // this message and not the one about digits.
    if (RzHostAddress(key, m_localPort, QString()).isLocalNetwork()) {
        showBox(QStringLiteral("Sorry, local connections are not supported by this version."));
        return;
    }
    if (m_checkKey && !isValidKey(key)) {
        showBox(QStringLiteral("The Key you entered is invalid. It must contain 2 numbers with a space (blank) "
                               "in between. The numbers must have 3 to 5 digits each, and there must be no other "
                               "characters leading or trailing the Key."));
        return;
    }

    if (!m_failureConnected) {
        // The broker client reports a failed session start through its
        // connectionFailed() signal.
        if (auto *object = dynamic_cast<QObject *>(client)) {
            // The text-based connect below resolves the signal at run time, so its presence is
            // checked first. If it is missing, the flag stays false and the next login looks
            // again.
            if (object->metaObject()->indexOfSignal("connectionFailed()") >= 0) {
                // The queued connection delivers the slot from the event loop, not in the middle
                // of the client's own call. The unique flag prevents a second box for one failure.
                connect(object, SIGNAL(connectionFailed()), this, SLOT(connectionFailed()),
                        Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
                m_failureConnected = true;
            }
        }
    }

    m_busy = true;
    m_aborted = false;
    const qint64 registration = client->registerUser(m_broker, m_relay, m_localPort, name, accountPassword());
    // Other slots can run while the registration waits, so the socket may be gone by now. The
    // client is fetched again and the old pointer is not used.
    if (!m_socket || (client = netConnect()) == nullptr) {
        m_busy = false;
        return;
    }
    // Tested before the result, so a closing window shows no error box.
    if (m_aborted) {
        endAbortedLogin(client);
        return;
    }
    if (registration != BrokerSuccess) {
        const QString message = registrationMessage(registration);
        showBox(message);
        setStatusText(message);
        if (RzLogger *logger = m_socket->logWindow())
            logger->log(message);
        finishBusy();
        return;
    }
    if (m_logOutPending) {
        // Asked to log out while registering: that wins over the session start.
        finishBusy();
        return;
    }

    // Replaced below when the session start succeeds with a peer name or fails with a message.
    setStatusText(QString::fromLatin1(ConnectingText));
    const qint64 result = client->connectTo(key);
    // The same check as after the registration, since this call waits as well.
    if (!m_socket || (client = netConnect()) == nullptr) {
        m_busy = false;
        return;
    }
    if (m_aborted) {
        endAbortedLogin(client);
        return;
    }
    const SessionOutcome outcome = sessionOutcome(result, key);
    // Done before the box opens, so the registration does not stand while the user reads the
    // message.
    if (outcome.unregister)
        client->unregisterUser();
    if (!outcome.message.isEmpty()) {
        showBox(outcome.message);
        setStatusText(outcome.message);
    } else if (result == BrokerSuccess && m_statusLabel && !client->peerName().isEmpty()) {
        // The two-argument arg() fills both places in one pass, so a peer name that contains "%1"
        // is shown as it is.
        setStatusText(QStringLiteral("%1 %2").arg(QStringLiteral("Connected to"), client->peerName()));
    }
    // Comes before finishBusy(), which may run a pending log-out and then has the last word on the
    // panel.
    updateStates();
    finishBusy();
}

void RzMasterConnectView::userNameReturnPressed()
{
    if (m_busy || m_keyField == nullptr)
        return;
    // Enter moves on to an empty key field and logs in once both steps are filled; an empty name
    // is caught by loginClicked().
    if (m_keyField->text().isEmpty())
        m_keyField->setFocus(Qt::OtherFocusReason);
    else
        loginClicked();
}

void RzMasterConnectView::keywordReturnPressed()
{
    if (m_busy || m_nameField == nullptr)
        return;
    // Enter goes back to an empty name field. With a name but no key it does nothing, so no box
    // appears.
    if (m_nameField->text().isEmpty())
        m_nameField->setFocus(Qt::OtherFocusReason);
    else if (!m_keyField->text().isEmpty())
        loginClicked();
}

void RzMasterConnectView::connectionFailed()
{
    if (m_button == nullptr)
        return; // an empty panel reaches no broker client
    const qint64 now = RzReplaceableClock::now();
    // With the last box finished at 10000, a failure at 11500 or at 12000 exactly is passed over
    // in silence, and one at 12001 opens a box.
    if (now - m_lastFailureTime > FailureQuietMs) {
        // Set before the box, so another failure that arrives soon after it opens already falls
        // into the quiet time.
        m_lastFailureTime = now;
        setStatusText(QString::fromLatin1(NotConnectedText));
        showBox(QStringLiteral("Sorry, connection failed: no reply. You may try again later."));
        // Taken again once showBox() has returned, so the quiet time counts from then, however
        // long the box took.
        m_lastFailureTime = RzReplaceableClock::now();
    }
    // Runs for silent failures too, so the button and fields are right even when no box is shown.
    updateStates();
}

// Redraws the panel from the socket's current state. The name field has two uses: it shows the
// studio's name, locked, while connected and the performer's own name otherwise.
void RzMasterConnectView::updateStates()
{
    if (m_button == nullptr)
        return;
    if (m_socket && m_socket->isConnected()) {
        // Records what the panel shows; timerEvent() compares this with the socket to notice a
        // change.
        m_connectedShown = true;
        m_background->setPixmap(QPixmap(ImageFolder + m_connectedBackground));
        RzNetConnect *client = netConnect();
        m_nameField->setText(client ? client->peerName() : QStringLiteral("???"));
        m_nameField->setEnabled(false);
        m_keyField->hide();
        m_button->setState(true);
    } else {
        m_connectedShown = false;
        m_background->setPixmap(QPixmap(ImageFolder + m_loggedOutBackground));
        if (RzNetConnect *client = netConnect())
            m_nameField->setText(client->userName());
        m_nameField->setEnabled(true);
        m_keyField->show();
        m_button->setState(false);
    }
    update();
}

void RzMasterConnectView::timerEvent(QTimerEvent *event)
{
    // Other timers of the widget belong to the base class.
    if (event == nullptr || event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    if (!m_socket)
        return;
    const bool connected = m_socket->isConnected();
    // Acts only when the state has changed, so a steady state costs one comparison per tick and
    // leaves messages in the status line alone.
    if (!connected && m_connectedShown) {
        setStatusText(QString::fromLatin1(NotConnectedText));
        updateStates();
    } else if (connected && !m_connectedShown) {
        QString text = QStringLiteral("Connected");
        RzNetConnect *client = netConnect();
        if (client != nullptr && !client->peerName().isEmpty())
            text += QStringLiteral(" to ") + client->peerName();
        setStatusText(text);
        updateStates();
    }
}

void RzMasterConnectView::connectionTerminated()
{
    RzNetConnect *client = netConnect();
    // Not a real log-out: calling logOut() here would unregister the performer while the client is
    // about to connect to the next studio.
    if (client != nullptr && client->hasWaitingSession()) {
        // The broker paired a newer session while this connection stood:
        // the client ended it to try the newer studio, which it does next.
        setStatusText(QString::fromLatin1(ConnectingText));
        updateStates();
        return;
    }
    logOut();
}

void RzMasterConnectView::logOut()
{
    if (!m_socket || netConnect() == nullptr)
        return;
    // A login is still inside a broker call or a box, so the wish is noted and finishBusy()
    // carries it out.
    if (m_busy) {
        m_logOutPending = true;
        return;
    }
    RzUdpServer *server = m_socket->udpServer();
    // Both the server and its peer address may be missing; the log-out then takes the broker route
    // below.
    RzHostAddress *peer = server != nullptr ? server->peerAddress() : nullptr;
    // A peer in the local network is disconnected through the socket itself, any other by
    // unregistering at the broker.
    if (peer != nullptr && peer->isLocalNetwork())
        m_socket->disconnectRequest(true);
    else
        netConnect()->unregisterUser();
    updateStates();
    setStatusText(QString::fromLatin1(NotConnectedText));
}
