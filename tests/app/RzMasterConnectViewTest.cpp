// The login panel against a fake broker client reached through the media
// socket, with every box recorded and a stepped clock.

#include "FakeNetConnect.h"
#include "LoginPanelSupport.h"

#include "../common/FakeClock.h"

#include "app/RzMasterConnectView.h"
#include "app/RzNetValidator.h"
#include "foundation/RzLogger.h"
#include "gui/QGuiOnOffButton.h"
#include "net/BrokerPacket.h"
#include "net/IRzMediaPacketSink.h"
#include "tests/common/NullPacketSink.h"
#include "net/RzMediaSocket.h"
#include "net/RzUdpServer.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimerEvent>
#include <gtest/gtest.h>

#include <memory>

namespace {

// These texts are compared in full with what the panel shows, so a change of wording in the panel
// has to be made here too.
const QString EmptyFields = QStringLiteral("Please enter your Name and the studio Key first.");
const QString LocalKey = QStringLiteral("Sorry, local connections are not supported by this version.");
const QString InvalidKey = QStringLiteral(
    "The Key you entered is invalid. It must contain 2 numbers with a space (blank) in between. The numbers must "
    "have 3 to 5 digits each, and there must be no other characters leading or trailing the Key.");
const QString Connecting = QStringLiteral("Logged in. Connecting...");
const QString NotConnected = QStringLiteral("Not connected.");

// A login runs from the switch through the panel and the socket to the fake client. What happened
// is then read from the fake's list of calls, the recorded boxes and the status text.
class LoginPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settingsDir.isValid());
        // Points the user's settings at the temporary directory. It must come before the panel is
        // made, because setPath() has no effect on QSettings objects that exist already. It also
        // keeps a password stored by one test from reaching the next.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        socket = std::make_unique<RecordingMediaSocket>();
        // Must come before the panel is built: a panel that finds no broker client in its socket
        // stays an empty widget.
        socket->setNetConnectForTest(&fake);
        // Also set before makePanel(), since the constructor copies the client's name into the
        // name field.
        fake.name = QStringLiteral("Stored Name");
        statusLine = std::make_unique<QWidget>();
        statusLine->setFixedSize(400, 20);
        makePanel();
    }

    void TearDown() override
    {
        // The panel goes first because it works on the socket. The socket may still be null here:
        // TearDown() also runs when the assertion at the top of SetUp() has failed.
        panel.reset();
        if (socket)
            socket->setConnectedForTest(false);
        socket.reset();
    }

    void makePanel()
    {
        panel = std::make_unique<RzMasterConnectView>(socket.get(), nullptr, statusLine.get(),
                                                      QStringLiteral("switch.png"), QStringLiteral("loginBack.png"),
                                                      QStringLiteral("connectBack.png"));
        // The three ports and the two hosts all differ, so a mix-up of broker, relay and local
        // endpoint shows in the values that reach the fake.
        panel->setAddresses(RzHostAddress(QStringLiteral("broker.example.net"), 51111, QStringLiteral("b")),
                            RzHostAddress(QStringLiteral("203.0.113.9"), 51112, QStringLiteral("r")), 51113);
        panel->show();
    }

    // Looked up anew on each call, so the helpers follow a panel that a test has replaced. The
    // result is null when the panel has no such child.
    QLineEdit *nameField() { return panel->findChild<QLineEdit *>(QStringLiteral("nameField")); }
    QLineEdit *keyField() { return panel->findChild<QLineEdit *>(QStringLiteral("keyField")); }
    QGuiOnOffButton *button() { return panel->findChild<QGuiOnOffButton *>(QStringLiteral("loginSwitch")); }
    QLabel *statusLabel() { return statusLine->findChild<QLabel *>(); }

    void fill(const QString &name, const QString &key)
    {
        nameField()->setText(name);
        keyField()->setText(key);
    }
    void press() { QTest::mouseClick(button(), Qt::LeftButton); }
    // Hands the panel its own timer id directly, so a test decides when a timer step happens and
    // does not wait for the real interval.
    void tick() { QTimerEvent event(panel->timerId()); panel->timerEvent(&event); }
    QString logText()
    {
        RzLogger *logger = socket->logWindow();
        if (logger == nullptr)
            return QString();
        // Runs the logger's timer step by hand, so that the text read next does not depend on
        // whether its timer has fired. The logger must accept a null event for this.
        logger->timerEvent(nullptr);
        return logger->toPlainText();
    }

    QTemporaryDir m_settingsDir;
    BoxRecorder boxes;
    // Declared before the socket and so destroyed after it, since the socket holds a bare pointer
    // to it.
    FakeNetConnect fake;
    std::unique_ptr<RecordingMediaSocket> socket;
    std::unique_ptr<QWidget> statusLine;
    std::unique_ptr<RzMasterConnectView> panel;
};

