/*
 * Wraps each chosen path in a QFileInfo and calls the matching client method directly; the client
 * must not be null and must outlive this helper.
 */
#include "foundation/RzQFileDialogHelper.h"

#include "foundation/RzFileDialogClient.h"

#include <QFileInfo>

RzQFileDialogHelper::RzQFileDialogHelper(RzFileDialogClient *client) : QWidget(nullptr), m_client(client) {}

void RzQFileDialogHelper::fileSelected(const QString &path)
{
    m_client->openFileChosen(QFileInfo(path));
}

void RzQFileDialogHelper::fileDirSelected(const QString &path)
{
    m_client->directoryChosen(QFileInfo(path));
}

void RzQFileDialogHelper::fileDirSaveSelected(const QString &path)
{
    m_client->saveFileChosen(QFileInfo(path));
}
