#pragma once

#include <functional>

class QAction;
class QMenu;
class QPoint;

// Shows pick menus modally and answers the chosen action (null when none).
// Every pop-up menu of the program goes through this one runner. The default
// opens the menu at a point on the screen (the mouse cursor unless given) in
// a nested event loop; tests install a runner that chooses or dismisses any
// menu without one. Main thread.
class RzMenuRunner
{
public:
    using Runner = std::function<QAction *(QMenu *menu)>;

    // An empty runner restores the default. Answers the runner installed
    // before (empty for the default).
    static Runner setRunner(Runner runner);
    // Shows the menu through the installed runner; null for a null menu.
    static QAction *run(QMenu *menu);
    static QAction *run(QMenu *menu, const QPoint &globalPosition);
};
