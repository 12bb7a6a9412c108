/*
 * Lists a stack's commands in a Qt undo view over a Close button and makes that stack the active
 * one. The stack is held by a guarded pointer, so it may be destroyed before the dialog closes.
 */
#include "gui/QUndoListView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QUndoStack>
#include <QUndoView>
#include <QVBoxLayout>

QUndoListView::QUndoListView(QWidget *parent, QUndoStack *stack) : QDialog(parent), m_stack(stack)
{
    auto *button = new QPushButton(tr("Close"), this);
    connect(button, &QPushButton::clicked, this, &QUndoListView::close);
    auto *view = new QUndoView(stack, this);
    auto *layout = new QVBoxLayout(this);
    auto *viewRow = new QHBoxLayout;
    viewRow->addWidget(view);
    layout->addLayout(viewRow);
    layout->addStretch();
    layout->addSpacing(12);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(button);
    layout->addLayout(buttonRow);
    setWindowTitle(tr("Undo/redo history"));
    if (stack)
        stack->setActive(true);
}

bool QUndoListView::close()
{
    // Destroying the dialog afterwards cannot destroy the stack; with a null parent the stack is
    // left without an owner.
    if (m_stack)
        m_stack->setParent(parent());
    return QDialog::close();
}
