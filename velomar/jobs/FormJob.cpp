/*
 * Builds the two-tab job editor, copies a job's stored fields into its widgets (LoadFrom) and back
 * (StoreTo). Text passes through ScreenText and InternalText, and the URL is encoded when stored.
 * EditJobDialog loads the job, shows the dialog unless the call comes from outside with ShowAddURL
 * off, and stores the fields when accepted. NewJobDialog wraps this around a job that JobManager
 * creates. The directory menu fills the directory field from the settings file's last or default
 * directory, or from a save dialog reached through the ChooseFile hook. ApplyTexts must run before
 * the dialog is shown; EditJobDialog calls it only when it shows the dialog.
 */
#include "jobs/FormJob.h"
#include "storage/UnitKeys.h"

#include "desktop/UnitScreenTexts.h"
#include "engine/UnitHTTPText.h"
#include "engine/UnitTargetFile.h"
#include "jobs/UnitJobManagement.h"
#include "storage/UnitLogFiles.h"

#include <QCheckBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

// A static hook shared by every TFrmJob, so reassigning it changes how all of them pick a file. By
// default it opens a save dialog. An empty result means no choice, and mnuSelectDirClick then
// changes nothing.
std::function<QString(QWidget*, const QString&)> TFrmJob::ChooseFile = [](QWidget* parent,
                                                                          const QString& proposed) {
    return QFileDialog::getSaveFileName(parent, QString(), proposed);
};

namespace {

QLabel* Label(QWidget* parent) {
    return new QLabel(parent);
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

QSpinBox* Spin(QWidget* parent, const char* name) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    // Sockets and priority share the range 1 to kMaxEngines. QSpinBox::setValue clamps, so a
    // stored value outside it is loaded and later stored as the nearest bound.
    s->setRange(1, kMaxEngines);
    return s;
}

} // namespace

