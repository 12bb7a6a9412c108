#pragma once

#include <QWidget>

class RzFileDialogClient;

// Hidden receiver of the sheet-style file dialogs' selections; passes each on
// to its client.
class RzQFileDialogHelper : public QWidget
{
    Q_OBJECT
public:
    explicit RzQFileDialogHelper(RzFileDialogClient *client);

public slots:
    void fileSelected(const QString &path);
    void fileDirSelected(const QString &path);
    void fileDirSaveSelected(const QString &path);

private:
    RzFileDialogClient *m_client;
};
