#pragma once

#include "net/RzHostAddress.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QGuiOnOffButton;
class QLabel;
class QTimerEvent;
class RzMediaSocket;
class RzNetConnect;
class RzQLineEdit;

// The login panel: a name field, a field for the studio's key and one on/off
// button. It registers the performer with the broker, starts the session with
// the key, follows the media socket's connection with a 120 ms timer and logs
// out again. Every failure is reported in a warning box titled
// "Connection Error"; broker failures also become the status text shown in
// the status-line widget.
//
// Both broker calls block for up to 3000 ms while they process events. For
// that time the panel is busy: button presses and Return keys are ignored,
// and a log-out asked for meanwhile runs once the call has returned.
class RzMasterConnectView : public QWidget
{
    Q_OBJECT

public:
    // The images are file names in the compiled-in image folder. Without a
    // media socket, or with one that has no broker client, the panel stays an
    // empty widget: no children, no timer, no logging.
    RzMasterConnectView(RzMediaSocket *socket, QWidget *parent, QWidget *statusLine,
                        const QString &buttonImage, const QString &loggedOutBackground,
                        const QString &connectedBackground);
    ~RzMasterConnectView() override;

    void setAddresses(const RzHostAddress &broker, const RzHostAddress &relay, quint16 localPort);

    QString statusText() const { return m_statusText; }
    bool connectedShown() const { return m_connectedShown; }
    // True while a broker call of a login attempt waits.
    bool isBusy() const { return m_busy; }
    int timerId() const { return m_timerId; }

    // The key rule: three to five decimal digits, one blank, three to five
    // decimal digits, nothing else. Digits of other scripts count.
    static bool isValidKey(const QString &key);
    // The settings key of the account password handed to the broker.
    static QString accountPasswordKey() { return QStringLiteral("net/accountPassword"); }

public slots:
    void timerEvent(QTimerEvent *event) override;
    void loginClicked();
    void userNameReturnPressed();
    void keywordReturnPressed();
    void connectionFailed();
    void updateStates();
    void logOut();
    // The media socket's connection ended: the login ends with it, unless
    // it was a connection the broker client no longer wanted (a replaced
    // attempt's), whose end leaves the login and the newer session standing.
    void connectionTerminated();
    // The window is closing: a login attempt waiting for the broker stops
    // waiting and ends without a box. Nothing when none waits.
    void abortLogin();

private:
    void setStatusText(const QString &text);
    void focusFirstEmptyField();
    void showBox(const QString &text);
    RzNetConnect *netConnect() const;
    // Ends the busy state and runs a log-out asked for meanwhile.
    void finishBusy();
    // Ends a login attempt whose wait abortLogin cut short.
    void endAbortedLogin(RzNetConnect *client);
    static QString registrationMessage(qint64 result);
    static QString accountPassword();

    RzHostAddress m_broker;
    RzHostAddress m_relay;
    QString m_statusText;
    QString m_buttonImage;
    QString m_loggedOutBackground;
    QString m_connectedBackground;
    QPointer<RzMediaSocket> m_socket;
    QPointer<QWidget> m_statusLine;
    QGuiOnOffButton *m_button = nullptr;
    QLabel *m_background = nullptr;
    QPointer<QLabel> m_statusLabel;
    RzQLineEdit *m_nameField = nullptr;
    RzQLineEdit *m_keyField = nullptr;
    int m_timerId = 0;
    qint64 m_lastFailureTime = 0;
    quint16 m_localPort = 0;
    bool m_connectedShown = false;
    bool m_checkKey = true;
    bool m_busy = false;
    bool m_logOutPending = false;
    bool m_aborted = false;
    bool m_failureConnected = false;
};
