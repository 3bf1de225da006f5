// The scheduled start and stop, dialling, hanging up and shutting down, with
// NetworkManager and logind mocked on a private system bus and the time of
// day set through the clock seam.
#include "desktop/UnitSchedule.h"

#include "desktop/UnitStart.h"
#include "jobs/UnitJobManagement.h"
#include "platform/DateTimeText.h"
#include "platform/Timer.h"
#include "platform/dbus/testing/ServiceMocks.h"
#include "storage/UnitLogFiles.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

using namespace platform::testing;

namespace {

// Now returns whatever the test sets, while MonotonicMs keeps real steady time so timers still
// run.
class TestClock : public platform::Clock {
public:
    std::int64_t MonotonicMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    platform::UnixSeconds Now() override { return now; }
    platform::UnixSeconds now = 0;
};

// Records what the schedule asks of the window instead of showing anything.
class RecordingWindow : public TScheduleWindow {
public:
    std::vector<std::string> errors;
    int refreshes = 0;
    void ShowDialError(const std::string& text) override { errors.push_back(text); }
    void RefreshJobList() override { ++refreshes; }
};

// Today (or `days` later) at hh:mm, local time.
platform::UnixSeconds At(int h, int m, int days = 0) {
    return QDateTime(QDate::currentDate().addDays(days), QTime(h, m)).toSecsSinceEpoch();
}

class ScheduleTest : public ::testing::Test {
protected:
    // One private bus, holding the mocks and two profiles (one mobile and one wired), is shared by
    // the whole suite; if it fails to start, each test's SetUp fails its assertions.
    static void SetUpTestSuite() {
        App();
        bus = new PrivateSystemBus;
        if (bus->Started() && StartServiceMocks(*bus)) {
            mobile = AddProfile(*bus, "Mobile Provider", "gsm");
            wired = AddProfile(*bus, "Wired", "802-3-ethernet");
        }
    }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(bus->Started());
        ASSERT_FALSE(mobile.empty());
        // Calls recorded by earlier tests are cleared, so each test counts only its own.
        ClearCalls(*bus);
    }
    // The program folder with `extra` settings and two jobs that are not
    // wanted; the clock at `now`.
    void Open(const std::string& extra, platform::UnixSeconds now) {
        clock.now = now;
        setenv("VELOMAR_PROGRAM_PATH", dir.File("velomar").c_str(), 1);
        setenv("REGISTRY_DIR", dir.File("registry").c_str(), 1);
        // The extra lines land in section Main because it is the only section written.
        WriteFile(dir.File("velomar.ini"),
                  "[Main]\r\nInstalled=1\r\nInstalled.24=1\r\nInstalled.25=1\r\n"
                  "Installed.26=1\r\nInstalled.27=1\r\nInstalled.28=1\r\n"
                  "MaxDownloadingJobs=5\r\nSockets=1\r\nPulseInterval=100\r\nLogging=1\r\n"
                  "DownloadImmediately=0\r\nDownloadDirectory=" +
                      dir.File("Download/") + "\r\n" + extra);
        Restart();
    }
    void Restart() {
        // Stopping and starting the modules reads the settings again, the way a real restart
        // would.
        if (JobManager) StopModules();
        // The downloads of the wanted jobs never connect: port 9 of nothing.
        StartModules();
        // Wires the all-done report to AllJobsDone, so stopping the last running job can hang up
        // and shut down.
        JobManager->OnChange = [](TJobItem*, std::uint8_t code) {
            if (code == ncAllDone) AllJobsDone();
        };
        // Adds jobs only until there are two, so jobs kept across a restart are not duplicated.
        while (JobManager->Count() < 2)
            JobManager->AppendJob(JobManager->NewJob(
                "http://127.0.0.1:9/file" + std::to_string(JobManager->Count()), "", ""));
    }
    void TearDown() override {
        if (JobManager) StopModules();
    }
    int Wanted() const {
        int n = 0;
        for (std::size_t i = 0; i < JobManager->Count(); ++i)
            n += JobManager->Job(i)->ReadBool("Selected");
        return n;
    }
    // "<absent>" marks a key that was never written.
    std::string Main(const std::string& key) const {
        return SettingsFile->ReadString("Main", key, "<absent>");
    }

