#pragma once

#include "gui/MenuContainer.h"
#include "gui/QGuiOnOffButton.h"

class QAction;

// A two-frame button that pops up a menu; the chosen item's index becomes
// the value (-1 while the menu is open).
class QButtonOptionMenu : public QGuiOnOffButton, public MenuContainer
{
    Q_OBJECT
public:
    QButtonOptionMenu(QWidget *parent, const QString &fileName, bool momentary);

    bool isMenuOpen() const { return m_menuOpen; }

public slots:
    void clicked();
    void mousePressEvent(QMouseEvent *event) override;
    void menuTriggered(QAction *action);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_menuOpen = false;
};