TEST_F(LoginPanelTest, ConstructionBuildsTheFieldsButtonAndStatusLabelAndHidesTheLog)
{
    // Assertions, because the checks further down use these pointers.
    ASSERT_NE(nameField(), nullptr);
    ASSERT_NE(keyField(), nullptr);
    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(panel->size(), QSize(344, 84));
    EXPECT_EQ(nameField()->geometry(), QRect(189, 19, 129, 16));
    EXPECT_EQ(keyField()->geometry(), QRect(189, 50, 129, 16));
    EXPECT_EQ(button()->pos(), QPoint(58, 16));
    EXPECT_EQ(nameField()->maxLength(), 40);
    EXPECT_EQ(keyField()->maxLength(), 16);
    EXPECT_EQ(nameField()->text(), QStringLiteral("Stored Name"));
    EXPECT_TRUE(keyField()->text().isEmpty());
    ASSERT_NE(statusLabel(), nullptr);
    EXPECT_EQ(statusLabel()->text(), NotConnected);
    // The status line is 400 wide; the label starts at 8 and is 384 wide, which leaves 8 free on
    // the right as well.
    EXPECT_EQ(statusLabel()->geometry(), QRect(8, -2, 384, 20));
    EXPECT_EQ(panel->statusText(), NotConnected);
    EXPECT_NE(panel->timerId(), 0);
    ASSERT_NE(socket->logWindow(), nullptr);
    EXPECT_FALSE(socket->logWindow()->isVisible());
    EXPECT_FALSE(panel->connectedShown());
    EXPECT_FALSE(button()->showsOn());
    // The name is filled, so the key field has the focus.
    EXPECT_EQ(panel->focusWidget(), keyField());
}

// A style sheet selects single widgets by #objectName. A name that also stood in the sheet would
// give the field or switch that rule's look without any change in the code.
TEST_F(LoginPanelTest, ObjectNamesMatchNoStyleSheetId)
{
    QFile sheet(QStringLiteral(":/images/orbelline/stylesheet.txt"));
    if (!sheet.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no compiled-in style sheet";
    const QString text = QString::fromLatin1(sheet.readAll());
    for (const char *id : {"#nameField", "#keyField", "#loginSwitch"})
        EXPECT_FALSE(text.contains(QLatin1String(id))) << id;
}

TEST_F(LoginPanelTest, KeyRuleDecidesWhichKeysReachTheBroker)
{
    enum Outcome { Sent, Invalid, Local };
    struct Row
    {
        QString key;
        Outcome outcome;
    };
    // Decimal digits of other scripts, here 3 and 4 of them and below 5 and 3. They satisfy the
    // key rule like ASCII digits.
    const QString arabic = QString::fromUtf8("\u0661\u0662\u0663 \u0664\u0665\u0666\u0667");
    const QString devanagari = QString::fromUtf8("\u0967\u0968\u0969\u096A\u096B \u0966\u0966\u0966");
    const Row rows[] = {
        {QStringLiteral("123 456"), Sent},
        {QStringLiteral("12345 67890"), Sent},
        {QStringLiteral("123 45678"), Sent},
        {arabic, Sent},
        {devanagari, Sent},
        {QStringLiteral("12 345"), Invalid},
        {QStringLiteral("123456 789"), Invalid},
        {QStringLiteral("123  456"), Invalid},
        {QStringLiteral(" 123 456"), Invalid},
        {QStringLiteral("123 456 "), Invalid},
        {QStringLiteral("123 456 789"), Invalid},
        {QStringLiteral("123-456"), Invalid},
        {QStringLiteral("123456"), Invalid},
        {QStringLiteral("123\t456"), Invalid},
        {QString::fromUtf8("123\u00A0456"), Invalid},
        {QStringLiteral("abc def"), Invalid},
        {QString::fromUtf8("\u00B2\u00B3\u00B9 456"), Invalid}, // superscripts are no decimal digits
        {QStringLiteral("172.32.1.1"), Invalid},
        {QStringLiteral("192.168.0.5"), Local},
        {QStringLiteral("10.1.2.3"), Local},
        {QStringLiteral("172.20.1.1"), Local},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key.toStdString());
        // The fake, the boxes and the panel serve all rows, so what the row before left behind is
        // cleared first.
        fake.calls.clear();
        fake.name = QStringLiteral("Stored Name");
        boxes.clear();
        // Read for each row, since an earlier row that reached the broker may have changed the
        // status. A refused key must leave whatever stands there.
        const QString statusBefore = panel->statusText();
        fill(QStringLiteral("Ann"), row.key);
        press();
        // The name is handed over before the local and key checks.
        EXPECT_EQ(fake.name, QStringLiteral("Ann"));
        EXPECT_EQ(fake.calls.value(0), QStringLiteral("setUserName:Ann"));
        switch (row.outcome) {
        case Sent:
            EXPECT_TRUE(boxes.texts().isEmpty());
            // The registration comes before the session start. The handing over of the name is not
            // among the broker calls, which is why it is checked in the full list above.
            EXPECT_EQ(fake.brokerCalls(),
                      QStringList({QStringLiteral("registerUser:Ann"), QStringLiteral("connectTo:") + row.key}));
            EXPECT_EQ(fake.lastKey, row.key); // other scripts' digits go unchanged
            break;
        case Invalid:
        case Local:
            // One box and no broker call: a refused key stops the login before the registration.
            EXPECT_EQ(boxes.texts(), QStringList({row.outcome == Local ? LocalKey : InvalidKey}));
            EXPECT_TRUE(fake.brokerCalls().isEmpty());
            EXPECT_EQ(panel->statusText(), statusBefore);
            break;
        }
    }
    EXPECT_TRUE(RzMasterConnectView::isValidKey(QStringLiteral("123 456")));
}

