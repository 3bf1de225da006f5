// The main window over a program folder of its own: list refreshes, menus,
// commands, the timer's steps and the hand-overs it takes.
#include "desktop/FormMain.h"
#include "desktop/FormTerms.h"
#include "desktop/UnitDesktopHooks.h"
#include "desktop/UnitRoutines.h"
#include "desktop/testing/DesktopFixture.h"
#include "i18n/UnitLanguageManagement.h"
#include "jobs/FormDeleteJob.h"
#include "jobs/UnitJobManagement.h"
#include "platform/Cp1252.h"
#include "platform/DateTimeText.h"
#include "platform/Registry.h"
#include "platform/testing/EventLoop.h"
#include "storage/UnitLogFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

using desktop_testing::AnswerNextDialog;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

// Stands in for the desktop hooks. Each call is stored in order as one string, and Notify puts its
// event after "Notify ", so a test can ask for one exact call such as "Notify AUTO_UPDATE" without
// matching other events.
class RecordingHooks : public TDesktopHooks {
public:
    std::vector<std::string> calls;
    void ShowAndCheck() override { calls.push_back("ShowAndCheck"); }
    void StartCheck() override { calls.push_back("StartCheck"); }
    void Notify(const std::string& event) override { calls.push_back("Notify " + event); }
    void AllJobsDone() override { calls.push_back("AllJobsDone"); }
    // Counts exact matches only: Count("Notify") gives 0, because every notify entry carries its
    // event after the space.
    int Count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

// Each test gets a fresh temporary program folder. Open writes the settings, installs the
// recorder, starts the modules and creates the window. TearDown undoes this in reverse: the window
// goes before the modules stop, and the hooks are reset last so that no later code calls into this
// fixture's recorder after it is destroyed.
class MainWindowTest : public ::testing::Test {
protected:
    // The text given is written into the installed settings, so a test that passes its own text
    // replaces this default line.
    void Open(const std::string& extra = "DownloadImmediately=0\r\n") {
        desktop_testing::UseProgramFolder(dir);
        WriteFile(dir.File("velomar.ini"), desktop_testing::InstalledSettings(dir, extra));
        SetDesktopHooks(&hooks);
        StartModules();
        frm = new TFrmMain;
        // FormCreate reports false when the start is refused, as StartUpTest shows with refused
        // terms.
        ASSERT_TRUE(frm->FormCreate());
    }
    void TearDown() override {
        delete frm;
        StopModules();
        SetDesktopHooks(nullptr);
    }
    // Passes true as the third argument, which the duplicate test shows adds without the job
    // dialog. The lookup is by exact URL, so for a URL already listed it returns the existing job;
    // it returns nullptr when no job has that URL.
    TJobItem* Add(const std::string& url) {
        frm->AddURL(url, "", true, "");
        for (std::size_t i = 0; i < JobManager->Count(); ++i)
            if (JobManager->Job(i)->ReadString("URL") == url) return JobManager->Job(i);
        return nullptr;
    }
    // Rows are re-sorted, for example by priority, so tests look a job's row up again instead of
    // keeping an index. Returns -1 when no row shows the job.
    int RowOf(TJobItem* job) const {
        for (int r = 0; r < frm->JobList->rowCount(); ++r)
            if (frm->RowJob(r) == job) return r;
        return -1;
    }
    // Clears first so the selection is exactly the rows given. Each row is selected whole through
    // its column-0 index. A selection change also moves the log pane (LogJob), as the log test
    // relies on.
    void SelectRows(std::initializer_list<int> rows) {
        frm->JobList->clearSelection();
        for (int r : rows)
            frm->JobList->selectionModel()->select(frm->JobList->model()->index(r, 0),
                                                   QItemSelectionModel::Select |
                                                       QItemSelectionModel::Rows);
    }
    // Reads the whole log file each time, so checks search it with find and do not depend on how
    // many lines came before.
    std::string Log() const { return ReadFile(dir.File("velomarLog.txt")); }

    TempDir dir;
    RecordingHooks hooks;
    TFrmMain* frm = nullptr;
};

} // namespace

