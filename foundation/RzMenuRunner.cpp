/*
 * Keeps one runner for the whole process; both run overloads end in the same dispatch, which falls
 * back to QMenu::exec at the given point while no runner is installed.
 */
#include "foundation/RzMenuRunner.h"

#include <QCursor>
#include <QMenu>

namespace {

// Empty while the default runs.
RzMenuRunner::Runner g_runner;

} // namespace

RzMenuRunner::Runner RzMenuRunner::setRunner(Runner runner)
{
    Runner previous = std::move(g_runner);
    g_runner = std::move(runner);
    return previous;
}

QAction *RzMenuRunner::run(QMenu *menu)
{
    return run(menu, QCursor::pos());
}

QAction *RzMenuRunner::run(QMenu *menu, const QPoint &globalPosition)
{
    if (menu == nullptr)
        return nullptr;
    return g_runner ? g_runner(menu) : menu->exec(globalPosition);
}