    static PrivateSystemBus* bus;
    static std::string mobile, wired;
    TempDir dir;
    TestClock clock;
    // Declared after clock, so the clock exists before it is installed and outlives its use.
    platform::ScopedClock useClock{&clock};
    RecordingWindow window;
};

PrivateSystemBus* ScheduleTest::bus = nullptr;
std::string ScheduleTest::mobile, ScheduleTest::wired;

} // namespace

// 12:30pm is 45000 seconds; "9:5" fails for its one-digit minutes, "13:00 PM" for an hour outside
// 1 to 12, and "10:00:" for its empty last part.
TEST(ScheduleTimeOfDay, StoredFormsAreRead) {
    const std::pair<const char*, int> good[] = {{"09:00", 9 * 3600}, {"9:00", 9 * 3600},
                                                {"00:00", 0},        {"23:59", 23 * 3600 + 3540},
                                                {"19:00:30", 68430}, {"7:05 PM", 19 * 3600 + 300},
                                                {"12:00 AM", 0},     {"12:30pm", 45000}};
    for (const auto& [text, seconds] : good)
        EXPECT_EQ(ReadTimeOfDay(text), seconds) << text;
    for (const char* bad : {"", "9", "24:00", "9:60", "9:5", "ab:cd", "13:00 PM", "1:2:3:4",
                            "quarter past", "10:00:"})
        EXPECT_FALSE(ReadTimeOfDay(bad)) << bad;
    // 19:05:09 loses its seconds.
    EXPECT_EQ(TimeOfDayText(19 * 3600 + 5 * 60 + 9), "19:05");
}

// Last is yesterday's 09:00 and the clock reads 10:30, so the check, seen late, still fires and
// dials the mobile entry once.
TEST_F(ScheduleTest, StartSeenLateFiresOnceADayAndDialsTheEntry) {
    Open("ScheduledStartUp=1\r\nScheduledStartUpTime=09:00\r\nUseDialUp=1\r\n"
         "DialUpEntry=Mobile Provider\r\nLastScheduledStartUp=" +
             platform::DateTimeToText(At(9, 0, -1)) + "\r\n",
         At(10, 30));
    CheckScheduledStart(window);
    EXPECT_EQ(Wanted(), 2);
    EXPECT_EQ(Main("LastScheduledStartUp"), platform::DateTimeToText(At(9, 0)));
    EXPECT_EQ(NetworkCalls(*bus, "ActivateConnection"), std::vector<std::string>{mobile});
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.refreshes, 1);

    // The program restarted at 11:00 the same day: nothing again.
    for (std::size_t i = 0; i < JobManager->Count(); ++i)
        JobManager->Job(i)->WriteBool("Selected", false);
    JobManager->UpdateQueue();
    clock.now = At(11, 0);
    Restart();
    CheckScheduledStart(window);
    EXPECT_EQ(Wanted(), 0);
    EXPECT_EQ(NetworkCalls(*bus, "ActivateConnection").size(), 1u);

    // Before the time of day nothing happens; the next day it fires again.
    clock.now = At(8, 59, 1);
    CheckScheduledStart(window);
    EXPECT_EQ(Wanted(), 0);
    // At 09:00 exactly the next day, now equals the due time, which counts as due.
    clock.now = At(9, 0, 1);
    CheckScheduledStart(window);
    EXPECT_EQ(Wanted(), 2);
}

