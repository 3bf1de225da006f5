#include "jobs/UnitJobManagement.h"

#include "engine/UnitDownloader.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/TempDir.h"
#include "storage/UnitLogFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Never pulses here (no event loop runs); like a real one it writes range
// keys when it is torn down.
class FakeDownloader : public TDownloader {
public:
    // The callback forwards each end code to the job's owner notification, the same path Finish
    // takes.
    explicit FakeDownloader(TJobItem& job)
        : TDownloader(job, [&job](std::uint8_t code) { job.NotifyOwner(code); }) {}
    // Writing a range key on destruction lets tests check that a removed job's section is not
    // recreated once its downloader is torn down.
    ~FakeDownloader() override { Info.WriteString("Download.Ranges.1.Status", "uncomplete"); }
    void PrepareEngine(TGenericDownloaderSocket&) override {}
    void EngineRead(TGenericDownloaderSocket&) override {}
    void EngineWrite(TGenericDownloaderSocket&) override {}
};

// A job manager over a settings file in a temporary folder, with downloaders
// that only exist: the test decides when a download ends.
class JobManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::App();
        const std::string root = dir.Path();
        // Both variables are set before OpenSettings, so the settings file is opened under the
        // temporary directory.
        setenv("VELOMAR_PROGRAM_PATH", (root + "/velomar").c_str(), 1);
        setenv("REGISTRY_DIR", (root + "/registry").c_str(), 1);
        SetDownloaderFactory(
            [](TJobItem& job, const std::string& url) -> std::unique_ptr<TDownloader> {
                if (url.rfind("http://", 0) == 0 || url.rfind("ftp://", 0) == 0)
                    return std::make_unique<FakeDownloader>(job);
                return nullptr;
            });
        OpenSettings();
        // Created directly rather than through LoadJobs, so each test starts with an empty list
        // and no queue pass has run.
        JobManager = new TJobManager;
        // Records each forwarded event as "section:code", with "-" for events that carry no job,
        // such as ncAllDone.
        JobManager->OnChange = [this](TJobItem* job, std::uint8_t code) {
            events.push_back((job ? job->Section : std::string("-")) + ":" + std::to_string(code));
        };
    }

    void TearDown() override {
        // The manager is freed before the settings file because freeing its jobs tears down their
        // downloaders, which still write range keys.
        delete JobManager;
        JobManager = nullptr;
        delete SettingsFile;
        SettingsFile = nullptr;
        // Resets the process-wide factory so later tests do not inherit the fake.
        SetDownloaderFactory(nullptr);
    }

    void OpenSettings() { SettingsFile = new TDownloaderINIFile(SettingsFileName()); }

    // Every queue pass reads this value, so a change takes effect at the next UpdateQueue.
    void SetLimit(int n) { SettingsFile->WriteInteger("Main", "MaxDownloadingJobs", n); }

    // A wanted job of priority `priority` at the end of the list.
    TJobItem* Add(const std::string& url, int priority = 3, bool wanted = true) {
        auto job = JobManager->NewJob(url, "", "");
        // Overrides NewJob's default priority 3 and its Selected value, which comes from
        // DownloadImmediately.
        job->WriteInteger("Priority", priority);
        job->WriteBool("Selected", wanted);
        TJobItem* raw = job.get();
        // AppendJob runs no queue pass; each test triggers one itself.
        JobManager->AppendJob(std::move(job));
        return raw;
    }

    std::string Main(const std::string& key) {
        // The "<absent>" default tells a missing key apart from an empty one.
        return SettingsFile->ReadString("Main", key, "<absent>");
    }

    // The job's download ends the way a downloader's pulse ends it.
    static void Finish(TJobItem* job, std::uint8_t code) { job->NotifyOwner(code); }

    platform::testing::TempDir dir;
    std::vector<std::string> events;
};

std::vector<int> States(std::initializer_list<TJobItem*> jobs) {
    std::vector<int> s;
    for (TJobItem* j : jobs)
        s.push_back(j->State);
    return s;
}

using S = std::vector<int>;