// Checks the fixed window size, the side bar's width and colour, and ten job columns with their
// design widths and English captions.
TEST_F(MainWindowTest, LayoutColumnsAndTexts) {
    Open();
    EXPECT_EQ(frm->size(), QSize(628, 445));
    EXPECT_EQ(frm->imgSideBar->width(), 36);
    EXPECT_EQ(frm->imgSideBar->palette().color(QPalette::Window), QColor(204, 0, 51));
    ASSERT_EQ(frm->JobList->columnCount(), 10);
    const int widths[10] = {100, 50, 75, 50, 65, 70, 70, 70, 150, 200};
    // The catalogue's own English texts: a caption whose key went missing
    // shows something else.
    const char* captions[10] = {"File",    "Priority", "Size",        "Ratio", "BPS",
                                "Elapsed", "Left",     "Connections", "URL",   "Comment"};
    // Expected width is the larger of design width and header size hint. For example, column 0 is
    // designed at 100, so a caption "File" needing less keeps 100, and a caption needing 120 would
    // give 120.
    for (int c = 0; c < 10; ++c) {
        // Wider only where the caption would be cut.
        const int fit = frm->JobList->horizontalHeader()->sectionSizeHint(c);
        EXPECT_EQ(frm->JobList->columnWidth(c), std::max(widths[c], fit)) << c;
        EXPECT_EQ(frm->JobList->horizontalHeaderItem(c)->text().toStdString(), captions[c]) << c;
    }
    // Asking for 10 pixels leaves 100: a column cannot be made narrower than its design width.
    frm->JobList->setColumnWidth(0, 10); // below its minimum
    EXPECT_EQ(frm->JobList->columnWidth(0), 100);
    EXPECT_EQ(frm->mnuJobListLaunch->text().toStdString(), "Open downloaded file...");
    // rfind with start position 0 is a starts-with test: the title must begin with the program
    // name, version and " - ", with anything after.
    EXPECT_EQ(frm->windowTitle().toStdString().rfind("Velomar BETA 1.0.28 - ", 0), 0u)
        << frm->windowTitle().toStdString();

    // Another language applied while running: every caption follows.
    LangManager->SetCurrentIndex(-1);
    LangManager->LoadCurrent();
    frm->FormShow(nullptr);
    EXPECT_EQ(frm->LogPanel->tabText(0).toStdString(), "Log");
    EXPECT_EQ(frm->mnuDeleteJob->text(), QString::fromUtf8("Apagar..."));
    for (int c = 0; c < 10; ++c)
        EXPECT_GE(frm->JobList->columnWidth(c),
                  frm->JobList->horizontalHeader()->sectionSizeHint(c))
            << c;
}

// Changes are only marked; the list is refreshed once per timer tick. The last ratio written has i
// = 199, and integer division 199 / 2 = 99 gives "99%".
TEST_F(MainWindowTest, TwoHundredChangesInOneTickGiveOneRefreshOfTheChangedCells) {
    Open();
    TJobItem* job = Add("http://127.0.0.1:9/big.iso");
    ASSERT_TRUE(job);
    const int before = frm->RefreshCount;
    for (int i = 0; i < 200; ++i) {
        job->WriteString("Download.Ratio", std::to_string(i / 2) + "%");
        frm->JobManagerChanged(job, ncChanged);
    }
    EXPECT_EQ(frm->RefreshCount, before); // nothing until the tick
    // Connected after the 200 changes, so only writes made by the tick are recorded.
    std::set<int> written;
    QObject::connect(frm->JobList->model(), &QAbstractItemModel::dataChanged,
                     [&written](const QModelIndex& from, const QModelIndex& to) {
                         for (int c = from.column(); c <= to.column(); ++c)
                             written.insert(c);
                     });
    frm->DoTimerTasks();
    // Ratio is column 3. File name and URL keep their text, so their cells are not written again.
    EXPECT_EQ(written, std::set<int>{3}); // only the cell whose text changed
    EXPECT_EQ(frm->RefreshCount, before + 1);
    EXPECT_EQ(frm->JobList->item(RowOf(job), 3)->text(), "99%");
    EXPECT_EQ(frm->JobList->item(RowOf(job), 0)->text(), "big.iso");
    EXPECT_EQ(frm->JobList->item(RowOf(job), 8)->text(), "http://127.0.0.1:9/big.iso");
    // A second tick with nothing changed does not raise RefreshCount, and the timer keeps running.
    frm->DoTimerTasks();
    EXPECT_EQ(frm->RefreshCount, before + 1); // no change, no refresh
    EXPECT_TRUE(frm->Timer->isActive());
}