TEST_F(ScheduleTest, MissingEntryDialsNothingAndStartsTheJobs) {
    // ScheduledStartUp is not set, because the check itself does not read it; an entry matching no
    // profile dials nothing and shows no error.
    Open("ScheduledStartUpTime=09:00\r\nUseDialUp=1\r\nDialUpEntry=Nowhere\r\n", At(9, 5));
    CheckScheduledStart(window);
    EXPECT_EQ(Wanted(), 2);
    EXPECT_TRUE(NetworkCalls(*bus, "ActivateConnection").empty());
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(ScheduleTest, FailedDialIsLoggedAndShownAndTheJobsStartAnyway) {
    // The lower-case entry still activates the mobile profile.
    Open("ScheduledStartUpTime=09:00\r\nUseDialUp=1\r\nDialUpEntry=mobile provider\r\n", At(12, 0));
    FailActivation(*bus, "The modem did not answer.");
    CheckScheduledStart(window);
    // Restored straight away, so later tests on the shared bus dial normally.
    RestoreActivation(*bus);
    EXPECT_EQ(window.errors, std::vector<std::string>{"The modem did not answer."});
    EXPECT_NE(ReadFile(LogFileName()).find("RasError: The modem did not answer."),
              std::string::npos);
    EXPECT_EQ(NetworkCalls(*bus, "ActivateConnection"), std::vector<std::string>{mobile});
    EXPECT_EQ(Wanted(), 2);
}

TEST_F(ScheduleTest, UnreadableStopTimeNeverFires) {
    // 25:00 cannot be read, so the stop never fires and LastScheduledHangUp stays unwritten.
    Open("ScheduledHangUpTime=25:00\r\n", At(23, 59));
    for (std::size_t i = 0; i < JobManager->Count(); ++i)
        JobManager->Job(i)->WriteBool("Selected", true);
    CheckScheduledHangUp(window);
    EXPECT_EQ(Wanted(), 2);
    EXPECT_EQ(Main("LastScheduledHangUp"), "<absent>");
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(ScheduleTest, StopWhileJobsRunHangsUpDialUpAndShutsDown) {
    Open("ScheduledHangUpTime=21:00\r\nDisconnectWhenComplete=1\r\nShutdownWhenDisconnect=1\r\n",
         At(21, 5));
    const std::string dialUp = MakeActive(*bus, mobile, "200");
    const std::string wiredUp = MakeActive(*bus, wired, "201");
    for (std::size_t i = 0; i < JobManager->Count(); ++i)
        JobManager->Job(i)->WriteBool("Selected", true);
    JobManager->UpdateQueue();
    // The queue is running before the stop, so stopping it leads to the all-done report.
    ASSERT_TRUE(JobManager->Active);

    CheckScheduledHangUp(window);
    EXPECT_EQ(Wanted(), 0);
    EXPECT_FALSE(JobManager->Active);
    // Every mobile connection (also those dialled by earlier tests), never the wired one.
    const std::vector<std::string> down = NetworkCalls(*bus, "DeactivateConnection");
    EXPECT_NE(std::find(down.begin(), down.end(), dialUp), down.end());
    EXPECT_EQ(std::find(down.begin(), down.end(), wiredUp), down.end());
    // Power-off comes from AllJobsDone, reached through the OnChange wired in Restart.
    EXPECT_EQ(LogindCalls(*bus, "PowerOff"), std::vector<std::string>{"0"});
}

TEST_F(ScheduleTest, ShutdownWithoutHangingUp) {
    Open("ShutdownWhenDisconnect=1\r\nDisconnectWhenComplete=0\r\n", At(12, 0));
    MakeActive(*bus, mobile, "300");
    // Called directly with hanging up off: the active mobile connection stays up and power-off
    // still happens.
    AllJobsDone();
    EXPECT_TRUE(NetworkCalls(*bus, "DeactivateConnection").empty());
    EXPECT_EQ(LogindCalls(*bus, "PowerOff"), std::vector<std::string>{"0"});
    // Reboot goes through logind the same way.
    RebootSystem();
    EXPECT_EQ(LogindCalls(*bus, "Reboot"), std::vector<std::string>{"0"});
}