TEST_F(JobManagerTest, FillsSlotsByPriorityThenListOrderAndRefillsOnCompletion) {
    SetLimit(2);
    TJobItem* a = Add("http://h/a");
    TJobItem* b = Add("http://h/b");
    TJobItem* c = Add("http://h/c");
    // With limit 2 and equal priority 3, a and b take the slots in list order and c waits.
    EXPECT_TRUE(JobManager->UpdateQueue());
    EXPECT_EQ(States({a, b, c}), (S{jsDownloading, jsDownloading, jsWaiting}));

    Finish(a, ncSucceeded); // C starts in the pass that A's completion triggers
    EXPECT_EQ(States({a, b, c}), (S{jsCompleted, jsDownloading, jsDownloading}));
    EXPECT_TRUE(a->ReadBool("Completed"));
    EXPECT_FALSE(a->Downloader);

    // Priority beats list position; equal priorities go in list order.
    TJobItem* low1 = Add("http://h/low1", 5);
    TJobItem* low2 = Add("http://h/low2", 5);
    TJobItem* high = Add("http://h/high", 1);
    // The pass after b fails counts only c as running (n=1). high, at priority 1, takes the second
    // slot, and low1 and low2 wait. When c then succeeds, n drops to 1 and low1 gets the free slot
    // ahead of low2.
    Finish(b, ncFailed);
    Finish(c, ncSucceeded);
    EXPECT_EQ(States({b, low1, low2, high}),
              (S{jsFailed, jsDownloading, jsWaiting, jsDownloading}));
    // The lower limit applies from the pass that high's completion triggers. low1 keeps running
    // (n=1), so low2 still waits.
    SetLimit(1);
    Finish(high, ncSucceeded);
    EXPECT_EQ(States({low1, low2}), (S{jsDownloading, jsWaiting}));
    Finish(low1, ncSucceeded);
    EXPECT_EQ(States({low1, low2}), (S{jsCompleted, jsDownloading}));
}

TEST_F(JobManagerTest, LimitChangesNeverStopRunningJobs) {
    SetLimit(1);
    TJobItem* a = Add("http://h/a");
    TJobItem* b = Add("http://h/b");
    TJobItem* c = Add("http://h/c");
    JobManager->UpdateQueue();
    SetLimit(2); // the running job is counted once
    // n starts at 1 from a. Visiting a again does not add to n because it was already downloading,
    // so b starts (n=2) and c waits.
    JobManager->UpdateQueue();
    EXPECT_EQ(States({a, b, c}), (S{jsDownloading, jsDownloading, jsWaiting}));

    SetLimit(3);
    JobManager->UpdateQueue();
    TJobItem* d = Add("http://h/d");
    SetLimit(1);
    // The running count of 3 exceeds the new limit of 1, yet nothing stops: only jobs not already
    // downloading are set to waiting.
    JobManager->UpdateQueue();
    EXPECT_EQ(States({a, b, c, d}), (S{jsDownloading, jsDownloading, jsDownloading, jsWaiting}));
    Finish(a, ncSucceeded);
    Finish(b, ncSucceeded);
    EXPECT_EQ(d->State, jsWaiting);
    // Only after c finishes does n drop to 0, below the limit of 1, so d starts.
    Finish(c, ncSucceeded);
    EXPECT_EQ(d->State, jsDownloading);
}

TEST_F(JobManagerTest, PriorityAboveNineParksAJobAndNineRestartsIt) {
    SetLimit(1);
    TJobItem* a = Add("http://h/a");
    TJobItem* b = Add("http://h/b");
    JobManager->UpdateQueue();
    // Above 9, the first loop of the pass sets the job stopped because it is not completed.
    // Selected stays true, so lowering the priority later resumes it.
    a->WriteInteger("Priority", 10);
    JobManager->UpdateQueue();
    EXPECT_EQ(States({a, b}), (S{jsStopped, jsDownloading}));
    EXPECT_TRUE(a->ReadBool("Selected"));
    a->WriteInteger("Priority", 9);
    // b's completion runs the pass that finds a at priority 9 with the slot free.
    Finish(b, ncSucceeded);
    EXPECT_EQ(a->State, jsDownloading);

    // Below 1 a job is not visited at all.
    TJobItem* odd = Add("http://h/odd", 0);
    JobManager->UpdateQueue();
    EXPECT_EQ(odd->State, jsStopped);
}

