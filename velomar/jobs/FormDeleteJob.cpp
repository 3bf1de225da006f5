/*
 * Builds the fixed-size confirmation dialog used before jobs are deleted and runs it.
 * DeleteJobsDialog shows it modally. Only on acceptance does it pass the two checkbox states to
 * JobManager->DeleteJobs. ApplyTexts sets the wording through LT; the constructor calls it, and
 * FormShow calls it again when given a null sender.
 */
#include "jobs/FormDeleteJob.h"

#include "desktop/UnitScreenTexts.h"
#include "jobs/UnitJobFiles.h"
#include "jobs/UnitJobManagement.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFrmDeleteJob::TFrmDeleteJob(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmDeleteJob");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    if (parent) setWindowIcon(parent->windowIcon());
    LblConfirmation = new QLabel(this);
    LblConfirmation->setWordWrap(true);
    ChkDeleteFile = new QCheckBox(this);
    ChkDeleteFile->setObjectName("ChkDeleteFile");
    ChkDeletePartiallyFile = new QCheckBox(this);
    ChkDeletePartiallyFile->setObjectName("ChkDeletePartiallyFile");
    // By default only partial files are deleted, and completed downloads are kept.
    ChkDeletePartiallyFile->setChecked(true);
    cmdOK = new QPushButton(this);
    cmdOK->setObjectName("cmdOK");
    // As the default button, OK is triggered by Enter.
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(this);
    cmdCancel->setObjectName("cmdCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(LblConfirmation);
    all->addSpacing(6);
    all->addWidget(ChkDeleteFile);
    all->addWidget(ChkDeletePartiallyFile);
    all->addSpacing(6);
    all->addLayout(buttons);
    all->setSizeConstraint(QLayout::SetFixedSize); // cannot be resized
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    ApplyTexts();
}

void TFrmDeleteJob::FormShow(QObject* sender) {
    // Only a null sender reapplies the texts; any other sender leaves them as they are.
    if (!sender) ApplyTexts();
}

void TFrmDeleteJob::ApplyTexts() {
    setWindowTitle(LT("DeleteJobForm.Caption"));
    LblConfirmation->setText(LT("DeleteJobForm.Confirmation"));
    ChkDeleteFile->setText(LT("DeleteJobForm.DeleteFile"));
    ChkDeletePartiallyFile->setText(LT("DeleteJobForm.DeletePartialFile"));
    cmdOK->setText(LT("DeleteJobForm.OK"));
    cmdCancel->setText(LT("DeleteJobForm.Cancel"));
}

bool DeleteJobsDialog(const std::vector<TJobItem*>& jobs, QWidget* parent) {
    // An empty list returns false without showing the dialog, the same result as a cancel.
    if (jobs.empty()) return false;
    TFrmDeleteJob dlg(parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    // The checkboxes are read after exec returns; the dialog object lives on the stack until this
    // function returns.
    JobManager->DeleteJobs(jobs, dlg.ChkDeleteFile->isChecked(),
                           dlg.ChkDeletePartiallyFile->isChecked());
    return true;
}
