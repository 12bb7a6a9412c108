/*
 * Keeps the item texts and the menu actions in two parallel lists that grow together, so an
 * action's index also finds its text.
 */
#include "gui/MenuContainer.h"

#include <QAction>
#include <QMenu>

MenuContainer::MenuContainer() : m_menu(new QMenu)
{
}

MenuContainer::~MenuContainer()
{
    delete m_menu.data();
}

void MenuContainer::addItem(const QString &text)
{
    m_itemTexts.append(text);
    QAction *action = m_menu->addAction(text);
    m_actions.append(action);
}

int MenuContainer::indexOfAction(QAction *action) const
{
    const int index = m_actions.lastIndexOf(action);
    return index < 0 ? 0 : index;
}
