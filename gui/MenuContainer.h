#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>

class QAction;
#include <QMenu>

// The item list and pop-up menu shared by the option-menu controls. The
// owning control connects the menu's triggered(QAction*) and finds the chosen
// item by its position in actions().
class MenuContainer
{
public:
    MenuContainer();
    // The menu has no parent widget, so the container deletes it.
    ~MenuContainer();

    MenuContainer(const MenuContainer &) = delete;
    MenuContainer &operator=(const MenuContainer &) = delete;

    void addItem(const QString &text);
    QStringList items() const { return m_itemTexts; }
    QMenu *menu() const { return m_menu; }
    QList<QAction *> menuActions() const { return m_actions; }
    // The last position of action in the action list; 0 when it is not there.
    int indexOfAction(QAction *action) const;

private:
    QPointer<QMenu> m_menu;
    QStringList m_itemTexts;
    QList<QAction *> m_actions;
};