TEST_F(LoginPanelTest, EmptyNameOrKeyAsksForBothAndSendsNothing)
{
    const std::pair<QString, QString> rows[] = {
        {QString(), QStringLiteral("123 456")},
        {QStringLiteral("Ann"), QString()},
        {QString(), QString()},
    };
    for (const auto &row : rows) {
        fake.calls.clear();
        boxes.clear();
        fill(row.first, row.second);
        press();
        EXPECT_EQ(boxes.texts(), QStringList({EmptyFields}));
        // The full list is empty, not just the broker calls: the check for empty fields comes
        // before the name is handed over, so the client keeps its stored name.
        EXPECT_TRUE(fake.calls.isEmpty()) << fake.calls.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(fake.name, QStringLiteral("Stored Name"));
        EXPECT_EQ(panel->statusText(), NotConnected);
    }
}

TEST_F(LoginPanelTest, EveryBoxIsAConnectionErrorWarningWithOkOnly)
{
    fill(QString(), QString());
    press();
    fill(QStringLiteral("Ann"), QStringLiteral("10.0.0.1"));
    press();
    // The first two boxes came from the empty fields and the local address. This result makes the
    // registration fail and gives the third.
    fake.registerResult = 128;
    fill(QStringLiteral("Ann"), QStringLiteral("123 456"));
    press();
    // 127 lets the registration pass, so that the fourth box comes from the session start. The
    // fifth comes from the direct call of connectionFailed().
    fake.registerResult = 127;
    fake.connectResult = 128;
    press();
    panel->connectionFailed();
    ASSERT_EQ(boxes.boxes().size(), 5u);
    for (const RecordedBox &box : boxes.boxes()) {
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_EQ(box.parent, panel.get());
        EXPECT_EQ(box.title, QStringLiteral("Connection Error"));
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box.defaultButton, QMessageBox::NoButton);
    }
}

TEST_F(LoginPanelTest, ValidatorRefusesTheTwentyThreeCharactersTypedOrPasted)
{
    // The backslash and the double quote are escaped in the source but count as one character
    // each, which gives the 23 checked below.
    const QString refused = QStringLiteral("\\$&#><?!/;%@~|\"'{}[]+=*");
    ASSERT_EQ(refused.size(), 23);
    EXPECT_EQ(RzNetValidator::refusedCharacters(), refused);
    for (QLineEdit *field : {nameField(), keyField()}) {
        for (const QChar c : refused) {
            SCOPED_TRACE(QString(c).toStdString());
            field->setText(QStringLiteral("ab"));
            field->setCursorPosition(2);
            QTest::keyClicks(field, QString(c));
            EXPECT_EQ(field->text(), QStringLiteral("ab"));
            // A paste with one refused character among good ones must be dropped as a whole: the
            // field stays at "ab" and does not become "abxy".
            QApplication::clipboard()->setText(QStringLiteral("x") + c + QStringLiteral("y"));
            field->paste();
            EXPECT_EQ(field->text(), QStringLiteral("ab"));
            // validate() takes its text and position by non-const reference, so both need
            // variables.
            QString text = QString(c);
            int position = 0;
            EXPECT_EQ(field->validator()->validate(text, position), QValidator::Invalid);
        }
        field->clear();
        // Ten characters that must pass. Both fields hold more than ten, so left() cuts nothing
        // here.
        QTest::keyClicks(field, QStringLiteral(".,-a:_()1 "));
        EXPECT_EQ(field->text(), QStringLiteral(".,-a:_()1 ").left(field->maxLength()));
        QApplication::clipboard()->setText(QStringLiteral("b.c"));
        field->clear();
        field->paste();
        EXPECT_EQ(field->text(), QStringLiteral("b.c"));
    }
    nameField()->clear();
    // Of 50 typed characters the name field keeps 40, and the key field below keeps 16; the rest
    // are dropped without an error.
    QTest::keyClicks(nameField(), QString(50, QLatin1Char('n')));
    EXPECT_EQ(nameField()->text().size(), 40);
    keyField()->clear();
    QTest::keyClicks(keyField(), QString(50, QLatin1Char('7')));
    EXPECT_EQ(keyField()->text().size(), 16);
}

