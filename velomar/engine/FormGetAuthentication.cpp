/*
 * Builds a fixed-size, always-on-top dialog that asks for the credentials of a Basic realm, and
 * offers AskCredentialsDialog, which fills the dialog, runs it modally and copies the edited
 * fields back only when it is accepted. The constructor places the realm label, the user and
 * password edits and two buttons at fixed coordinates. It connects Authorize to accept and Cancel
 * to reject, and applies the translated texts once. FormShow re-applies those texts only when it
 * is called without a sender.
 */
#include "engine/FormGetAuthentication.h"

#include "desktop/UnitScreenTexts.h"
#include "storage/UnitDownloadInfo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TFrmGetAuthentication::TFrmGetAuthentication(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmGetAuthentication");
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(396, 160); // the border cannot resize it
    lblBasicRealm = new QLabel(this);
    lblBasicRealm->setObjectName("lblBasicRealm");
    lblBasicRealm->setGeometry(24, 20, 348, 21);
    lblBasicRealm->setTextFormat(Qt::PlainText); // the server's text, never markup
    lblUser = new QLabel(this);
    lblUser->setGeometry(24, 55, 120, 21);
    editUser = new QLineEdit(this);
    editUser->setObjectName("editUser");
    editUser->setGeometry(150, 55, 222, 21);
    lblPassword = new QLabel(this);
    lblPassword->setGeometry(24, 81, 120, 21);
    editPassword = new QLineEdit(this);
    editPassword->setObjectName("editPassword");
    editPassword->setGeometry(150, 81, 222, 21);
    editPassword->setEchoMode(QLineEdit::Password);
    cmdAuthorize = new QPushButton(this);
    cmdAuthorize->setObjectName("cmdAuthorize");
    cmdAuthorize->setGeometry(233, 125, 75, 25);
    // As the default button, Authorize is what Enter presses while an edit has focus; the Return
    // test depends on this.
    cmdAuthorize->setDefault(true);
    cmdCancel = new QPushButton(this);
    cmdCancel->setObjectName("cmdCancel");
    cmdCancel->setGeometry(309, 125, 75, 25);
    setTabOrder(editUser, editPassword);
    setTabOrder(editPassword, cmdAuthorize);
    setTabOrder(cmdAuthorize, cmdCancel);
    // Only the buttons are connected here; Escape reaches QDialog::reject through QDialog's own
    // key handling.
    connect(cmdAuthorize, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    ApplyTexts(); // FormCreate
}

void TFrmGetAuthentication::FormShow(QObject* sender) {
    // A call with a sender, as for an ordinary show, keeps the texts from creation. A call with
    // nullptr reloads them in the current language, for example after a language switch.
    if (!sender) ApplyTexts();
}

void TFrmGetAuthentication::ApplyTexts() {
    setWindowTitle(LT("AuthentForm.Caption"));
    lblUser->setText(LT("AuthentForm.User"));
    lblPassword->setText(LT("AuthentForm.Password"));
    cmdAuthorize->setText(LT("AuthentForm.Authorize"));
    cmdCancel->setText(LT("AuthentForm.Cancel"));
}

bool AskCredentialsDialog(const std::string& realm, std::string& user, std::string& password,
                          QWidget* parent) {
    TFrmGetAuthentication dlg(parent);
    // The realm comes from the server, so its control characters are escaped before it is shown:
    // ESC, CR and LF appear as \x1b, \x0d and \x0a. The PlainText format set in the constructor
    // keeps any markup as literal text.
    dlg.lblBasicRealm->setText(ScreenText(EscapeControls(realm)));
    dlg.editUser->setText(ScreenText(user));
    dlg.editPassword->setText(ScreenText(password));
    // On Cancel, Escape or closing the window, user and password keep the caller's values.
    if (dlg.exec() != QDialog::Accepted) return false;
    // The fields are copied back exactly as typed, so a field the user emptied overwrites the
    // stored value with an empty string.
    user = InternalText(dlg.editUser->text());
    password = InternalText(dlg.editPassword->text());
    return true;
}
