/*
 * Tests the job storage layer: TDownloadInfo as a view of one numbered section of the settings
 * file, its job log, and TJobItem's change notifications, state changes, downloader ownership and
 * destruction. The fixture points the program path and registry into a temporary directory and
 * creates the global SettingsFile there. It also installs a downloader factory and a status
 * reporter whose calls are recorded in fixture vectors, so each test can check what an item asked
 * for and reported. TearDown removes both hooks before the fixture and its captured `this` go
 * away.
 */
#include "storage/UnitJobItem.h"

#include "engine/UnitDownloader.h"
#include "i18n/UnitLanguageManagement.h"
#include "platform/DateTimeText.h"
#include "platform/Timer.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/TempDir.h"
#include "storage/UnitLogFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Stands in for the protocol downloaders: counts its destruction.
class FakeDownloader : public TDownloader {
public:
    // The base receives a callback that forwards each code to the job's NotifyOwner; `destroyed`
    // refers to the fixture's counter, so the fixture must outlive every fake it creates.
    FakeDownloader(TJobItem& job, int& destroyed)
        : TDownloader(job, [&job](std::uint8_t code) { job.NotifyOwner(code); }),
          destroyed_(destroyed) {}
    // Tests compare this count with the number of downloaders an item has let go of.
    ~FakeDownloader() override { ++destroyed_; }
    // The engine hooks do nothing, because no test here drives a socket.
    void PrepareEngine(TGenericDownloaderSocket&) override {}
    void EngineRead(TGenericDownloaderSocket&) override {}
    void EngineWrite(TGenericDownloaderSocket&) override {}

private:
    int& destroyed_;
};

// `stateAtReport` is job.State at the moment the reporter is called, which shows whether the
// report came before or after the state changed.
struct Report {
    int status;
    int stateAtReport;
};

class JobItemTest : public ::testing::Test {
protected:
    platform::testing::TempDir dir;
    std::vector<std::string> factoryUrls;
    std::vector<Report> reports;
    int destroyed = 0;
    bool factoryReturnsNull = false;

    void SetUp() override {
        platform::testing::App(); // for the fake downloaders' timers, which never fire here
        // Both variables point into the temporary directory, so SettingsFileName and everything
        // stored beside the program resolve inside it.
        setenv("VELOMAR_PROGRAM_PATH", dir.File("velomar").c_str(), 1);
        setenv("REGISTRY_DIR", dir.File("registry").c_str(), 1);
        // Every TDownloadInfo and TJobItem reads and writes through this global, so it must exist
        // before any of them is made.
        SettingsFile = new TDownloaderINIFile(SettingsFileName());
        // The factory records each URL it is asked for; with factoryReturnsNull set it hands back
        // no downloader.
        SetDownloaderFactory([this](TJobItem& job, const std::string& url) {
            factoryUrls.push_back(url);
            return factoryReturnsNull ? nullptr : std::make_unique<FakeDownloader>(job, destroyed);
        });
        SetStatusReporter([this](int status, TJobItem& job) {
            reports.push_back({status, job.State});
        });
    }
    void TearDown() override {
        // The hooks capture `this`, so leaving them installed would let a later test call into a
        // destroyed fixture.
        SetDownloaderFactory(nullptr);
        SetStatusReporter(nullptr);
        delete SettingsFile;
        SettingsFile = nullptr;
        unsetenv("VELOMAR_PROGRAM_PATH");
    }
};

// Records the notification codes an item raises.
struct Codes {
    std::vector<int> got;
    // Replaces any OnChange already set, so only codes raised after Attach are recorded.
    void Attach(TJobItem& item) {
        item.OnChange = [this](TJobItem*, std::uint8_t code) { got.push_back(code); };
    }
};

