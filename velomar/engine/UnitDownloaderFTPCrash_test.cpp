// An ftp:// download killed (SIGKILL) at random moments and started again
// each time ends byte-identical: every range restarts with REST at the
// position on disk, which never runs ahead of the partial file.
#include "engine/UnitDownloaderFactory.h"
#include "engine/UnitTargetFile.h"
#include "engine/testing/CrashChild.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/FaultServer.h"
#include "platform/testing/FtpFaultServer.h"
#include "platform/testing/TempDir.h"
#include "storage/UnitJobItem.h"
#include "storage/UnitLogFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>

namespace {

// Environment variable that hands the job directory to a child process; when it is set, the test
// body runs the job itself instead of driving the rounds.
const char* const kChildDir = "VK_ENGINE_FTP_CRASH_CHILD";

// Starts a child that reruns this same test with the variable set, so each kill ends a whole
// process and only the directory carries state into the next run.
pid_t Spawn(const std::string& dir) {
    return enginetest::SpawnJobChild(dir, kChildDir, "FtpCrash.KilledAtRandomMomentsThenResumed");
}
using enginetest::WaitOrKill;

} // namespace

TEST(FtpCrash, KilledAtRandomMomentsThenResumed) {
    // In a child process the job is run from here.
    if (const char* dir = std::getenv(kChildDir)) enginetest::RunJobChild(dir);

    platform::testing::TempDir dir("vk-ftp-crash");
    platform::testing::FtpScript script;
    script.size = 2500000;
    script.chunk = 4096; // about 800 KB/s per connection
    script.delayMs = 5;
    platform::testing::FtpFaultServer server(script);
    const std::string data = platform::testing::PatternBytes(0, script.size);
    {
        TDownloaderINIFile ini(dir.File("velomar.ini"));
        // Ranges of 50 KB to 200 KB over 2 500 000 bytes make many ranges, so a kill usually lands
        // with several ranges part-written.
        ini.WriteString("Main", "FTP.MinRangeSize", "51200");
        ini.WriteString("Main", "FTP.MaxRangeSize", "204800");
        ini.WriteString("1", "URL", server.Url("/k.bin"));
        ini.WriteString("1", "DownloadDirectory", dir.File("dl"));
        ini.WriteInteger("1", "Sockets", 3);
    }
    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 rnd(seed);
    int killed = 0, result = -1;
    // Up to eight rounds, each with a random limit of 60 to 359 (rnd() % 300 is 0 to 299, plus
    // 60); a result of -1 counts as a kill, and the loop stops once a child ends on its own.
    for (int round = 0; round < 8 && result < 0; ++round) {
        pid_t pid = Spawn(dir.Path());
        ASSERT_GT(pid, 0);
        result = WaitOrKill(pid, 60 + int(rnd() % 300));
        killed += result == -1;
    }
    // If every round was killed, one last run with a long limit must finish the download.
    if (result < 0) {
        pid_t pid = Spawn(dir.Path());
        ASSERT_GT(pid, 0);
        result = WaitOrKill(pid, 60000);
    }
    // The seed goes into each message so a failing sequence of kill moments can be replayed.
    ASSERT_EQ(result, 0) << "seed " << seed;
    RecordProperty("kills", killed);
    // Without at least one kill, the run proved nothing about resuming.
    EXPECT_GE(killed, 1) << "seed " << seed;
    EXPECT_TRUE(platform::testing::ReadFile(dir.File("dl/k.bin")) == data)
        << "seed " << seed << ", killed " << killed << " times";
    // The "._" partial file must be gone once the download has completed.
    EXPECT_FALSE(FileExists(dir.File("dl/k.bin._")));
}
