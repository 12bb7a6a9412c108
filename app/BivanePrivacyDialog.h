#pragma once

#include <QDialog>

// The modal notice on which personal data the service keeps while it
// connects two parties, with a "Don't show again." box. The caller reads
// showDialog after exec(), whatever the dialog's result.
class BivanePrivacyDialog : public QDialog
{
    Q_OBJECT

public:
    BivanePrivacyDialog(QWidget *parent, bool show);

    // Whether the notice is to be shown again at the next start.
    bool showDialog;

    // The notice, untranslated.
    static QString notice();

public slots:
    void showDialogTicked(bool ticked);
};