// A fresh view creates no section; missing keys read as "", 0 and false.
TEST_F(JobItemTest, ViewReadsAndWritesItsSectionOnly) {
    TDownloadInfo info("12");
    EXPECT_FALSE(SettingsFile->SectionExists("12")); // construction touches nothing
    EXPECT_EQ(info.ReadString("URL"), "");
    EXPECT_EQ(info.ReadInteger("Download.Size"), 0);
    EXPECT_FALSE(info.ReadBool("Selected"));

    // 4,294,967,296 is 2^32. It must survive as decimal text, and reading it back with the key in
    // lower case shows that key lookup ignores case.
    info.WriteInteger("Download.Content-Length", 4'294'967'296);
    EXPECT_EQ(info.ReadString("download.content-length"), "4294967296");
    // Non-numeric text reads back as the integer default, 0.
    info.WriteString("Download.Size", "?");
    EXPECT_EQ(info.ReadInteger("Download.Size"), 0);
    info.WriteBool("Selected", true);
    EXPECT_EQ(info.ReadString("Selected"), "1");
    info.WriteBool("Selected", false);
    EXPECT_EQ(info.ReadString("Selected"), "0");
    info.DeleteKey("Selected");
    EXPECT_FALSE(SettingsFile->ValueExists("12", "Selected"));
    // Only section "12" exists, so the view wrote nowhere else.
    EXPECT_EQ(SettingsFile->ReadSections(), std::vector<std::string>{"12"});
}

TEST_F(JobItemTest, JobLogAddClearAndRead) {
    TDownloadInfo info("3");
    platform::ManualClock clock; // moments come from the installed clock
    platform::ScopedClock use(&clock);
    // Advances the manual clock by 400 days (400 × 86,400 × 1,000 = 34,560,000,000 ms); entry 1's
    // Moment must parse back to exactly this instant.
    clock.Advance(400LL * 86400 * 1000);
    info.AddLog(ltInfo, "Connect", "www.velomar.example:80");
    info.AddLog(ltServerReply, "", "HTTP/1.0 404 Not Found");
    info.AddLog(ltSuccess, "Connected", "");
    info.AddLog(ltError, "NoSuchText", "10061");
    EXPECT_EQ(info.ReadInteger("LogCount"), 4);
    // Each AddLog stores LogCount first, then Log<n>.Moment, .Type, .Description and .Info in that
    // order.
    EXPECT_EQ(SettingsFile->ReadSection("3"),
              (std::vector<std::string>{"LogCount", "Log1.Moment", "Log1.Type", "Log1.Description",
                                        "Log1.Info", "Log2.Moment", "Log2.Type", "Log2.Description",
                                        "Log2.Info", "Log3.Moment", "Log3.Type", "Log3.Description",
                                        "Log3.Info", "Log4.Moment", "Log4.Type", "Log4.Description",
                                        "Log4.Info"}));

    // ReadLogEntry renders text through the global LangManager: the expected text is the
    // language's "DownloadLog.<Description>" entry, followed by " (info)" when there is info.
    LangManager = new TLangManager();
    LangManager->LoadCurrent();
    const std::string connect = LangText("DownloadLog.Connect");
    const std::string connected = LangText("DownloadLog.Connected");
    ASSERT_FALSE(connect.empty());
    TLogEntry e = ReadLogEntry(info, 1);
    EXPECT_EQ(e.Type, ltInfo);
    EXPECT_EQ(platform::TextToDateTime(e.Moment).value_or(0), clock.Now());
    EXPECT_EQ(e.Text, connect + " (www.velomar.example:80)");
    e = ReadLogEntry(info, 2);
    EXPECT_EQ(e.Type, ltServerReply);
    EXPECT_EQ(e.Text, "HTTP/1.0 404 Not Found"); // no description: just the reply line
    EXPECT_EQ(ReadLogEntry(info, 3).Text, connected);
    EXPECT_EQ(ReadLogEntry(info, 4).Text, "10061"); // a key without text: just the info
    // An entry number past LogCount gives empty text.
    EXPECT_EQ(ReadLogEntry(info, 9).Text, "");

    // A socket error without a text of its own shows the general error text.
    TDownloadInfo other("4");
    other.AddLog(ltError, "Error", "10053");
    EXPECT_EQ(ReadLogEntry(other, 1).Text, "Erro. (10053)");
    // Changing Languages.Current and reloading changes the text of an entry already stored, so the
    // text is looked up at read time and not stored.
    SettingsFile->WriteInteger("Languages", "Current", -2);
    LangManager->LoadCurrent();
    EXPECT_EQ(ReadLogEntry(other, 1).Text, "Error. (10053)");
    // Reset to null so no later test sees a manager owned by this one.
    delete LangManager;
    LangManager = nullptr;

    info.WriteString("Comment", "kept");
    // ClearLog removes every Log<n> key and writes LogCount=0 in its place, but keeps unrelated
    // keys such as Comment.
    info.ClearLog();
    EXPECT_EQ(SettingsFile->ReadSectionValues("3"),
              (std::vector<std::string>{"LogCount=0", "Comment=kept"}));
    // Numbering starts again at 1 after a clear, and no entry 2 is left behind.
    info.AddLog(ltInfo, "StartUp", "");
    EXPECT_EQ(info.ReadString("Log1.Description"), "StartUp");
    EXPECT_FALSE(SettingsFile->ValueExists("3", "Log2.Type"));

    // A damaged count (a hand edit, a foreign writer) is cleared as quickly.
    info.AddLog(ltInfo, "Download", "");
    // 4,000,000,000,000,000,000 still fits in int64, whose maximum is about 9.22e18. The clear
    // must still leave only LogCount=0 and Comment.
    info.WriteInteger("LogCount", 4'000'000'000'000'000'000);
    info.ClearLog();
    EXPECT_EQ(SettingsFile->ReadSectionValues("3"),
              (std::vector<std::string>{"LogCount=0", "Comment=kept"}));
}

// Going by the table, a key raises ncChanged when it matches one of the watched names exactly,
// case included, or is part of one ("Download" inside "Download.BPS"). The empty key raises
// nothing.
TEST_F(JobItemTest, WatchedKeysRaiseChangedAfterTheWrite) {
    const struct {
        const char* key;
        bool watched;
    } cases[] = {
        {"Priority", true},
        {"Download.Content-Length", true},
        {"Content-Length", true},
        {"Download.Ratio", true},
        {"Download.BPS", true},
        {"Download.ElapsedTime", true},
        {"Download.EstimatedTime", true},
        {"Sockets", true},
        {"Download.Sockets", true},
        {"URL", true},
        {"Comment", true},
        {"Download", true}, // any part of the text counts
        {"Download.Size", false},
        {"Download.Ranges.1.Position", false},
        {"url", false},
        {"PRIORITY", false}, // compared exactly
        {"Selected", false},
        {"LogCount", false},
        {"SaveAs", false},
        {"", false},
    };
    TJobItem item("5");
    for (const auto& c : cases) {
        // The handler reads the key back, so the expected values prove that each notification
        // comes after its write; after DeleteKey the key reads "".
        std::vector<std::string> seen; // value visible to the owner when notified
        item.OnChange = [&](TJobItem* sender, std::uint8_t code) {
            EXPECT_EQ(sender, &item);
            EXPECT_EQ(code, ncChanged);
            seen.push_back(item.ReadString(c.key));
        };
        // Each watched key should notify four times: "s", then "7", "1" as the bool's text, and ""
        // after the delete.
        item.WriteString(c.key, "s");
        item.WriteInteger(c.key, 7);
        item.WriteBool(c.key, true);
        item.DeleteKey(c.key);
        const std::vector<std::string> want = {"s", "7", "1", ""};
        EXPECT_EQ(seen, c.watched ? want : std::vector<std::string>{}) << c.key;
    }
    // With no owner, writes to watched keys must simply not call anything.
    item.OnChange = nullptr;
    item.WriteString("URL", "http://x.example/"); // no owner: nothing to call
    // A listed job keeps its section when destroyed (see the destruction test).
    item.WriteBool("InJobList", true);
}

// Only ncLogAdded is heard, and it already sees Log<LogCount>.Info, so it is raised after all four
// keys of the entry are written.
TEST_F(JobItemTest, AddLogRaisesLogAddedOnceTheEntryIsComplete) {
    TJobItem item("6");
    std::vector<std::pair<int, std::string>> seen;
    item.OnChange = [&](TJobItem*, std::uint8_t code) {
        seen.push_back({code, item.ReadString("Log" + item.ReadString("LogCount") + ".Info")});
    };
    item.AddLog(ltError, "Error.10061", "host:21");
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{ncLogAdded, "host:21"}}));
}

