// URLs from outside reaching the main window: drops of text and links, the
// clipboard check of its timer, and the entries its creation writes.
#include "desktop/FormMain.h"
#include "desktop/UnitBrowserIntegration.h"
#include "desktop/UnitCompanion.h"
#include "desktop/UnitDesktopHooks.h"
#include "desktop/UnitPartialFileType.h"
#include "desktop/UnitRoutines.h"
#include "desktop/testing/DesktopFixture.h"
#include "jobs/UnitJobManagement.h"
#include "platform/Registry.h"
#include "platform/testing/EventLoop.h"
#include "storage/UnitLogFiles.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTableWidget>
#include <QUrl>
#include <gtest/gtest.h>

using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

class Reports : public TDesktopHooks {
public:
    std::vector<std::string> events;
    void Notify(const std::string& event) override { events.push_back(event); }
};

// The main window with its drag handlers in reach.
class TDropSite : public TFrmMain {
public:
    using TFrmMain::dragLeaveEvent;
};

class IntegrationWindowTest : public ::testing::Test {
protected:
    void Open(const std::string& extra) {
        desktop_testing::UseProgramFolder(dir);
        WriteFile(dir.File("velomar.ini"),
                  desktop_testing::InstalledSettings(dir, "DownloadImmediately=0\r\n" + extra));
        SetDesktopHooks(&reports);
        StartModules();
        frm = new TDropSite;
        ASSERT_TRUE(frm->FormCreate());
    }
    void TearDown() override {
        delete frm;
        StopModules();
        SetDesktopHooks(nullptr);
    }
    std::vector<std::string> URLs() const {
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < JobManager->Count(); ++i)
            urls.push_back(JobManager->Job(i)->ReadString("URL"));
        return urls;
    }
    std::string Log() const { return ReadFile(dir.File("velomarLog.txt")); }
    // A drag over the job list ending in a drop of `data`.
    void DragAndDrop(QMimeData& data) {
        const QPoint at = frm->JobList->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frm, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frm, &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frm, &drop);
    }

    TempDir dir;
    Reports reports;
    TFrmMain* frm = nullptr;
};

TEST_F(IntegrationWindowTest, DroppedTextAndLinksBecomeJobsUnmatched) {
    Open("");
    EXPECT_TRUE(frm->acceptDrops());
    QMimeData text;
    text.setText("http://h/notes.txt"); // not in any extension list
    DragAndDrop(text);
    QMimeData link; // as a browser drags a link
    link.setUrls({QUrl("http://h/a%20b/file.zip")});
    DragAndDrop(link);
    QMimeData picture;
    picture.setImageData(QColor(Qt::red));
    DragAndDrop(picture); // nothing to add

    EXPECT_EQ(URLs(), (std::vector<std::string>{"http://h/notes.txt", "http://h/a%20b/file.zip"}));
    const std::string log = Log();
    for (const char* line : {"DRAG DROP: DragEnter", "DRAG DROP: DropOver", "DRAG DROP: Drop"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // A leave reaches only the window's current drag target, which the
    // events sent here do not make; the handler is called as the window would.
    QDragLeaveEvent leave;
    static_cast<TDropSite*>(frm)->dragLeaveEvent(&leave);
    EXPECT_NE(Log().find("DRAG DROP: DragLeave"), std::string::npos);
}

TEST_F(IntegrationWindowTest, ClipboardIsCheckedWhileMonitoring) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("  http://h/Pack.ZIP  ");
    Open("ClipboardExtensions=zip\r\nExtensionExclusions=*.asp\r\n");
    frm->DoTimerTasks(); // monitoring off
    EXPECT_TRUE(URLs().empty());

    SettingsFile->WriteBool("Main", "ClipboardMonitoring", true);
    frm->DoTimerTasks(); // text on the clipboard at start is examined
    EXPECT_EQ(URLs(), std::vector<std::string>{"http://h/Pack.ZIP"});
    clipboard->setText("http://h/page.asp?f=x.zip&y.asp");
    frm->DoTimerTasks();
    clipboard->setText("http://h/other.zip");
    frm->DoTimerTasks();
    EXPECT_EQ(URLs(), (std::vector<std::string>{"http://h/Pack.ZIP", "http://h/other.zip"}));

    // Copying a job's address is not taken as a new one.
    clipboard->clear();
    frm->JobList->selectRow(0);
    frm->mnuJobListCopyURLClick();
    frm->DoTimerTasks();
    EXPECT_EQ(URLs().size(), 2u);
}

TEST_F(IntegrationWindowTest, CreationWritesTheEntriesAndTheMenuTogglesCapture) {
    Open("BrowserIntegration=1\r\n");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.File("velomar.ico"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(PartialIconFile())));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.File("velomarGet.htm"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(PartialMimePackageFile())));
    EXPECT_EQ(reports.events, std::vector<std::string>{"SETUP_NEW"});
    for (const std::string& manifest : HostManifestFiles())
        EXPECT_TRUE(QFile::exists(QString::fromStdString(manifest))) << manifest;
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(kVelomarKey, false));
    EXPECT_EQ(reg.ReadInteger("BActive"), 1);

    frm->mnuOptionsClick(); // the check marks as the menu opens
    frm->mnuBrowserIntegration->trigger();
    EXPECT_FALSE(SettingsFile->ReadBool("Main", "BrowserIntegration", true));
    EXPECT_EQ(reg.ReadInteger("BActive"), 0);
    EXPECT_FALSE(platform::Registry(platform::RegistryHive::LocalMachine)
                     .KeyExists(std::string(kHelperObjectsKey) + "\\" + kHelperObjectB));
}

} // namespace