TEST_F(LoginPanelTest, BrokerResultsGiveTheirBoxStatusUnregisterLogAndLook)
{
    enum Stage { Register, Session };
    struct Row
    {
        Stage stage;
        qint64 code;
        QString message; // empty: no box
        bool unregister;
    };
    const QString notResponding = QStringLiteral("Server not responding");
    const QString unknown = QStringLiteral("Unknown error");
    // 127 is the result that lets either stage pass. The same code can mean different things in
    // the two stages: 128 is a failed registration in the first but a studio that is not logged in
    // in the second, and there it also takes the registration back.
    const Row rows[] = {
        {Register, -1, notResponding, false},
        {Register, -3, notResponding, false},
        {Register, -8, notResponding, false},
        {Register, -9, QStringLiteral("Registration failed: the relay address is not a numeric IPv4 address."), false},
        {Register, 128, QStringLiteral("Registration failed"), false},
        {Register, 129, QStringLiteral("You are already in a session."), false},
        {Register, 130, unknown, false},
        {Register, 131,
         QStringLiteral("Sorry, you are not authorized to establish a connection (check your account and password)."),
         false},
        {Register, 137,
         QStringLiteral("Cannot open socket. Probably another program or plugin is already using the port. You may "
                        "try to close all other applications and try again."),
         false},
        {Register, 0, unknown, false},
        {Register, 200, unknown, false},
        {Session, 127, QString(), false},
        {Session, 128, QStringLiteral("Studio with Key 123 456 is not logged in!"), true},
        {Session, 129, QStringLiteral("You are already in a session"), false},
        {Session, 130, QStringLiteral("Sorry, you can not connect within your local network."), true},
        {Session, 131, QStringLiteral("Sorry, you are not authorized to establish a connection (check your account)."),
         true},
        {Session, 0, unknown, false},
        {Session, 126, unknown, false},
        {Session, 132, unknown, false},
        {Session, -1, unknown, false},
        {Session, -2, QStringLiteral("Name, Key, or address missing"), true},
        {Session, -3, notResponding, false},
        {Session, -4, QStringLiteral("Already connected"), false},
        {Session, -5, QString(), false},
        {Session, -6, QStringLiteral("No socket"), true},
        {Session, -7, QStringLiteral("IP4 error"), true},
        {Session, -8, QStringLiteral("Unknown server reply"), false},
        {Session, -9, QStringLiteral("Internal Error"), false},
        {Session, -100, QStringLiteral("Internal Error"), false},
    };
    const QString marker = QStringLiteral("look refreshed");
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(row.stage == Register ? "register" : "session").arg(row.code)
                         .toStdString());
        fake.calls.clear();
        boxes.clear();
        // A session row needs a registration that passes, hence 127. In a register row the session
        // result set below is not used, because connectTo is not reached.
        fake.registerResult = row.stage == Register ? row.code : 127;
        fake.connectResult = row.code;
        // A refreshed look shows the client's name in the name field.
        fake.duringRegister = [&] { fake.name = marker; };
        fill(QStringLiteral("Ann"), QStringLiteral("123 456"));
        press();
        EXPECT_EQ(boxes.texts(), row.message.isEmpty() ? QStringList() : QStringList({row.message}));
        EXPECT_EQ(fake.brokerCalls().contains(QStringLiteral("unregisterUser")), row.unregister);
        if (row.stage == Register) {
            // The whole list is compared: after a failed registration there is neither a session
            // start nor an unregistration.
            EXPECT_EQ(fake.brokerCalls(), QStringList({QStringLiteral("registerUser:Ann")}));
            EXPECT_EQ(panel->statusText(), row.message);
            EXPECT_EQ(statusLabel()->text(), row.message);
            EXPECT_TRUE(logText().contains(row.message));
            EXPECT_EQ(nameField()->text(), QStringLiteral("Ann")); // not refreshed
        } else {
            EXPECT_EQ(fake.brokerCalls().value(1), QStringLiteral("connectTo:123 456"));
            // No message means no box, and the status then reads as connecting. This holds for 127
            // and also for -5.
            EXPECT_EQ(panel->statusText(), row.message.isEmpty() ? Connecting : row.message);
            EXPECT_EQ(nameField()->text(), marker); // refreshed
        }
    }
    // The broker and relay endpoints and the local port reach the client.
    EXPECT_EQ(fake.lastBroker, QStringLiteral("broker.example.net"));
    EXPECT_EQ(fake.lastBrokerPort, 51111);
    EXPECT_EQ(fake.lastRelay, QStringLiteral("203.0.113.9"));
    EXPECT_EQ(fake.lastRelayPort, 51112);
    EXPECT_EQ(fake.lastLocalPort, 51113);
}