// Before OnChange runs, ncSucceeded records Completed=1 and Failed=0, ncFailed the reverse, and
// both clear Selected; ncChanged and ncLogAdded write none of these.
TEST_F(JobItemTest, NotifyOwnerRecordsTheOutcomeBeforeTheOwnerHears) {
    const struct {
        std::uint8_t code;
        const char* completed;
        const char* failed;
        const char* selected;
    } cases[] = {
        {ncSucceeded, "1", "0", "0"},
        {ncFailed, "0", "1", "0"},
        {ncChanged, "", "", "1"},
        {ncLogAdded, "", "", "1"},
    };
    for (const auto& c : cases) {
        // Erased for each case so that Completed and Failed start absent and read "".
        SettingsFile->EraseSection("8");
        TJobItem item("8");
        item.WriteBool("Selected", true);
        bool called = false;
        item.OnChange = [&](TJobItem*, std::uint8_t code) {
            called = true;
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(item.ReadString("Completed"), c.completed);
            EXPECT_EQ(item.ReadString("Failed"), c.failed);
            EXPECT_EQ(item.ReadString("Selected"), c.selected);
        };
        item.NotifyOwner(c.code);
        EXPECT_TRUE(called) << int(c.code);
        item.WriteBool("InJobList", true);
    }
}