// On an empty list Select All and Edit are off while Add stays on. For a completed job the
// Download menu keeps Stop on while the popup turns both Start and Stop off.
TEST_F(MainWindowTest, MenusOfACompletedJob) {
    Open();
    frm->ConfigureEditMenu();
    EXPECT_FALSE(frm->mnuSelectAll->isEnabled());
    EXPECT_FALSE(frm->mnuEditJob->isEnabled());
    EXPECT_TRUE(frm->mnuAddJob->isEnabled());

    TJobItem* job = Add("http://127.0.0.1:9/done.zip");
    job->WriteBool("Completed", true);
    SelectRows({RowOf(job)});
    frm->ConfigureDownloadMenu();
    EXPECT_FALSE(frm->mnuStartJob->isEnabled());
    EXPECT_TRUE(frm->mnuStopJob->isEnabled());
    EXPECT_TRUE(frm->mnuStartAllJobs->isEnabled());
    frm->PrepareJobListPopup();
    EXPECT_FALSE(frm->mnuJobListStart->isEnabled());
    EXPECT_FALSE(frm->mnuJobListStop->isEnabled());
    EXPECT_TRUE(frm->mnuJobListLaunch->isEnabled());
    EXPECT_TRUE(frm->mnuJobListDownloadAgain->isEnabled());
    EXPECT_TRUE(frm->mnuJobListSetPriority->isEnabled());
    frm->ConfigureEditMenu();
    EXPECT_TRUE(frm->mnuEditJob->isEnabled());
    EXPECT_TRUE(frm->mnuDeleteJob->isEnabled());

    // Start skips a completed job; Download Again wants it from the start.
    frm->StartJob();
    EXPECT_FALSE(job->ReadBool("Selected"));
    SettingsFile->WriteInteger("Main", "MaxDownloadingJobs", 0); // keep it waiting
    frm->mnuJobListDownloadAgainClick();
    EXPECT_EQ(job->State, jsWaiting);
    EXPECT_EQ(job->ReadString("Download.Reset"), "Manually Restarted");
    EXPECT_FALSE(job->ReadBool("Completed"));
    EXPECT_TRUE(job->ReadBool("Selected"));
    frm->PrepareJobListPopup();
    EXPECT_TRUE(frm->mnuJobListStop->isEnabled());
    EXPECT_FALSE(frm->mnuJobListDownloadAgain->isEnabled());

    // Stop on the waiting job: a "Stop" entry, no longer wanted.
    const auto logs = job->ReadInteger("LogCount");
    frm->StopJob();
    EXPECT_FALSE(job->ReadBool("Selected"));
    ASSERT_EQ(job->ReadInteger("LogCount"), logs + 1);
    EXPECT_EQ(job->ReadString("Log" + std::to_string(logs + 1) + ".Description"), "Stop");
    EXPECT_EQ(job->ReadInteger("Log" + std::to_string(logs + 1) + ".Type"), ltError);
    EXPECT_NE(job->State, jsDownloading);
}