TEST_F(LoginPanelTest, SessionStartWithAKnownStudioNameShowsIt)
{
    // The client knows the studio's name already, so the status names it straight after the
    // session start, without a timer step.
    fake.peer = QStringLiteral("Studio A");
    fill(QStringLiteral("Ann"), QStringLiteral("123 456"));
    press();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(panel->statusText(), QStringLiteral("Connected to Studio A"));

    // Without a status-line widget the status is kept, not shown or changed.
    panel.reset();
    panel = std::make_unique<RzMasterConnectView>(socket.get(), nullptr, nullptr, QStringLiteral("switch.png"),
                                                  QStringLiteral("loginBack.png"), QStringLiteral("connectBack.png"));
    // The name need not be typed: the new panel takes it from the client, which still holds "Ann"
    // from the login above.
    panel->findChild<QLineEdit *>(QStringLiteral("keyField"))->setText(QStringLiteral("123 456"));
    QTest::mouseClick(button(), Qt::LeftButton);
    // The client still knows "Studio A", yet the status stays at connecting, because there is no
    // label to show the connected text in.
    EXPECT_EQ(panel->statusText(), Connecting);
}

TEST_F(LoginPanelTest, ReturnKeysMoveTheFocusOrLogIn)
{
    enum Field { Name, Key };
    enum Outcome { FocusKey, FocusName, AskBoth, LogsIn, Nothing };
    struct Row
    {
        QString name;
        QString key;
        Field field;
        Outcome outcome;
    };
    // Return in the name field goes to the key field while the key is empty, and otherwise acts
    // like the switch, with its box when the name is missing. Return in the key field goes back to
    // an empty name first, and with a name but no key it does nothing.
    const Row rows[] = {
        {QStringLiteral("Ann"), QString(), Name, FocusKey},
        {QString(), QString(), Name, FocusKey},
        {QString(), QStringLiteral("123 456"), Name, AskBoth},
        {QStringLiteral("Ann"), QStringLiteral("123 456"), Name, LogsIn},
        {QString(), QStringLiteral("123 456"), Key, FocusName},
        {QString(), QString(), Key, FocusName},
        {QStringLiteral("Ann"), QString(), Key, Nothing},
        {QStringLiteral("Ann"), QStringLiteral("123 456"), Key, LogsIn},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1|%2|%3").arg(row.name, row.key).arg(int(row.field)).toStdString());
        fake.calls.clear();
        boxes.clear();
        fill(row.name, row.key);
        QLineEdit *field = row.field == Name ? nameField() : keyField();
        QLineEdit *other = row.field == Name ? keyField() : nameField();
        // Focus is set for each row, since the row before may have moved it, and the checks below
        // tell a move from no move.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        switch (row.outcome) {
        case FocusKey:
        case FocusName:
            EXPECT_EQ(panel->focusWidget(), other);
            EXPECT_TRUE(boxes.texts().isEmpty());
            // Moving the focus must not hand the name to the client either, so the full list of
            // calls is checked.
            EXPECT_TRUE(fake.calls.isEmpty());
            break;
        case AskBoth:
            EXPECT_EQ(boxes.texts(), QStringList({EmptyFields}));
            EXPECT_TRUE(fake.calls.isEmpty());
            break;
        case LogsIn:
            EXPECT_EQ(fake.brokerCalls().value(0), QStringLiteral("registerUser:Ann"));
            break;
        case Nothing:
            EXPECT_EQ(panel->focusWidget(), field);
            EXPECT_TRUE(boxes.texts().isEmpty());
            EXPECT_TRUE(fake.calls.isEmpty());
            break;
        }
    }
}

TEST_F(LoginPanelTest, SwitchWhileConnectedLogsOutWithoutReadingTheFields)
{
    // The socket is switched without a tick() before the press, so the panel has to ask the socket
    // for the connection and not rely on the look it last showed.
    socket->setConnectedForTest(true);
    // With empty fields a press taken for a login would bring up the box that asks for both, so
    // the missing box shows that the fields were not read.
    fill(QString(), QString());
    press();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(fake.calls, QStringList({QStringLiteral("unregisterUser")}));
    EXPECT_EQ(panel->statusText(), NotConnected);
}