TEST_F(JobManagerTest, RefusedJobTakesNoSlot) {
    SetLimit(1);
    TJobItem* upper = Add("HTTP://h/upper");
    TJobItem* mail = Add("mailto:someone@example.com");
    TJobItem* good = Add("http://h/good");
    // Both refused jobs are visited first, but neither reaches the downloading state, so n stays 0
    // and good, listed third, gets the single slot.
    EXPECT_TRUE(JobManager->UpdateQueue());
    EXPECT_EQ(States({upper, mail, good}), (S{jsStopped, jsStopped, jsDownloading}));
    for (TJobItem* j : {upper, mail}) {
        EXPECT_FALSE(j->ReadBool("Selected"));
        ASSERT_EQ(j->ReadInteger("LogCount"), 1);
        EXPECT_EQ(j->ReadInteger("Log1.Type"), ltError);
        EXPECT_EQ(j->ReadString("Log1.Description"), "UnknownProtocol");
    }
}

TEST_F(JobManagerTest, AllDoneReachesTheWatcherBeforeTheLastJobsResult) {
    SetLimit(2);
    TJobItem* a = Add("http://h/a");
    TJobItem* b = Add("http://h/b");
    JobManager->UpdateQueue();
    events.clear();
    Finish(a, ncSucceeded);
    // The last event is a's own success, forwarded after the pass. b still runs, so Active stays
    // true and no ncAllDone appears.
    EXPECT_EQ(events.back(), a->Section + ":0");
    for (const auto& e : events)
        EXPECT_NE(e, "-:4") << "no ncAllDone while B runs";
    events.clear();
    Finish(b, ncFailed);
    ASSERT_GE(events.size(), 2u);
    // b's failure runs a pass with nothing running, so Active drops and ncAllDone goes out from
    // inside that pass, before JobChanged forwards b's own code.
    EXPECT_EQ(events[events.size() - 2], "-:4");
    EXPECT_EQ(events.back(), b->Section + ":1");
    EXPECT_FALSE(JobManager->Active);

    // A pass that finds nothing running, after nothing ran, raises nothing.
    events.clear();
    // ncAllDone needs Active to have been true before the pass; here it was already false.
    EXPECT_FALSE(JobManager->UpdateQueue());
    EXPECT_TRUE(events.empty());
}

