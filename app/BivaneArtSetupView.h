#pragma once

#include <QWidget>

class QTabWidget;
class RzValueContainer;

// The settings page laid over the studio's video area: a tab widget with the
// "Config" tab (the eight configuration controls) and the "Privacy" tab (the
// privacy notice as static text).
class BivaneArtSetupView : public QWidget
{
    Q_OBJECT

public:
    // values: the container of the performer's named values (the audio
    // process); the config controls bind to its values by name.
    BivaneArtSetupView(QWidget *parent, RzValueContainer *values);

    QTabWidget *tabWidget() const { return m_tabs; }
    // The notice of the "Privacy" tab, untranslated.
    static QString privacyNotice();

private:
    QTabWidget *m_tabs = nullptr;
};