TEST_F(LoginPanelTest, LogOutKeepsTheRegistrationOnlyForAPrivateNetworkPeer)
{
    const std::pair<QString, bool> rows[] = {
        {QStringLiteral("10.1.2.3"), true},
        {QStringLiteral("192.168.1.7"), true},
        {QStringLiteral("172.16.0.1"), true},
        {QStringLiteral("203.0.113.5"), false},
        {QStringLiteral("172.32.0.1"), false},
        {QString(), false},
    };
    ASSERT_NE(socket->udpServer(), nullptr);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first.toStdString());
        fake.calls.clear();
        socket->disconnectRequests.clear();
        // The peer address kept in the UDP server decides which way logOut() goes, so it is set
        // there directly.
        socket->udpServer()->peerAddress()->assign(RzHostAddress(row.first, 5000, QString()));
        panel->logOut();
        if (row.second) {
            // For a private peer the socket is asked to disconnect and the broker client gets no
            // call. For other peers it is the other way round: unregisterUser and no request to
            // the socket.
            EXPECT_EQ(socket->disconnectRequests, QList<bool>({true}));
            EXPECT_TRUE(fake.calls.isEmpty());
        } else {
            EXPECT_TRUE(socket->disconnectRequests.isEmpty());
            EXPECT_EQ(fake.calls, QStringList({QStringLiteral("unregisterUser")}));
        }
        EXPECT_EQ(panel->statusText(), NotConnected);
    }
}

TEST_F(LoginPanelTest, ConnectionFailureShowsOneBoxPerTwoSeconds)
{
    // Replaces the time that the panel measures with, so the two-second rule is tested without
    // waiting.
    FakeClock clock;
    // The notice arrives queued from the broker client once a login reached it.
    fill(QStringLiteral("Ann"), QStringLiteral("123 456"));
    press();
    ASSERT_TRUE(boxes.texts().isEmpty());
    emit fake.connectionFailed();
    EXPECT_TRUE(boxes.texts().isEmpty()); // queued
    QCoreApplication::processEvents();
    const QString failed = QStringLiteral("Sorry, connection failed: no reply. You may try again later.");
    EXPECT_EQ(boxes.texts(), QStringList({failed}));
    EXPECT_EQ(panel->statusText(), NotConnected);

    // A second login keeps one connection: one notice, one slot call.
    press();
    // Puts the first box more than 2000 ms into the past, so that the next notice is not held back
    // by it.
    clock.advance(5000);
    boxes.clear();
    emit fake.connectionFailed();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.texts().size(), 1);

    // The box stays open for 3000 ms; notices within 2000 ms after it
    // closed give no second box.
    boxes.clear();
    clock.advance(5000);
    // Time passes while the box is open. It opens at 0 and closes at 3000; the notice at 4999 is
    // 1999 ms after the closing and gives no box, the one at 5001 is 2001 ms after it and does.
    // Counted from the opening, 4999 would already have brought the second box.
    whileBoxOpen() = [&] { clock.advance(3000); };
    panel->connectionFailed();
    // Removed again, so that a later box does not move the clock and spoil these numbers.
    whileBoxOpen() = nullptr;
    clock.advance(1999);
    panel->connectionFailed();
    EXPECT_EQ(boxes.texts().size(), 1);
    clock.advance(2);
    panel->connectionFailed();
    EXPECT_EQ(boxes.texts().size(), 2);
}

TEST_F(LoginPanelTest, TimerSwitchesTheLookOncePerChangeOfConnection)
{
    fake.peer = QStringLiteral("Studio A");
    // A known studio name alone changes nothing: the look follows the socket's connection.
    tick();
    EXPECT_FALSE(panel->connectedShown());
    EXPECT_EQ(panel->statusText(), NotConnected);

    socket->setConnectedForTest(true);
    tick();
    EXPECT_TRUE(panel->connectedShown());
    EXPECT_EQ(panel->statusText(), QStringLiteral("Connected to Studio A"));
    // While connected the name field is disabled and shows the studio's name in place of the
    // user's own, so its text must not be taken for the user's name then.
    EXPECT_EQ(nameField()->text(), QStringLiteral("Studio A"));
    EXPECT_FALSE(nameField()->isEnabled());
    EXPECT_TRUE(keyField()->isHidden());
    EXPECT_TRUE(button()->showsOn());

    fake.peer = QStringLiteral("Studio B");
    // The connection has not changed, so this step does no work, and the new studio name is not
    // picked up until the next connection.
    tick();
    EXPECT_EQ(panel->statusText(), QStringLiteral("Connected to Studio A"));

    socket->setConnectedForTest(false);
    fake.peer.clear();
    tick();
    EXPECT_FALSE(panel->connectedShown());
    EXPECT_EQ(panel->statusText(), NotConnected);
    // The user's own name comes back from the client, not from the field, which was overwritten on
    // connecting.
    EXPECT_EQ(nameField()->text(), QStringLiteral("Stored Name"));
    EXPECT_TRUE(nameField()->isEnabled());
    EXPECT_FALSE(keyField()->isHidden());
    EXPECT_FALSE(button()->showsOn());

    // Connected without a known studio name.
    socket->setConnectedForTest(true);
    tick();
    EXPECT_EQ(panel->statusText(), QStringLiteral("Connected"));
}

