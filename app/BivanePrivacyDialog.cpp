/*
 * Builds a modal dialog of fixed size by hand: the notice on top, the check box below it, the OK
 * button at the bottom. Each toggle of the box updates showDialog at once through
 * showDialogTicked, so the choice holds even when the dialog is closed without OK.
 */
#include "app/BivanePrivacyDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>

QString BivanePrivacyDialog::notice()
{
    return QStringLiteral(
        "Please be aware that you are about to exchange information via the Internet. To establish the "
        "connection between two parties, Orbelline temporarily stores your IP address, name and key that you "
        "have chosen to  use with Duolane.\nAll other data is not personalized and is not stored or managed on "
        "a Orbelline server. Data exchange between two parties is performed on a peer-to-peer basis.");
}

// CustomizeWindowHint drops the default title bar hints, so just the close button is asked for.
BivanePrivacyDialog::BivanePrivacyDialog(QWidget *parent, bool show)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint)
    , showDialog(show)
{
    setFixedSize(400, 320);
    setModal(true);

    auto *area = new QWidget(this);
    area->setFixedSize(360, 200);
    auto *label = new QLabel(area);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral(
        "color: rgb(240, 240, 240); background-color: rgba(100, 120, 160, 235); border: 1px solid #808000;"));
    label->setFixedSize(360, 200);
    label->move(0, 0);
    label->setWordWrap(true);
    label->setMargin(8);
    // Qt's translation tools need the literal inside tr() to find it, so the wording of notice()
    // is repeated here and both must change together.
    label->setText(tr(
        "Please be aware that you are about to exchange information via the Internet. To establish the "
        "connection between two parties, Orbelline temporarily stores your IP address, name and key that you "
        "have chosen to  use with Duolane.\nAll other data is not personalized and is not stored or managed on "
        "a Orbelline server. Data exchange between two parties is performed on a peer-to-peer basis."));
    area->move(20, 20);

    auto *buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setGeometry(30, 270, 341, 32);
    buttons->setOrientation(Qt::Horizontal);
    buttons->setStandardButtons(QDialogButtonBox::Ok);

    auto *check = new QCheckBox(this);
    check->setObjectName(QStringLiteral("checkBox"));
    check->setGeometry(20, 230, 151, 20);
    // Looked up in the translation context "Dialog", not under the class name that tr() would use.
    check->setText(QCoreApplication::translate("Dialog", "Don't show again."));
    // The box starts unticked whatever show was; showDialog keeps the passed value until the first
    // toggle.
    check->setChecked(false);

    connect(check, &QCheckBox::toggled, this, &BivanePrivacyDialog::showDialogTicked);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void BivanePrivacyDialog::showDialogTicked(bool ticked)
{
    showDialog = !ticked;
}