TFrmJob::TFrmJob(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmJob");
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    resize(470, 330);

    Pages = new QTabWidget(this);
    // The tab pages are created without a parent; addTab reparents them to Pages.
    TabJob = new QWidget;
    TabJob->setObjectName("TabJob");
    TabConnection = new QWidget;
    TabConnection->setObjectName("TabConnection");
    Pages->addTab(TabJob, QString());
    Pages->addTab(TabConnection, QString());

    grpFile = new QGroupBox(TabJob);
    auto* file = new QFormLayout(grpFile);
    lblURL = Label(grpFile);
    editURL = Edit(grpFile, "editURL");
    file->addRow(lblURL, editURL);
    lblDownloadDirectory = Label(grpFile);
    editDownloadDirectory = Edit(grpFile, "editDownloadDirectory");
    cmdPromptDownloadDirectory = new QPushButton("...", grpFile);
    cmdPromptDownloadDirectory->setObjectName("cmdPromptDownloadDirectory");
    // The narrow button opens the directory menu rather than a dialog.
    cmdPromptDownloadDirectory->setFixedWidth(28);
    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(editDownloadDirectory);
    dirRow->addWidget(cmdPromptDownloadDirectory);
    file->addRow(lblDownloadDirectory, dirRow);
    lblSaveAs = Label(grpFile);
    editSaveAs = Edit(grpFile, "editSaveAs");
    file->addRow(lblSaveAs, editSaveAs);
    lblComment = Label(grpFile);
    editComment = Edit(grpFile, "editComment");
    file->addRow(lblComment, editComment);

    grpMisc = new QGroupBox(TabJob);
    auto* misc = new QHBoxLayout(grpMisc);
    lblSockets = Label(grpMisc);
    spinSockets = Spin(grpMisc, "spinSockets");
    lblPriority = Label(grpMisc);
    spinPriority = Spin(grpMisc, "spinPriority");
    misc->addWidget(lblSockets);
    misc->addWidget(spinSockets);
    misc->addSpacing(24);
    misc->addWidget(lblPriority);
    misc->addWidget(spinPriority);
    misc->addStretch();

    auto* jobPage = new QVBoxLayout(TabJob);
    jobPage->addWidget(grpFile);
    jobPage->addWidget(grpMisc);
    jobPage->addStretch();

    grpAuthentication = new QGroupBox(TabConnection);
    auto* auth = new QFormLayout(grpAuthentication);
    chkUseCustomAuthentication = new QCheckBox(grpAuthentication);
    chkUseCustomAuthentication->setObjectName("chkUseCustomAuthentication");
    auth->addRow(chkUseCustomAuthentication);
    lblUser = Label(grpAuthentication);
    editUser = Edit(grpAuthentication, "editUser");
    auth->addRow(lblUser, editUser);
    lblPassword = Label(grpAuthentication);
    editPassword = Edit(grpAuthentication, "editPassword");
    // The password is masked on screen but is loaded and stored as plain text through the job.
    editPassword->setEchoMode(QLineEdit::Password);
    auth->addRow(lblPassword, editPassword);
    auto* connPage = new QVBoxLayout(TabConnection);
    connPage->addWidget(grpAuthentication);
    connPage->addStretch();

    cmdClose = new QPushButton(this);
    cmdClose->setObjectName("cmdClose");
    cmdClose->setDefault(true);
    cmdCancel = new QPushButton(this);
    cmdCancel->setObjectName("cmdCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdClose);
    buttons->addWidget(cmdCancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(Pages);
    all->addLayout(buttons);

    MenuDownloadDirectory = new QMenu(this);
    mnuLastDir = MenuDownloadDirectory->addAction(QString());
    mnuDefaultDir = MenuDownloadDirectory->addAction(QString());
    mnuSelectDir = MenuDownloadDirectory->addAction(QString());
    connect(mnuLastDir, &QAction::triggered, this, &TFrmJob::mnuLastDirClick);
    connect(mnuDefaultDir, &QAction::triggered, this, &TFrmJob::mnuDefaultDirClick);
    connect(mnuSelectDir, &QAction::triggered, this, &TFrmJob::mnuSelectDirClick);
    // The menu pops up at the mouse pointer, not under the button.
    connect(cmdPromptDownloadDirectory, &QPushButton::clicked, this,
            [this] { MenuDownloadDirectory->popup(QCursor::pos()); });
    // This reacts to `clicked`, which only a user click emits. setChecked in LoadFrom does not
    // emit it, so LoadFrom updates the fields itself.
    connect(chkUseCustomAuthentication, &QCheckBox::clicked, this,
            &TFrmJob::UpdateAuthenticationFields);
    // OK goes through cmdCloseClick, which saves the last directory before accepting. Cancel
    // rejects directly and saves nothing.
    connect(cmdClose, &QPushButton::clicked, this, &TFrmJob::cmdCloseClick);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    editURL->setFocus();
}

void TFrmJob::FormShow(QObject* sender) {
    // As in the delete dialog, only a null sender reapplies the texts.
    if (!sender) ApplyTexts();
}

void TFrmJob::ApplyTexts() {
    setWindowTitle(LT("JobForm.Caption"));
    Pages->setTabText(0, LT("JobForm.TabJobCaption"));
    Pages->setTabText(1, LT("JobForm.Connection.Caption"));
    grpFile->setTitle(LT("JobForm.File"));
    grpMisc->setTitle(LT("JobForm.Misc"));
    grpAuthentication->setTitle(LT("JobForm.Connection.Authentication"));
    lblURL->setText(LT("JobForm.URL"));
    lblDownloadDirectory->setText(LT("JobForm.DownloadDirectory"));
    lblSaveAs->setText(LT("JobForm.Rename"));
    lblComment->setText(LT("JobForm.Comment"));
    lblSockets->setText(LT("JobForm.Engines"));
    lblPriority->setText(LT("JobForm.Priority"));
    chkUseCustomAuthentication->setText(LT("JobForm.Connection.UseCustomAuthentication"));
    lblUser->setText(LT("JobForm.Connection.User"));
    lblPassword->setText(LT("JobForm.Connection.Password"));
    cmdClose->setText(LT("JobForm.Close"));
    cmdCancel->setText(LT("JobForm.Cancel"));
    mnuLastDir->setText(LT("JobForm.LastDir"));
    mnuDefaultDir->setText(LT("JobForm.DefaultDir"));
    mnuSelectDir->setText(LT("JobForm.SelectDir"));
}

void TFrmJob::LoadFrom(TJobItem& job) {
    editURL->setText(ScreenText(job.ReadString(JobKey::URL)));
    editDownloadDirectory->setText(ScreenText(job.ReadString(JobKey::DownloadDirectory)));
    editSaveAs->setText(ScreenText(job.ReadString(JobKey::SaveAs)));
    editComment->setText(ScreenText(job.ReadString(JobKey::Comment)));
    // ReadInteger's result is narrowed to int before the spinner clamps it to its range.
    spinSockets->setValue(static_cast<int>(job.ReadInteger(JobKey::Sockets)));
    spinPriority->setValue(static_cast<int>(job.ReadInteger(JobKey::Priority)));
    chkUseCustomAuthentication->setChecked(job.ReadBool(JobKey::UseCustomAuthentication));
    editUser->setText(ScreenText(job.ReadString(JobKey::AuthenticationUserID)));
    editPassword->setText(ScreenText(job.ReadString(JobKey::AuthenticationUserPwd)));
    // Needed because setChecked above does not fire the clicked connection.
    UpdateAuthenticationFields();
}

void TFrmJob::StoreTo(TJobItem& job) {
    // The URL goes to EncodeURL from the edit's UTF-8 bytes; every other string goes through
    // InternalText. User and password are written even when authentication is unchecked.
    job.WriteString(JobKey::URL, http::EncodeURL(editURL->text().toStdString()));
    job.WriteString(JobKey::DownloadDirectory, InternalText(editDownloadDirectory->text()));
    job.WriteString(JobKey::SaveAs, InternalText(editSaveAs->text()));
    job.WriteString(JobKey::Comment, InternalText(editComment->text()));
    job.WriteInteger(JobKey::Sockets, spinSockets->value());
    job.WriteInteger(JobKey::Priority, spinPriority->value());
    job.WriteBool(JobKey::UseCustomAuthentication, chkUseCustomAuthentication->isChecked());
    job.WriteString(JobKey::AuthenticationUserID, InternalText(editUser->text()));
    job.WriteString(JobKey::AuthenticationUserPwd, InternalText(editPassword->text()));
}

void TFrmJob::UpdateAuthenticationFields() {
    const bool on = chkUseCustomAuthentication->isChecked();
    // The fields are made read-only rather than disabled, so their text can still be selected. The
    // base colour is swapped to the button colour so they look inactive.
    for (QLineEdit* e : {editUser, editPassword}) {
        e->setReadOnly(!on);
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base, palette().color(on ? QPalette::Base : QPalette::Button));
        e->setPalette(pal);
    }
}

void TFrmJob::cmdCloseClick() {
    // The directory is saved exactly as typed, even when empty, and only if a settings file
    // exists.
    if (SettingsFile)
        SettingsFile->WriteString(Section::Main, SetKey::LastDir,
                                  InternalText(editDownloadDirectory->text()));
    accept();
}

void TFrmJob::mnuLastDirClick() {
    if (SettingsFile)
        editDownloadDirectory->setText(
            ScreenText(SettingsFile->ReadString(Section::Main, SetKey::LastDir, "")));
}

void TFrmJob::mnuDefaultDirClick() {
    if (SettingsFile)
        editDownloadDirectory->setText(
            ScreenText(SettingsFile->ReadString(Section::Main, SetKey::DownloadDirectory, "")));
}

// For example, dir "d", an empty saveAs and url "h/p/f.zip" give "d/f.zip". A URL with no '/' is
// used whole, because lastIndexOf returns -1 and mid(0) is the full string. A URL ending in '/'
// gives just "d/".
QString TFrmJob::ProposedFileName(const QString& dir, const QString& saveAs, const QString& url) {
    QString name = dir;
    if (!name.endsWith('/')) name += '/';
    return name + (saveAs.isEmpty() ? url.mid(url.lastIndexOf('/') + 1) : saveAs);
}

void TFrmJob::mnuSelectDirClick() {
    const QString proposed =
        ProposedFileName(editDownloadDirectory->text(), editSaveAs->text(), editURL->text());
    // The directory is created first, so the save dialog can open inside it.
    ForceDirectories(InternalText(editDownloadDirectory->text())); // failure ignored
    // The save dialog is a child of this one, so it stays above it although
    // this dialog stays on top.
    const QString chosen = ChooseFile(this, proposed);
    if (chosen.isEmpty()) return;
    const QFileInfo info(chosen);
    // absolutePath has no trailing '/', so one is appended. The directory field therefore always
    // ends in '/'.
    QString folder = info.absolutePath();
    if (!folder.endsWith('/')) folder += '/';
    editDownloadDirectory->setText(folder);
    editSaveAs->setText(info.fileName());
}

bool EditJobDialog(TJobItem& job, bool fromOutside, QWidget* parent) {
    TFrmJob dlg(parent);
    dlg.LoadFrom(job);
    bool accepted = true;
    // A call from outside with ShowAddURL off, or with no settings file, skips the dialog.
    // accepted stays true, and the loaded values are stored back unchanged. That includes clamped
    // spinner values and a URL encoded again.
    if (!fromOutside ||
        (SettingsFile && SettingsFile->ReadBool(Section::Main, SetKey::ShowAddURL, false))) {
        dlg.ApplyTexts();
        accepted = dlg.exec() == QDialog::Accepted;
    }
    if (accepted) dlg.StoreTo(job);
    return accepted;
}

std::unique_ptr<TJobItem> NewJobDialog(const std::string& url, const std::string& comment,
                                       bool fromOutside, const std::string& referer,
                                       QWidget* parent) {
    // The job is dereferenced without a null check, so NewJob must return one.
    std::unique_ptr<TJobItem> job = JobManager->NewJob(url, comment, referer);
    if (!EditJobDialog(*job, fromOutside, parent)) return nullptr; // frees it, section gone
    return job;
}
