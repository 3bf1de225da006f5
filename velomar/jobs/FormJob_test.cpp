// The job dialogs offscreen: filling and writing back, skipping from outside,
// the directory menu, and the download-complete notice.
#include "desktop/testing/DesktopFixture.h"
#include "i18n/UnitLanguageManagement.h"
#include "jobs/FormJob.h"
#include "jobs/FormJobComplete.h"
#include "jobs/UnitJobFiles.h"
#include "jobs/UnitJobManagement.h"
#include "platform/Cp1252.h"
#include "storage/UnitLogFiles.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <gtest/gtest.h>

using desktop_testing::AnswerNextDialog;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

// Points the program folder at a temporary directory and writes a settings file with
// DownloadImmediately off and LastDir set to dir/last/. It then starts the modules and loads the
// current language. TearDown stops the modules after each test.
class JobDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop_testing::UseProgramFolder(dir);
        WriteFile(dir.File("velomar.ini"),
                  desktop_testing::InstalledSettings(
                      dir, "DownloadImmediately=0\r\nLastDir=" + dir.File("last/") + "\r\n"));
        StartModules();
        LangManager->LoadCurrent();
    }
    void TearDown() override { StopModules(); }
    TempDir dir;
};

} // namespace

// AnswerNextDialog runs the lambda on the next dialog shown. The lambda checks the loaded fields,
// edits them and accepts, and the test then checks what was written into the job and the settings.
TEST_F(JobDialogTest, FieldsAreFilledAndWrittenBackWhenAccepted) {
    auto job = JobManager->NewJob("http://127.0.0.1:9/f.zip", "a comment", "");
    job->WriteBool("UseCustomAuthentication", false);
    AnswerNextDialog([](QDialog* d) {
        auto* f = static_cast<TFrmJob*>(d);
        EXPECT_EQ(f->editURL->text(), "http://127.0.0.1:9/f.zip");
        EXPECT_EQ(f->editComment->text(), "a comment");
        EXPECT_TRUE(f->editUser->isReadOnly()); // custom credentials off
        // The click alone must make the user field writable again.
        f->chkUseCustomAuthentication->click();
        EXPECT_FALSE(f->editUser->isReadOnly());
        f->editSaveAs->setText("");
        f->editUser->setText("ana");
        f->editPassword->setText(QString::fromUtf8("p\xC3\xA1ss")); // á
        f->spinSockets->setValue(15);
        f->spinPriority->setValue(1);
        f->editDownloadDirectory->setText("/tmp/elsewhere/");
        f->cmdClose->click();
    });
    EXPECT_TRUE(EditJobDialog(*job, false));
    EXPECT_EQ(job->ReadInteger("Sockets"), 15);
    EXPECT_EQ(job->ReadInteger("Priority"), 1);
    EXPECT_TRUE(job->ReadBool("UseCustomAuthentication"));
    EXPECT_EQ(job->ReadString("Authentication.UserID"), "ana");
    EXPECT_EQ(job->ReadString("Authentication.UserPwd"), "p\xE1ss"); // Windows-1252 inside
    EXPECT_EQ(job->ReadString("SaveAs"), "");
    // The directory typed into the dialog becomes the remembered LastDir in Main.
    EXPECT_EQ(SettingsFile->ReadString("Main", "LastDir", ""), "/tmp/elsewhere/");
}

TEST_F(JobDialogTest, FromOutsideTheDialogShowsOnlyWhenShowAddURLIsOn) {
    bool shown = false;
    // ShowAddURL is not set in the fixture's file, so a call from outside skips the dialog. The
    // answerer never runs, and the job is still returned as accepted.
    AnswerNextDialog([](QDialog* d) { d->reject(); }, &shown, 300);
    auto job = NewJobDialog("http://127.0.0.1:9/quiet.zip", "", true, "");
    ASSERT_TRUE(job);
    EXPECT_FALSE(shown);

    SettingsFile->WriteBool("Main", "ShowAddURL", true);
    // The section the new job would take is Section.Count + 1, read before the call. For example,
    // a count of 1 gives the section name "2".
    const std::string sectionBefore =
        std::to_string(SettingsFile->ReadInteger("Main", "Section.Count", 0) + 1);
    AnswerNextDialog(
        [](QDialog* d) {
            EXPECT_EQ(static_cast<TFrmJob*>(d)->editURL->text(), "http://127.0.0.1:9/loud.zip");
            static_cast<TFrmJob*>(d)->cmdCancel->click();
        },
        &shown);
    EXPECT_FALSE(NewJobDialog("http://127.0.0.1:9/loud.zip", "", true, ""));
    EXPECT_TRUE(shown);
    // A cancelled dialog must leave that section out of the file.
    EXPECT_FALSE(SettingsFile->SectionExists(sectionBefore)); // cancelled: no section left
}

