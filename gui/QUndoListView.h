#pragma once

#include <QDialog>
#include <QPointer>

class QUndoStack;

// A dialog showing an undo history; closing it hands the stack to the
// dialog's own parent.
class QUndoListView : public QDialog
{
    Q_OBJECT
public:
    QUndoListView(QWidget *parent, QUndoStack *stack);

public slots:
    bool close();

private:
    QPointer<QUndoStack> m_stack;
};