// Setting the current state does nothing. A new state is reported while State still holds the old
// value, then ncChanged follows; AvoidNotify stops only the report.
TEST_F(JobItemTest, SetStateReportsAndNotifiesOnlyOnChange) {
    Codes codes; // outlives the item, whose destruction notifies too
    TJobItem item("9");
    item.WriteBool("InJobList", true);
    codes.Attach(item);
    // A new item is in jsStopped: no report and no code.
    item.SetState(jsStopped);
    EXPECT_TRUE(codes.got.empty());
    EXPECT_TRUE(reports.empty());

    item.SetState(jsWaiting);
    EXPECT_EQ(item.State, jsWaiting);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, jsWaiting);
    EXPECT_EQ(reports[0].stateAtReport, jsStopped); // reported before the state changes
    EXPECT_EQ(codes.got, std::vector<int>{ncChanged});

    item.WriteBool("AvoidNotify", true); // quiet job: no reports
    item.SetState(jsFailed);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(codes.got, (std::vector<int>{ncChanged, ncChanged}));
    // Only jsDownloading asks the factory for anything.
    EXPECT_TRUE(factoryUrls.empty());

    // Without a reporter the state still changes.
    SetStatusReporter(nullptr); // no report sender yet: nothing happens
    item.WriteBool("AvoidNotify", false);
    item.SetState(jsCompleted);
    EXPECT_EQ(item.State, jsCompleted);
}

TEST_F(JobItemTest, DownloadingOwnsADownloaderForHttpAndFtp) {
    for (const char* url : {"http://www.velomar.example/a.zip", "ftp://files.example/b.iso"}) {
        destroyed = 0;
        factoryUrls.clear();
        TJobItem item("10");
        item.WriteBool("InJobList", true);
        item.WriteString("URL", url);
        // Entering jsDownloading passes the URL to the factory and keeps its result in Downloader.
        item.SetState(jsDownloading);
        EXPECT_EQ(item.State, jsDownloading);
        ASSERT_NE(item.Downloader, nullptr);
        EXPECT_EQ(factoryUrls, std::vector<std::string>{url});
        // Leaving jsDownloading destroys the downloader exactly once and nulls the pointer, while
        // the job's keys stay.
        item.SetState(jsCompleted);
        EXPECT_EQ(item.Downloader, nullptr);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(item.ReadString("URL"), url); // the job's data stays
    }
}