TEST_F(JobManagerTest, ListSurvivesARestartAndWantedJobsRunAgain) {
    SetLimit(1);
    TJobItem* a = Add("http://h/a", 5);
    TJobItem* b = Add("http://h/b", 3);
    TJobItem* done = Add("http://h/done");
    // Completed before the first pass, so this job is never started and ends as jsCompleted.
    done->WriteBool("Completed", true);
    JobManager->UpdateQueue();
    a->AddLog(ltInfo, "StartUp", "");
    const std::vector<std::string> sections = {a->Section, b->Section, done->Section};

    // Shutdown order, then a new start on the same file.
    JobManager->SaveJobList();
    delete JobManager;
    JobManager = nullptr;
    delete SettingsFile;
    OpenSettings();
    // LoadJobs rebuilds the list from Job.Count and the Job.N keys, clears each job's log, appends
    // it and runs one pass.
    LoadJobs();

    ASSERT_EQ(JobManager->Count(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(JobManager->Job(i)->Section, sections[i]);
    EXPECT_EQ(JobManager->Job(0)->State, jsWaiting);
    EXPECT_EQ(JobManager->Job(1)->State, jsDownloading); // priority 3 first
    EXPECT_EQ(JobManager->Job(2)->State, jsCompleted);
    EXPECT_EQ(JobManager->Job(0)->ReadInteger("LogCount"), 0); // logs hold one run
    EXPECT_TRUE(JobManager->Active);
    EXPECT_TRUE(JobManager->Job(0)->ReadBool("InJobList"));
}

TEST_F(JobManagerTest, RemoveJobErasesItsSectionAndTheListClosesTheGap) {
    TJobItem* a = Add("http://h/a");
    TJobItem* b = Add("http://h/b");
    TJobItem* c = Add("http://h/c");
    JobManager->UpdateQueue();
    const std::string gone = b->Section;
    JobManager->RemoveJob(b);
    JobManager->UpdateQueue();
    // RemoveJob erases the section; the following pass rewrites Job.1 and Job.2 and deletes the
    // stale Job.3 key.
    EXPECT_FALSE(SettingsFile->SectionExists(gone));
    EXPECT_EQ(Main("Job.Count"), "2");
    EXPECT_EQ(Main("Job.1"), a->Section);
    EXPECT_EQ(Main("Job.2"), c->Section);
    EXPECT_EQ(Main("Job.3"), "<absent>");

    // A running job removed is stopped, and its section is not brought back.
    const std::string running = a->Section;
    ASSERT_EQ(a->State, jsDownloading);
    // RemoveJob frees the downloader before erasing the section, so the fake's range-key write on
    // destruction is wiped out with the section.
    JobManager->RemoveJob(a);
    EXPECT_FALSE(SettingsFile->SectionExists(running));
    EXPECT_EQ(JobManager->Count(), 1u);
    EXPECT_FALSE(JobManager->HasURL("http://h/a"));
}

TEST_F(JobManagerTest, NewJobWritesDefaultsAndLeavesNothingWhenDropped) {
    SettingsFile->WriteInteger("Main", "Sockets", 4);
    SettingsFile->WriteBool("Main", "DownloadImmediately", true);
    SettingsFile->WriteString("Main", "DownloadDirectory", "/tmp/dl/");
    std::string section;
    {
        auto job = JobManager->NewJob("http://h/x", "a remark", "http://h/page");
        section = job->Section;
        // In a fresh settings file the first section number is 1.
        EXPECT_EQ(section, "1");
        EXPECT_EQ(job->ReadInteger("Priority"), 3);
        EXPECT_EQ(job->ReadInteger("Sockets"), 4);
        EXPECT_TRUE(job->ReadBool("Selected"));
        EXPECT_EQ(job->ReadString("DownloadDirectory"), "/tmp/dl/");
        EXPECT_EQ(job->ReadString("Comment"), "a remark");
        EXPECT_EQ(job->ReadString("Referer"), "http://h/page");
        EXPECT_TRUE(SettingsFile->SectionExists(section));
    }
    // Dropping the unique_ptr without AppendJob removes the section again.
    EXPECT_FALSE(SettingsFile->SectionExists(section));
    EXPECT_EQ(Main("Section.Count"), "1");
    // Section.Count still reads 1 after the drop, so the next job gets section 2: numbers are not
    // reused.
    EXPECT_EQ(JobManager->NewJob("http://h/y", "", "")->Section, "2");

    // Absent settings give one engine, not wanted, no folder.
    SettingsFile->DeleteKey("Main", "Sockets");
    SettingsFile->DeleteKey("Main", "DownloadImmediately");
    SettingsFile->DeleteKey("Main", "DownloadDirectory");
    auto plain = JobManager->NewJob("http://h/z", "", "");
    EXPECT_EQ(plain->ReadInteger("Sockets"), 1);
    EXPECT_FALSE(plain->ReadBool("Selected"));
    EXPECT_EQ(plain->ReadString("DownloadDirectory"), "");
}

TEST_F(JobManagerTest, AppendPlacesAtTheEndAndHasURLIsExact) {
    Add("http://h/first");
    TJobItem* a = Add("http://h/File.zip");
    EXPECT_EQ(JobManager->IndexOf(a), 1);
    EXPECT_TRUE(a->ReadBool("InJobList"));
    EXPECT_TRUE(JobManager->HasURL("http://h/File.zip"));
    EXPECT_FALSE(JobManager->HasURL("http://h/file.zip"));
    EXPECT_FALSE(JobManager->HasURL("http://h/File.zip "));
}

TEST_F(JobManagerTest, EmptyPositionSectionGivesAJobThatEndsAsUnknownProtocol) {
    // The list points at a section that holds no keys.
    SettingsFile->WriteInteger("Main", "Job.Count", 1);
    SettingsFile->WriteString("Main", "Job.1", "77");
    delete JobManager;
    // LoadJobs creates a new manager; the old one was freed just above.
    LoadJobs();
    ASSERT_EQ(JobManager->Count(), 1u);
    TJobItem* job = JobManager->Job(0);
    // A job with no keys is not started by the load pass.
    EXPECT_EQ(job->State, jsStopped);
    job->WriteInteger("Priority", 3);
    job->WriteBool("Selected", true);
    JobManager->UpdateQueue();
    // Even when wanted at priority 3, its empty URL gets no downloader, so it is refused like an
    // unknown protocol.
    EXPECT_EQ(job->State, jsStopped);
    EXPECT_EQ(job->ReadString("Log1.Description"), "UnknownProtocol");
}

} // namespace

TEST_F(JobManagerTest, AppendAndRemoveReportTheirStatusNumbers) {
    std::vector<std::string> reports;
    SetStatusReporter([&reports](int status, TJobItem& job) {
        reports.push_back(job.Section + ":" + std::to_string(status));
    });
    SetLimit(0); // nothing starts, so only the list changes report
    TJobItem* job = Add("http://127.0.0.1:1/a.bin");
    const std::string section = job->Section;
    JobManager->RemoveJob(job);
    SetStatusReporter(nullptr);
    // Status 0 comes from AppendJob, and 99 from RemoveJob before the job is freed.
    EXPECT_EQ(reports, (std::vector<std::string>{section + ":0", section + ":99"}));
}

// The commands every caller uses: each changes only the given jobs and runs
// one queue pass, so the states follow at once.
TEST_F(JobManagerTest, JobCommandsChangeTheGivenJobsAndRunOnePass) {
    SetLimit(5);
    TJobItem* a = Add("http://h/a", 3, false);
    TJobItem* b = Add("http://h/b", 3, false);
    TJobItem* done = Add("http://h/done", 3, false);
    done->WriteBool("Completed", true);
    JobManager->UpdateQueue();

    // done is completed, so StartJobs leaves its Selected unset, and the pass keeps it completed.
    JobManager->StartJobs({a, done});
    EXPECT_EQ(States({a, b, done}), (S{jsDownloading, jsStopped, jsCompleted}));
    EXPECT_FALSE(done->ReadBool("Selected")) << "a finished job is not wanted again by Start";

    const auto logs = a->ReadInteger("LogCount");
    // Only a was wanted, so only a gets the "Stop" log entry.
    JobManager->StopJobs({a, b});
    EXPECT_EQ(States({a, b}), (S{jsStopped, jsStopped}));
    EXPECT_FALSE(a->ReadBool("Selected"));
    EXPECT_EQ(a->ReadInteger("LogCount"), logs + 1);
    EXPECT_EQ(a->ReadString("Log" + std::to_string(logs + 1) + ".Description"), "Stop");
    EXPECT_EQ(b->ReadInteger("LogCount"), 0) << "a job that was not wanted gets no entry";

    // Restart clears Completed and sets Selected, so the same pass starts done again.
    JobManager->RestartJobs({done});
    EXPECT_EQ(done->State, jsDownloading);
    EXPECT_FALSE(done->ReadBool("Completed"));
    EXPECT_EQ(done->ReadString("Download.Reset"), "Manually Restarted");

    JobManager->SetPriority({b}, 10); // 10 and over never start
    // Selected is now set, but priority 10 makes the pass stop the job anyway.
    JobManager->StartJobs({b});
    EXPECT_EQ(b->State, jsStopped);
    EXPECT_EQ(b->ReadInteger("Priority"), 10);
    JobManager->SetPriority({b}, 1);
    EXPECT_EQ(b->State, jsDownloading);

    const std::string section = b->Section;
    // The second b is skipped because IndexOf no longer finds it after the first removal.
    JobManager->DeleteJobs({b, b}, false, false); // a job listed twice goes once
    EXPECT_EQ(JobManager->Count(), 2u);
    EXPECT_EQ(JobManager->IndexOf(b), -1);
    EXPECT_FALSE(SettingsFile->SectionExists(section));
    EXPECT_EQ(JobManager->AllJobs(), (TJobList{a, done}));
}
