/*
 * Puts a list above one or two buttons and remembers the accepted row. The Select or Close button
 * goes through this class's close(), which records the current row, while Cancel records -1;
 * getSelection() is read after the dialog ends.
 */
#include "gui/QStringListSelector.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

QStringListSelector::QStringListSelector(const QStringList &items, const QString &title, bool closeOnly,
                                         int currentRow)
    : QDialog(nullptr), m_list(new QListWidget(this))
{
    if (closeOnly) {
        m_select = new QPushButton(tr("Close"), this);
    } else {
        m_select = new QPushButton(tr("Select"), this);
        m_cancel = new QPushButton(tr("Cancel"), this);
        connect(m_cancel, &QPushButton::clicked, this, &QStringListSelector::cancelled);
    }
    connect(m_select, &QPushButton::clicked, this, &QStringListSelector::close);

    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->addItems(items);
    // A row of -1 leaves the list without a current item.
    m_list->setCurrentRow(currentRow);

    auto *layout = new QVBoxLayout(this);
    auto *listRow = new QHBoxLayout;
    listRow->addWidget(m_list);
    layout->addLayout(listRow);
    layout->addStretch();
    layout->addSpacing(12);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    if (m_cancel)
        buttonRow->addWidget(m_cancel);
    buttonRow->addWidget(m_select);
    layout->addLayout(buttonRow);

    setWindowTitle(title.isEmpty() ? tr("Please select:") : title);
}

// Hides QWidget::close, which is not virtual, so a call through a base pointer ends the dialog
// without recording a row.
bool QStringListSelector::close()
{
    if (m_list->currentItem())
        m_selection = m_list->currentRow();
    return QDialog::close();
}

void QStringListSelector::cancelled()
{
    m_selection = -1;
    // Calling this class's close() here would overwrite the -1 with the current row.
    QDialog::close();
}

int QStringListSelector::getSelection()
{
    return m_selection;
}