// A shortcut does what its menu item does, under the rules the menu would
// apply on opening.
TEST_F(MainWindowTest, ShortcutsFollowTheMenuRules) {
    Open();
    const auto press = [this](QWidget* on, QKeySequence key) {
        for (QShortcut* s : on->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
            if (s->key() == key) {
                emit s->activated();
                return true;
            }
        return false;
    };
    SettingsFile->WriteInteger("Main", "MaxDownloadingJobs", 0); // nothing really starts
    TJobItem* done = Add("http://127.0.0.1:9/done.zip");
    done->WriteBool("Completed", true);
    TJobItem* idle = Add("http://127.0.0.1:9/idle.zip");

    // F2 on a completed job selects nothing, which matches the disabled Start item. On the idle
    // job F2 selects it and F3 stops it again with a "Stop" entry.
    SelectRows({RowOf(done)});
    ASSERT_TRUE(press(frm, Qt::Key_F2)); // Start is disabled for a completed job
    EXPECT_FALSE(done->ReadBool("Selected"));
    SelectRows({RowOf(idle)});
    ASSERT_TRUE(press(frm, Qt::Key_F2));
    EXPECT_TRUE(idle->ReadBool("Selected"));
    ASSERT_TRUE(press(frm, Qt::Key_F3));
    EXPECT_FALSE(idle->ReadBool("Selected"));
    EXPECT_EQ(
        idle->ReadString("Log" + std::to_string(idle->ReadInteger("LogCount")) + ".Description"),
        "Stop");

    // Insert adds, Enter in the list edits the selected job, Delete asks:
    // each dialog is refused here.
    struct Case {
        QWidget* on;
        Qt::Key key;
        const char* caption;
    } cases[] = {{frm, Qt::Key_Insert, "Download"},
                 {frm->JobList, Qt::Key_Return, "Download"},
                 {frm->JobList, Qt::Key_Enter, "Download"},
                 {frm, Qt::Key_Delete, "Delete Job Confirmation"}};
    for (const Case& c : cases) {
        SelectRows({RowOf(idle)});
        bool seen = false;
        // Held by a shared pointer so the callback, which outlives this loop pass, writes to
        // storage that is still there.
        auto title = std::make_shared<QString>();
        AnswerNextDialog(
            [title](QDialog* d) {
                *title = d->windowTitle();
                d->reject();
            },
            &seen);
        ASSERT_TRUE(press(c.on, c.key)) << c.caption << c.key;
        ASSERT_TRUE(seen) << c.caption << c.key; // else its poll would linger
        EXPECT_EQ(title->toStdString(), c.caption);
    }
    // Every dialog was refused, so the two jobs from above are all that remain.
    EXPECT_EQ(JobManager->Count(), 2u); // nothing added or deleted
}

// After the refresh, d with priority 5 is sorted after the three default jobs into row 3. Setting
// b, c and d to 1 puts them before a, and they keep the order b, c, d in which they were added.
TEST_F(MainWindowTest, SetPriorityRebuildsInPriorityOrder) {
    Open();
    TJobItem* a = Add("http://127.0.0.1:9/a");
    TJobItem* b = Add("http://127.0.0.1:9/b");
    TJobItem* c = Add("http://127.0.0.1:9/c");
    TJobItem* d = Add("http://127.0.0.1:9/d");
    d->WriteInteger("Priority", 5);
    frm->RefreshJobList(true);
    ASSERT_EQ(frm->RowJob(3), d);
    SelectRows({RowOf(b), RowOf(c), RowOf(d)});
    frm->SetPriority(1);
    for (TJobItem* j : {b, c, d})
        EXPECT_EQ(j->ReadInteger("Priority"), 1);
    std::vector<TJobItem*> order;
    for (int r = 0; r < 4; ++r)
        order.push_back(frm->RowJob(r));
    EXPECT_EQ(order, (std::vector<TJobItem*>{b, c, d, a}));
    // Column 1 shows the priority of row 0, which is now b.
    EXPECT_EQ(frm->JobList->item(0, 1)->text(), "1");
}

// An exact repeat adds no job, opens no dialog and writes no section, even with the third argument
// false.
TEST_F(MainWindowTest, AddURLOfAListedURLDoesNothingNotEvenTheDialog) {
    Open();
    Add("http://127.0.0.1:9/same.zip");
    const auto sections = SettingsFile->ReadInteger("Main", "Section.Count", 0);
    // The job dialog is modal: had AddURL opened it, the call would have
    // returned only after the poll answered it.
    bool dialog = false;
    // The poll is held through QPointer because the dialog never comes: it is deleted by hand
    // afterwards, and a pointer that went null makes the delete do nothing.
    QPointer<QTimer> poll = AnswerNextDialog([](QDialog* d) { d->reject(); }, &dialog);
    frm->AddURL("http://127.0.0.1:9/same.zip", "", false, "");
    EXPECT_FALSE(dialog);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    delete poll.data();
    EXPECT_EQ(JobManager->Count(), 1u);
    EXPECT_EQ(SettingsFile->ReadInteger("Main", "Section.Count", 0), sections);

    // A different case is another URL; from the Add command the dialog shows,
    // and cancelling it leaves no section behind.
    AnswerNextDialog([](QDialog* d) { d->reject(); }, &dialog);
    // URLs are compared with case, so this one is new and the dialog opens. After the refusal, the
    // section numbered by the current Section.Count must be absent: a count of 5 means no section
    // "5".
    frm->AddURL("http://127.0.0.1:9/SAME.zip", "", false, "");
    EXPECT_TRUE(dialog);
    EXPECT_EQ(JobManager->Count(), 1u);
    const std::string last = std::to_string(SettingsFile->ReadInteger("Main", "Section.Count", 0));
    EXPECT_FALSE(SettingsFile->SectionExists(last));
}

// Three entries give three rows, and the Connect entry's column-1 text is the catalogue text with
// its parameter in parentheses.
TEST_F(MainWindowTest, LogPaneFollowsTheSelectionAndRebuildsAClearedLog) {
    Open();
    TJobItem* job = Add("http://127.0.0.1:9/log.bin");
    job->ClearLog();
    job->AddLog(ltInfo, "StartUp", "");
    job->AddLog(ltInfo, "Connect", "127.0.0.1:9");
    job->AddLog(ltServerReply, "", "HTTP/1.0 503 Busy");
    SelectRows({RowOf(job)});
    EXPECT_EQ(frm->LogJob, job);
    ASSERT_EQ(frm->JobLog->rowCount(), 3);
    EXPECT_EQ(frm->JobLog->item(1, 1)->text().toStdString(), "Connecting host... (127.0.0.1:9)");

    // An ncLogAdded notice appends the new entry, giving four rows.
    job->AddLog(ltError, "Fail", ""); // raises ncLogAdded through the manager
    frm->JobManagerChanged(job, ncLogAdded);
    EXPECT_EQ(frm->JobLog->rowCount(), 4);

    // After ClearLog and one new entry, the notice leaves exactly one row, not five: the pane
    // rebuilds from the job's log when that log was cleared.
    job->ClearLog(); // the job restarted
    job->AddLog(ltSuccess, "Connected", "");
    frm->JobManagerChanged(job, ncLogAdded);
    ASSERT_EQ(frm->JobLog->rowCount(), 1);
    EXPECT_EQ(frm->JobLog->item(0, 1)->text().toStdString(), "Host connected.");

    // With no selection LogJob is null, and a refresh then shows no rows.
    frm->DeselectAll();
    EXPECT_EQ(frm->LogJob, nullptr);
    frm->RefreshJobLog(false);
    EXPECT_EQ(frm->JobLog->rowCount(), 0);
}

// A server's text reached the job list and the log pane with its controls.
TEST_F(MainWindowTest, ControlCharactersAreShownEscaped) {
    Open();
    TJobItem* job = Add("http://127.0.0.1:9/a\x1b[2Jb.bin");
    ASSERT_TRUE(job);
    job->ClearLog();
    job->AddLog(ltServerReply, "", "HTTP/1.0 503 \x1b]0;x\x07");
    frm->RefreshJobList(true);
    EXPECT_EQ(frm->JobList->item(RowOf(job), 0)->text().toStdString(), "a\\x1b[2Jb.bin");
    SelectRows({RowOf(job)});
    ASSERT_EQ(frm->JobLog->rowCount(), 1);
    EXPECT_EQ(frm->JobLog->item(0, 1)->text().toStdString(), "HTTP/1.0 503 \\x1b]0;x\\x07");
}

// one.zip has only a partial "._" file, two.zip has a complete file named as its target, and
// three.zip has neither, which is why a failed partial deletion is logged.
TEST_F(MainWindowTest, DeleteRemovesJobsAndTheirPartialFilesAlsoOfUnfinishedJobs) {
    Open();
    std::vector<TJobItem*> jobs;
    for (const char* name : {"one.zip", "two.zip", "three.zip"})
        jobs.push_back(Add(std::string("http://127.0.0.1:9/") + name));
    WriteFile(dir.File("Download/one.zip._"), "part");
    WriteFile(dir.File("Download/two.zip"), "whole");
    jobs[1]->WriteString("Download.TargetFileName", dir.File("Download/two.zip"));
    SelectRows({0, 1, 2});
    // Makes row 0 the job shown in the log pane, so the deletion must also clear LogJob.
    frm->JobListSelectItem(0, true);
    // Ticks the delete-file box before OK, which is what removes the files on disk.
    AnswerNextDialog([](QDialog* d) {
        auto* del = static_cast<TFrmDeleteJob*>(d);
        del->ChkDeleteFile->setChecked(true);
        del->cmdOK->click();
    });
    frm->DeleteJob();
    EXPECT_EQ(JobManager->Count(), 0u);
    EXPECT_EQ(frm->JobList->rowCount(), 0);
    EXPECT_EQ(frm->LogJob, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Download/one.zip._")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("Download/two.zip")));
    const std::string log = Log();
    EXPECT_NE(log.find("Deleting JobFileName=" + dir.File("Download/three.zip")),
              std::string::npos);
    EXPECT_NE(log.find("Partial deleted."), std::string::npos);
    EXPECT_NE(log.find("Complete deleted."), std::string::npos);
    EXPECT_NE(log.find("Partial deletion failed."), std::string::npos); // three.zip had none

    // Cancelling the question changes nothing.
    TJobItem* kept = Add("http://127.0.0.1:9/kept.zip");
    SelectRows({0});
    AnswerNextDialog([](QDialog* d) { d->reject(); });
    frm->DeleteJob();
    EXPECT_EQ(JobManager->Count(), 1u);
    EXPECT_EQ(frm->RowJob(0), kept);
}

// Removing both NextAutoUpdate keys makes the update check due on the first tick.
TEST_F(MainWindowTest, TimerTakesTheHandOversAndStartsTheUpdateCheckWhenDue) {
    Open();
    SettingsFile->DeleteKey("Main", "NextAutoUpdate");
    SettingsFile->DeleteKey("Main", "NextAutoUpdateDelay");
    platform::Registry reg;
    // The URL hand-over carries a comment and a referer, and ShellCommand holds the command word
    // in lower case.
    ASSERT_TRUE(reg.WriteStrings(kURLHandOverKey, {{"URL", "http://127.0.0.1:9/given.zip"},
                                                   {"Comment", "from a page"},
                                                   {"Referer", "http://127.0.0.1:9/page.htm"}}));
    ASSERT_TRUE(reg.OpenKey(kVelomarKey, true));
    ASSERT_TRUE(reg.WriteString("ShellCommand", "autoupdate"));
    reg.CloseKey();

    const auto now = platform::NowSeconds();
    frm->DoTimerTasks(); // the first tick checks both hand-overs
    ASSERT_EQ(JobManager->Count(), 1u);
    EXPECT_EQ(JobManager->Job(0)->ReadString("Comment"), "from a page");
    EXPECT_EQ(JobManager->Job(0)->ReadString("Referer"), "http://127.0.0.1:9/page.htm");
    EXPECT_FALSE(reg.KeyExists(kURLHandOverKey));
    EXPECT_EQ(hooks.Count("ShowAndCheck"), 1);
    ASSERT_TRUE(reg.OpenKey(kVelomarKey, false));
    EXPECT_FALSE(reg.ValueExists("ShellCommand"));
    EXPECT_EQ(hooks.Count("Notify AUTO_UPDATE"), 1);
    EXPECT_EQ(hooks.Count("StartCheck"), 1);
    const auto next = SettingsFile->ReadDateTime("Main", "NextAutoUpdate", 0);
    // Next check is 7 × 86400 = 604800 seconds after the tick, give or take 5 seconds.
    EXPECT_NEAR(static_cast<double>(next - now), 7.0 * 86400, 5);

    // The messages only take note; the next tick acts.
    EXPECT_EQ(frm->RegistryURLChecking(), -23);
    EXPECT_TRUE(frm->CheckURLPending);
    // Commands are compared with case, so "AutoUpdate" is removed without starting a check.
    ASSERT_TRUE(reg.WriteString("ShellCommand", "AutoUpdate")); // not the command
    frm->InstanceNotification();
    frm->DoTimerTasks();
    // ShowAndCheck stays at 1 and StartCheck stays at 1, since the next check is a week away. The
    // log still records both notices and the activation.
    EXPECT_EQ(hooks.Count("ShowAndCheck"), 1);
    EXPECT_FALSE(reg.ValueExists("ShellCommand"));
    EXPECT_EQ(hooks.Count("StartCheck"), 1); // not due again
    const std::string log = Log();
    EXPECT_NE(log.find("OTHER_INSTANCE_NOTIFICATION"), std::string::npos);
    EXPECT_NE(log.find("CHECK_URLS_IN_REGISTRY"), std::string::npos);
    EXPECT_NE(log.find("Activating main window."), std::string::npos);
}

// Throws from a callback inside the event loop. RunUntil spins for up to 2000 ms until the later
// callback has run, which shows the loop survived, and the log holds "Error: " followed by the
// message.
TEST_F(MainWindowTest, AnExceptionReachingTheLoopIsLoggedAndTheProgramGoesOn) {
    Open();
    QTimer::singleShot(0, [] { throw std::runtime_error("disk on fire"); });
    bool after = false;
    QTimer::singleShot(20, [&after] { after = true; });
    platform::testing::RunUntil([&] { return after; }, 2000);
    EXPECT_TRUE(after);
    EXPECT_NE(Log().find("Error: disk on fire"), std::string::npos);
}

// Hiding alone must not quit. Inside exec, the tick at 0 ms shows the window again and the close
// at 50 ms ends the loop with code 0 and aboutToQuit.
TEST_F(MainWindowTest, HidingDoesNotEndTheProgramClosingDoes) {
    Open();
    frm->show();
    frm->ToggleVisibility();
    EXPECT_FALSE(frm->isVisible());
    bool quit = false;
    auto conn = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
    QTimer::singleShot(0, [this] { frm->ToggleVisibility(); });
    QTimer::singleShot(50, [this] { frm->close(); });
    // The guard goes with the test: left pending, it would end the event loop
    // of whatever dialog a later test shows.
    QObject guard;
    // Tied to guard, so the timer dies with the test. If close never ends the loop, exit(1) makes
    // the EXPECT fail instead of the test hanging.
    QTimer::singleShot(3000, &guard, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quit);
    // Disconnects so a later quit does not write to this test's local flag once it is gone.
    QObject::disconnect(conn);
}

// Start-up decisions that come before the window: the command line, the start
// mode, the tray start and the terms.
class StartUpTest : public MainWindowTest {};

// Prefixes are matched without case. The last velstart word sets the start mode, velcmd stores its
// word in ShellCommand as typed, and only unmatched words are returned.
TEST_F(StartUpTest, CommandLineWordsAndTheStartModeCounter) {
    desktop_testing::UseProgramFolder(dir);
    const auto rest = ProcessCommandLine(
        {"velstart.programs", "VELCMD.autoupdate", "http://h/x.zip", "velstart.desktop"});
    EXPECT_EQ(StartMode, "desktop");
    EXPECT_EQ(rest, (std::vector<std::string>{"http://h/x.zip"}));
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(kVelomarKey, false));
    EXPECT_EQ(reg.ReadString("ShellCommand"), "autoupdate");
    // A command line with no velstart word leaves the mode "other".
    ProcessCommandLine({"velcmd.AutoUpdate"});
    EXPECT_EQ(reg.ReadString("ShellCommand"), "AutoUpdate"); // taken as typed
    EXPECT_EQ(StartMode, "other");

    WriteFile(dir.File("velomar.ini"), desktop_testing::InstalledSettings(dir, ""));
    StartModules();
    // Two calls raise the "other" counter to 2. CheckShellCommand returns the stored command and
    // removes the value.
    CountStartMode();
    CountStartMode();
    EXPECT_EQ(SettingsFile->ReadInteger("UserStatistics", "StartMode.other", 0), 2);
    EXPECT_EQ(CheckShellCommand(), "AutoUpdate");
    EXPECT_FALSE(reg.ValueExists("ShellCommand"));
    EXPECT_NE(Log().find("VelStartMode = other"), std::string::npos);
}

// The window starts hidden only when StartOnTray is on and either OnlyWindowsStartUp is off or the
// mode is "startup". The (true, true, "desktop") case is therefore shown, and the tray item's
// check follows visibility.
TEST_F(StartUpTest, StartOnTheNotificationArea) {
    struct Case {
        bool onTray, onlyStartUp;
        const char* mode;
        bool shown;
    } cases[] = {{true, true, "startup", false},
                 {true, true, "desktop", true},
                 {true, false, "desktop", false},
                 {false, true, "startup", true}};
    desktop_testing::UseProgramFolder(dir);
    WriteFile(dir.File("velomar.ini"), desktop_testing::InstalledSettings(dir, ""));
    StartModules();
    for (const Case& c : cases) {
        SettingsFile->WriteBool("Main", "StartOnTray", c.onTray);
        SettingsFile->WriteBool("Main", "OnlyWindowsStartUp", c.onlyStartUp);
        ProcessCommandLine({std::string("velstart.") + c.mode});
        // A new window for each case, destroyed at the end of its pass.
        TFrmMain main;
        ASSERT_TRUE(main.FormCreate());
        EXPECT_EQ(main.isVisible(), c.shown) << c.mode << c.onTray << c.onlyStartUp;
        EXPECT_EQ(main.mnuShow->isChecked(), c.shown) << c.mode << c.onTray << c.onlyStartUp;
    }
}

// Refused twice: FormCreate fails, Escape leaves the dialog open, the English catalogue shows text
// 2, and the refusal saves nothing, so the next start asks again. Agreeing lets creation succeed
// and saves AcceptedTerms.
TEST_F(StartUpTest, RefusedTermsEndTheStartAndAreAskedAgain) {
    desktop_testing::UseProgramFolder(dir);
    WriteFile(dir.File("velomar.ini"),
              desktop_testing::InstalledSettings(dir, "AcceptedTerms=0\r\n"));
    StartModules();
    SettingsFile->WriteBool("Main", "AcceptedTerms", false);
    for (int run = 0; run < 2; ++run) {
        bool asked = false;
        bool escapeIgnored = false;
        AnswerNextDialog(
            [&escapeIgnored](QDialog* d) {
                auto* terms = static_cast<TFrmTerms*>(d);
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(terms, &esc);
                escapeIgnored = terms->isVisible();
                EXPECT_TRUE(terms->txtTerms2->isVisibleTo(terms)); // English: TermID 2
                EXPECT_FALSE(terms->txtTerms1->isVisibleTo(terms));
                terms->cmdDisagree->click();
            },
            &asked);
        TFrmMain main;
        EXPECT_FALSE(main.FormCreate());
        EXPECT_TRUE(asked);
        EXPECT_TRUE(escapeIgnored);
        EXPECT_FALSE(SettingsFile->ReadBool("Main", "AcceptedTerms", false));
    }
    AnswerNextDialog([](QDialog* d) { static_cast<TFrmTerms*>(d)->cmdAgree->click(); });
    TFrmMain main;
    EXPECT_TRUE(main.FormCreate());
    EXPECT_TRUE(SettingsFile->ReadBool("Main", "AcceptedTerms", false));
}

TEST_F(MainWindowTest, HelpLinksOpenTheHtmlProgramOrSayItCannot) {
    Open();
    // XDG paths point into the temporary folder so only the desktop entries written here count.
    // The system MIME data is linked in so the HTML type can still be resolved.
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", dir.File("none").c_str(), 1);
    std::filesystem::create_directories(dir.File("share"));
    std::filesystem::create_directory_symlink("/usr/share/mime", dir.File("share/mime"));
    setenv("XDG_DATA_DIRS", dir.File("share").c_str(), 1);

    // The probe file in the shared temporary folder never writes through a
    // link planted under the fixed name.
    std::filesystem::create_directories(dir.File("tmp"));
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string oldTmp = tmpdir ? tmpdir : "";
    setenv("TMPDIR", dir.File("tmp").c_str(), 1);
    WriteFile(dir.File("victim"), "keep");
    // A link under the probe's fixed name points at a file whose content must stay "keep".
    std::filesystem::create_symlink(dir.File("victim"), dir.File("tmp/t~~!.htm"));

    std::string shown;
    AnswerNextDialog([&shown](QDialog* d) {
        shown = static_cast<QMessageBox*>(d)->text().toStdString();
        d->accept();
    });
    // No HTML handler exists yet, so the help item shows the cannot-launch message instead.
    frm->HelpMenuClick(frm->mnuTopics);
    EXPECT_EQ(shown, LangText("MainForm.Msg.BrowserCannotBeLaunched"));

    WriteFile(dir.File("bin/browser"), "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/visited\"\n");
    std::filesystem::permissions(dir.File("bin/browser"), std::filesystem::perms::owner_all);
    WriteFile(dir.File("data/applications/browser.desktop"),
              "[Desktop Entry]\nExec=" + dir.File("bin/browser") + " %u\nMimeType=text/html;\n");
    frm->GoHome();
    // Launching does not wait for the program, so the file is polled for up to 5 seconds.
    EXPECT_TRUE(platform::testing::RunUntil(
        [&] { return std::filesystem::exists(dir.File("bin/visited")); }, 5000));
    EXPECT_EQ(ReadFile(dir.File("bin/visited")), LangText("URL.mnuVelomarHome") + "\n");
    EXPECT_EQ(ReadFile(dir.File("victim")), "keep");
    // Only the planted link is left in the temporary folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("tmp")),
                            std::filesystem::directory_iterator()),
              1); // the probes are gone
    // TMPDIR is restored, or removed when it was unset before.
    if (oldTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldTmp.c_str(), 1);
}