// LastDir copies Main/LastDir into the field, and DefaultDir gives the program folder followed by
// Download/.
TEST_F(JobDialogTest, DirectoryMenu) {
    TFrmJob f;
    f.editURL->setText("http://127.0.0.1:9/path/name.iso?x=1");
    f.mnuLastDirClick();
    EXPECT_EQ(f.editDownloadDirectory->text().toStdString(), dir.File("last/"));
    f.mnuDefaultDirClick();
    EXPECT_EQ(f.editDownloadDirectory->text().toStdString(), dir.File("Download/"));

    // Choosing a file through a folder that does not exist yet must create it first. The proposal
    // is the folder, a slash, then the URL's last segment with its query, because SaveAs is empty.
    const std::string missing = dir.File("new/deeper");
    f.editDownloadDirectory->setText(QString::fromStdString(missing));
    QString proposed;
    // Replacing ChooseFile means no real dialog opens. The returned path is split into its folder,
    // with a trailing slash, and its file name, which goes into SaveAs.
    TFrmJob::ChooseFile = [&](QWidget*, const QString& p) {
        proposed = p;
        return QString::fromStdString(dir.File("chosen/file.bin"));
    };
    f.mnuSelectDirClick();
    EXPECT_EQ(proposed.toStdString(), missing + "/name.iso?x=1");
    EXPECT_TRUE(std::filesystem::is_directory(missing));
    EXPECT_EQ(f.editDownloadDirectory->text().toStdString(), dir.File("chosen/"));
    EXPECT_EQ(f.editSaveAs->text(), "file.bin");

    // When SaveAs has text, the proposal uses it instead of the URL, under the folder chosen last.
    f.editSaveAs->setText("mine.iso");
    f.mnuSelectDirClick();
    EXPECT_EQ(proposed.toStdString(), dir.File("chosen/mine.iso"));
    // An empty result means cancelled, and the fields keep their values.
    TFrmJob::ChooseFile = [](QWidget*, const QString&) { return QString(); }; // cancelled
    f.editSaveAs->setText("mine.iso");
    f.mnuSelectDirClick();
    EXPECT_EQ(f.editSaveAs->text(), "mine.iso");
}

// With SaveAs empty, the name is the URL's last path segment with any query dropped, so
// "get?f=x/y" gives "get". A URL with no path gives index.html, and SaveAs wins when set. Once
// Download.TargetFileName is written, that value is returned as it stands.
TEST_F(JobDialogTest, NamesOfAnUnfinishedJobAreTheEnginesNames) {
    struct Case {
        const char* url;
        const char* saveAs;
        const char* name;
    } cases[] = {{"http://h/dir/a.zip", "", "a.zip"},
                 {"http://h/get?f=x/y", "", "get"},
                 {"http://h", "", "index.html"},
                 {"http://h/a.zip", "b.zip", "b.zip"}};
    for (const Case& c : cases) {
        auto job = JobManager->NewJob(c.url, "", "");
        job->WriteString("SaveAs", c.saveAs);
        EXPECT_EQ(JobTargetFileName(*job), dir.File("Download/") + c.name) << c.url;
        job->WriteString("Download.TargetFileName", "/done/file");
        EXPECT_EQ(JobTargetFileName(*job), "/done/file");
    }
}

// The setting is read on every call, so switching it between calls takes effect at once.
TEST_F(JobDialogTest, CompleteNoticeGathersURLsUntilClosed) {
    TFrmJobComplete notice;
    SettingsFile->WriteBool("Main", "ShowJobComplete", false);
    notice.AddCompletedURL("http://h/off.zip");
    EXPECT_FALSE(notice.isVisible());
    EXPECT_EQ(notice.ListURLs->count(), 0);

    SettingsFile->WriteBool("Main", "ShowJobComplete", true);
    notice.AddCompletedURL("http://h/1.zip");
    notice.AddCompletedURL("http://h/2.zip");
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.ListURLs->count(), 2);
    // Closing with the box unchecked empties the list and leaves the setting on.
    notice.cmdClose->click();
    EXPECT_FALSE(notice.isVisible());
    EXPECT_EQ(notice.ListURLs->count(), 0);
    EXPECT_TRUE(SettingsFile->ReadBool("Main", "ShowJobComplete", false));

    notice.AddCompletedURL("http://h/3.zip");
    notice.ChkNotShowAgain->setChecked(true);
    // close() also reaches done, so the checked box turns the setting off and the next URL stays
    // hidden.
    notice.close();
    EXPECT_FALSE(SettingsFile->ReadBool("Main", "ShowJobComplete", true));
    notice.AddCompletedURL("http://h/4.zip");
    EXPECT_FALSE(notice.isVisible());
}
