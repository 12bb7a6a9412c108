#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

// A small dialog that lets the user pick one string of a list: "Select" and
// "Cancel", or "Close" alone. The chosen row is -1 when none was taken.
class QStringListSelector : public QDialog
{
    Q_OBJECT
public:
    QStringListSelector(const QStringList &items, const QString &title, bool closeOnly, int currentRow);

    QListWidget *list() const { return m_list; }
    QPushButton *selectButton() const { return m_select; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    bool close();
    void cancelled();
    int getSelection();

private:
    QListWidget *m_list;
    QPushButton *m_select = nullptr;
    QPushButton *m_cancel = nullptr;
    int m_selection = -1;
};