TEST_F(JobItemTest, UnknownProtocolStopsTheJob) {
    const struct {
        const char* url;
        bool nullFactory;
    } cases[] = {
        {"HTTP://www.velomar.example/a.zip", false}, {"Ftp://files.example/", false},
        {"gopher://www.velomar.example/", false},    {"http:/www.velomar.example/", false},
        {" http://www.velomar.example/", false},     {"", false},
        {"http://www.velomar.example/", true}, // no downloader for it after all
    };
    for (const auto& c : cases) {
        SettingsFile->EraseSection("11");
        factoryReturnsNull = c.nullFactory;
        factoryUrls.clear();
        reports.clear();
        Codes codes;
        TJobItem item("11");
        item.WriteBool("InJobList", true);
        item.WriteString("URL", c.url);
        item.WriteBool("Selected", true);
        // Passing through jsWaiting first makes reports[0] the Waiting report, so reports[1] must
        // be the stop; Attach follows so only the download attempt's codes are recorded.
        item.SetState(jsWaiting);
        codes.Attach(item);
        item.SetState(jsDownloading);
        EXPECT_EQ(item.State, jsStopped) << c.url;
        EXPECT_EQ(item.Downloader, nullptr);
        // The factory is consulted only for an accepted scheme.
        EXPECT_EQ(factoryUrls.size(), c.nullFactory ? 1u : 0u) << c.url;
        EXPECT_FALSE(item.ReadBool("Selected"));
        EXPECT_EQ(item.ReadInteger("LogCount"), 1);
        EXPECT_EQ(item.ReadInteger("Log1.Type"), ltError);
        EXPECT_EQ(item.ReadString("Log1.Description"), "UnknownProtocol");
        EXPECT_EQ(item.ReadString("Log1.Info"), "");
        // The log entry is added before the state change is announced.
        EXPECT_EQ(codes.got, (std::vector<int>{ncLogAdded, ncChanged})) << c.url;
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[1].status, jsStopped);
    }
    // With no factory installed at all, the result is the same as a null result.
    SetDownloaderFactory(nullptr); // the engine not installed: the same
    TJobItem item("12");
    item.WriteString("URL", "http://www.velomar.example/");
    item.SetState(jsDownloading);
    EXPECT_EQ(item.State, jsStopped);
    EXPECT_EQ(item.ReadString("Log1.Description"), "UnknownProtocol");
}

// Destruction releases the downloader and sends no status report. The last code the owner hears is
// ncChanged, with Destroying already set. A section whose InJobList is not true is erased.
TEST_F(JobItemTest, DestructionStopsQuietlyAndErasesUnlistedSections) {
    std::vector<std::pair<int, bool>> heard; // (code, Destroying) the owner sees
    {
        TJobItem listed("20");
        listed.OnChange = [&](TJobItem* sender, std::uint8_t code) {
            heard.push_back({code, sender->Destroying});
        };
        listed.WriteBool("InJobList", true);
        listed.WriteString("URL", "http://www.velomar.example/a.zip");
        listed.SetState(jsDownloading);
        // Cleared after the Downloading report, so only reports made during destruction would
        // remain.
        reports.clear();
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(reports.empty()) << "no status report while destroyed";
    ASSERT_FALSE(heard.empty());
    // During this last notification Destroying is true, so an owner can tell a dying item from a
    // live one.
    EXPECT_EQ(heard.back(), (std::pair<int, bool>{ncChanged, true}));
    EXPECT_EQ(SettingsFile->ReadString("20", "URL", ""), "http://www.velomar.example/a.zip");
    {
        TJobItem discarded("21");
        discarded.WriteString("URL", "http://www.velomar.example/b.zip");
        discarded.SetState(jsDownloading);
    }
    EXPECT_EQ(destroyed, 2);
    // "21" never set InJobList, so its section is gone.
    EXPECT_FALSE(SettingsFile->SectionExists("21"));
    { TJobItem neverWritten("22"); } // nothing to erase, nothing fails
    // Destroying "22", which never wrote anything, erased nothing and created nothing; only the
    // listed job's section remains.
    EXPECT_EQ(SettingsFile->ReadSections(), std::vector<std::string>{"20"});
}

} // namespace