TEST_F(LoginPanelTest, PressesAndReturnsDuringABrokerCallStartNothingAndALogOutWaits)
{
    FakeClock clock;
    fill(QStringLiteral("Ann"), QStringLiteral("123 456"));
    // The client waits 1000 ms for the broker, processing events; meanwhile
    // the performer presses the switch and both Return keys, and the media
    // socket reports a terminated connection.
    fake.duringRegister = [&] {
        // 50 steps of 20 ms make up the 1000 ms. The clock moves before the checks, so the click
        // falls at 220 ms, the two Return keys at 420 and 620 ms, and the terminated connection at
        // 820 ms, all within the wait.
        for (int step = 0; step < 50; ++step) {
            clock.advance(20);
            if (step == 10)
                QTest::mouseClick(button(), Qt::LeftButton);
            if (step == 20)
                QTest::keyClick(nameField(), Qt::Key_Return);
            if (step == 30)
                QTest::keyClick(keyField(), Qt::Key_Return);
            if (step == 40) {
                emit socket->connectionTerminated();
                // By now the click and both keys have been dropped, and the log-out has been noted
                // but not carried out: calling the client from inside its own call would nest the
                // two.
                EXPECT_EQ(fake.brokerCalls(), QStringList({QStringLiteral("registerUser:Ann")}));
            }
            // Delivers queued events inside the call, as the waiting client does, so that work the
            // panel merely put off through the event queue would show here as well.
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(panel->isBusy());
    };
    press();
    EXPECT_TRUE(boxes.texts().isEmpty());
    // One registration; the log-out ran after it returned, instead of the
    // session start.
    EXPECT_EQ(fake.brokerCalls(),
              QStringList({QStringLiteral("registerUser:Ann"), QStringLiteral("unregisterUser")}));
    EXPECT_FALSE(panel->isBusy());
    EXPECT_EQ(panel->statusText(), NotConnected);

    // The same during the session start: it returns, its result is handled,
    // then the log-out runs.
    fake.calls.clear();
    fake.duringRegister = nullptr;
    // 129 does not lead to an unregistration by itself, as the results table above shows, so the
    // unregisterUser expected below must come from the log-out that waited.
    fake.connectResult = 129;
    fake.duringConnect = [&] {
        QTest::mouseClick(button(), Qt::LeftButton);
        emit socket->connectionTerminated();
    };
    press();
    EXPECT_EQ(fake.brokerCalls(), QStringList({QStringLiteral("registerUser:Ann"), QStringLiteral("connectTo:123 456"),
                                               QStringLiteral("unregisterUser")}));
    EXPECT_EQ(boxes.texts(), QStringList({QStringLiteral("You are already in a session")}));
    // The box text was the status for a moment; the log-out runs after the result is handled and
    // has the last word.
    EXPECT_EQ(panel->statusText(), NotConnected);

    // Idle again: a press starts a login.
    fake.calls.clear();
    fake.duringConnect = nullptr;
    // Shows that the busy state and the waiting log-out are both used up: neither blocks this
    // login nor ends it.
    press();
    EXPECT_EQ(fake.brokerCalls().value(0), QStringLiteral("registerUser:Ann"));
}

// The window closing while a broker call waits: the wait is told to end, the
// call's "no reply" gives no box, nothing further is asked of the client but
// the log-out (which ends a registration that stands or may stand), and the
// panel is idle again.
TEST_F(LoginPanelTest, AbortDuringABrokerWaitEndsTheLoginWithoutABox)
{
    const struct
    {
        const char *what;
        bool duringRegister;
        bool registered;
        QStringList calls;
    } rows[] = {
        {"registering", true, false, {"registerUser:Ann", "abortWait", "unregisterUser"}},
        {"starting the session", false, true, {"registerUser:Ann", "connectTo:123 456", "abortWait", "unregisterUser"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        fake.calls.clear();
        boxes.clear();
        fill(QStringLiteral("Ann"), QStringLiteral("123 456"));
        // In the first row the client does not count as registered, yet unregisterUser is
        // expected: without a reply it is unknown whether the broker took the registration.
        fake.registered = r.registered;
        // The call that is waiting when the abort comes is the one that returns "no reply". In the
        // second row the registration passes with 127, so that the session start is reached.
        fake.registerResult = r.duringRegister ? qint64(BrokerStatusNoReply) : 127;
        fake.connectResult = BrokerStatusNoReply;
        // Kept in a variable because either hook may need it. It runs inside press(), while the
        // panel is busy with the call.
        std::function<void()> closing = [&] {
            EXPECT_TRUE(panel->isBusy());
            emit socket->connectionTerminated(); // a log-out asked for meanwhile is dropped
            panel->abortLogin();
            panel->abortLogin(); // once is enough
        };
        fake.duringRegister = r.duringRegister ? closing : nullptr;
        fake.duringConnect = r.duringRegister ? nullptr : closing;
        press();
        // The exact list shows abortWait once although the abort was asked for twice, and one
        // unregisterUser although a log-out was asked for as well. In the first row it also shows
        // that no session start follows.
        EXPECT_EQ(fake.brokerCalls().join(", ").toStdString(), r.calls.join(", ").toStdString());
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(" | ").toStdString();
        EXPECT_FALSE(panel->isBusy());
        EXPECT_EQ(panel->statusText(), NotConnected);
        fake.duringRegister = nullptr;
        fake.duringConnect = nullptr;
    }
    // Idle, an abort does nothing.
    fake.calls.clear();
    // No wait is running, so there is nothing to end, and the client must not even get an
    // abortWait.
    panel->abortLogin();
    EXPECT_TRUE(fake.calls.isEmpty());
}

TEST_F(LoginPanelTest, AccountPasswordComesFromTheStoreAndIsNeverShownOrWritten)
{
    fill(QStringLiteral("Ann"), QStringLiteral("123 456"));
    // Refusing the registration makes each press end in a box, a status and a log line, which are
    // the places where the password could turn up.
    fake.registerResult = 131;
    press();
    // The placeholder that is passed on when the store holds no password. The check below shows
    // that it is not written back to the store.
    EXPECT_EQ(fake.lastPassword, QStringLiteral("not-set"));
    {
        // In a block of its own, so that the settings object is destroyed, and its value written
        // out, before the next login reads the store.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orbelline"),
                           QStringLiteral("Duolane Rozivozod"));
        EXPECT_FALSE(settings.contains(RzMasterConnectView::accountPasswordKey()));
        settings.setValue(RzMasterConnectView::accountPasswordKey(), QStringLiteral("s3cr3t-pw"));
    }
    // Read again at the next registration.
    press();
    EXPECT_EQ(fake.lastPassword, QStringLiteral("s3cr3t-pw"));
    // Covers the boxes of both logins, since they have not been cleared in between.
    for (const QString &text : boxes.texts())
        EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(panel->statusText().contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(logText().contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(logText().contains(QStringLiteral("not-set")));
}

// Stands outside the fixture because that always puts in a fake client. First there is no socket
// at all, then a real socket without a broker client; both must give the same empty panel.
TEST(LoginPanelWithoutBroker, StaysAnEmptyWidgetWithoutTimerOrLogging)
{
    BoxRecorder boxes;
    {
        RzMasterConnectView panel(nullptr, nullptr, nullptr, QStringLiteral("switch.png"),
                                  QStringLiteral("loginBack.png"), QStringLiteral("connectBack.png"));
        EXPECT_TRUE(panel.children().isEmpty());
        EXPECT_EQ(panel.timerId(), 0);
        // The slots can still be called on an empty panel, so each has to cope with missing
        // fields, status label and client.
        panel.loginClicked();
        panel.logOut();
        panel.connectionFailed();
        panel.userNameReturnPressed();
        panel.keywordReturnPressed();
    }
    NullPacketSink sink;
    RzMediaSocket socket(&sink);
    // Makes sure of the precondition: with a client in place the panel would build its fields and
    // the checks below would mean nothing.
    ASSERT_EQ(socket.netConnect(), nullptr);
    QWidget statusLine;
    RzMasterConnectView panel(&socket, nullptr, &statusLine, QStringLiteral("switch.png"),
                              QStringLiteral("loginBack.png"), QStringLiteral("connectBack.png"));
    EXPECT_TRUE(panel.children().isEmpty());
    EXPECT_TRUE(statusLine.children().isEmpty());
    EXPECT_EQ(panel.timerId(), 0);
    // The log window comes with a working panel; without a broker client the socket is left
    // without one.
    EXPECT_EQ(socket.logWindow(), nullptr);
    panel.loginClicked();
    panel.logOut();
    // The recorder has been in place since the start, so this covers the calls on both panels.
    EXPECT_TRUE(boxes.texts().isEmpty());
}

} // namespace

TEST_F(LoginPanelTest, TheStudiosNameIsShownAsPlainTextNeverAsMarkup)
{
    // The name comes from the other studio. A QLabel left at its default format would recognise
    // this as rich text and try to load the image from the local file.
    fake.peer = QStringLiteral("<img src=\"file:///etc/hostname\"><b>Studio</b>");
    socket->setConnectedForTest(true);
    tick();
    ASSERT_NE(statusLabel(), nullptr);
    // text() returns the string as it was set, whatever the format, so this check alone could not
    // tell plain text from rendered markup. The format is therefore checked as well.
    EXPECT_EQ(statusLabel()->text(), QStringLiteral("Connected to ") + fake.peer);
    EXPECT_EQ(statusLabel()->textFormat(), Qt::PlainText);
}
