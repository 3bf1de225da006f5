/*
 * Builds a non-modal notice window that lists the URLs of finished downloads, with a "do not show
 * again" check box and a close button. AddCompletedURL adds a row and brings the window up, but
 * only while Main/ShowJobComplete reads true. done runs on every way of closing: it empties the
 * list and, if the box is checked, turns that setting off, so later calls add nothing. FormShow
 * with no sender reloads the texts from LT.
 */
#include "jobs/FormJobComplete.h"
#include "storage/UnitKeys.h"

#include "desktop/UnitScreenTexts.h"
#include "storage/UnitLogFiles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TFrmJobComplete::TFrmJobComplete(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmJobComplete");
    // Stays above other windows; the fixed-size hint matches the setFixedSize call below.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (parent) setWindowIcon(parent->windowIcon());
    // show() returns at once, so more URLs can be added while the window is open.
    setModal(false);
    ListURLs = new QListWidget(this);
    ListURLs->setObjectName("ListURLs");
    ChkNotShowAgain = new QCheckBox(this);
    ChkNotShowAgain->setObjectName("ChkNotShowAgain");
    cmdClose = new QPushButton(this);
    cmdClose->setObjectName("cmdClose");
    cmdClose->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ChkNotShowAgain);
    bottom->addStretch();
    bottom->addWidget(cmdClose);
    auto* all = new QVBoxLayout(this);
    all->addWidget(ListURLs);
    all->addLayout(bottom);
    setFixedSize(460, 230);
    // Close goes through reject, so it ends in done like Escape and close().
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject); // default and cancel
    ApplyTexts();
}

void TFrmJobComplete::FormShow(QObject* sender) {
    if (!sender) ApplyTexts();
}

void TFrmJobComplete::ApplyTexts() {
    setWindowTitle(LT("JobCompleteForm.Caption"));
    ChkNotShowAgain->setText(LT("JobCompleteForm.NotShowAgain"));
    cmdClose->setText(LT("JobCompleteForm.Close"));
}

void TFrmJobComplete::AddCompletedURL(const std::string& url) {
    // A missing settings file counts as off, and so does a missing key.
    if (!SettingsFile || !SettingsFile->ReadBool(Section::Main, SetKey::ShowJobComplete, false))
        return;
    // Each call adds one row, and repeated URLs are not filtered out.
    ListURLs->addItem(ScreenText(url));
    show();
    raise();
    activateWindow();
}

void TFrmJobComplete::done(int result) {
    // Clearing here means the next batch starts empty after any close.
    ListURLs->clear();
    if (ChkNotShowAgain->isChecked() && SettingsFile)
        SettingsFile->WriteBool(Section::Main, SetKey::ShowJobComplete, false);
    QDialog::done(result);
}
