// A download killed (SIGKILL) at random moments and started again each time
// ends byte-identical: progress on disk never runs ahead of the partial file.
// Killed at each step of finishing, it finishes on the next start.
#include "engine/UnitDownloader.h"
#include "engine/UnitDownloaderFactory.h"
#include "engine/UnitTargetFile.h"
#include "engine/testing/CrashChild.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/FaultServer.h"
#include "platform/testing/TempDir.h"
#include "storage/UnitJobItem.h"
#include "storage/UnitLogFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>

namespace {

const char* const kChildDir = "VK_ENGINE_CRASH_CHILD";

pid_t Spawn(const std::string& dir, const char* test = "KilledAtRandomMomentsThenResumed",
            int killAtStep = 0) {
    return enginetest::SpawnJobChild(dir, kChildDir, std::string("EngineCrash.") + test,
                                     killAtStep);
}
using enginetest::WaitOrKill;

} // namespace

TEST(EngineCrash, KilledAtRandomMomentsThenResumed) {
    if (const char* dir = std::getenv(kChildDir)) enginetest::RunJobChild(dir);

    platform::testing::TempDir dir("vk-crash");
    platform::testing::FaultServer server;
    platform::testing::FaultRoute route;
    route.size = 2500000;
    route.lastModified = "Wed, 01 Jan 2020 00:00:00 GMT";
    route.chunk = 4096; // about 800 KB/s per connection
    route.delayMs = 5;
    server.Route("/k.bin", route);
    const std::string data = platform::testing::PatternBytes(0, route.size);
    {
        TDownloaderINIFile ini(dir.File("velomar.ini"));
        ini.WriteString("Main", "HTTP.MinRangeSize", "51200");
        ini.WriteString("Main", "HTTP.MaxRangeSize", "204800");
        ini.WriteString("1", "URL", server.Url("/k.bin"));
        ini.WriteString("1", "DownloadDirectory", dir.File("dl"));
        ini.WriteInteger("1", "Sockets", 3);
    }
    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 rnd(seed);
    int killed = 0, result = -1;
    for (int round = 0; round < 8 && result < 0; ++round) {
        pid_t pid = Spawn(dir.Path());
        ASSERT_GT(pid, 0);
        result = WaitOrKill(pid, 60 + int(rnd() % 300));
        killed += result == -1;
    }
    if (result < 0) {
        pid_t pid = Spawn(dir.Path());
        ASSERT_GT(pid, 0);
        result = WaitOrKill(pid, 60000);
    }
    ASSERT_EQ(result, 0) << "seed " << seed;
    RecordProperty("kills", killed);
    EXPECT_GE(killed, 1) << "seed " << seed;
    EXPECT_TRUE(platform::testing::ReadFile(dir.File("dl/k.bin")) == data)
        << "seed " << seed << ", killed " << killed << " times";
    EXPECT_FALSE(FileExists(dir.File("dl/k.bin._")));
}

TEST(EngineCrash, KilledAtEachStepOfTheFinishThenFinished) {
    if (const char* dir = std::getenv(kChildDir)) enginetest::RunJobChild(dir);

    platform::testing::FaultServer server;
    platform::testing::FaultRoute route;
    route.size = 300000;
    route.lastModified = "Wed, 01 Jan 2020 00:00:00 GMT";
    server.Route("/f.bin", route);
    const std::string data = platform::testing::PatternBytes(0, route.size);
    const int kSteps = 9; // the finishing steps that call the probe
    std::vector<int> steps;
    for (int s = 1; s <= kSteps; ++s)
        steps.push_back(s);
    const unsigned seed = std::random_device()();
    std::shuffle(steps.begin(), steps.end(), std::mt19937(seed));
    for (int step : steps) {
        platform::testing::TempDir dir("vk-finish");
        {
            TDownloaderINIFile ini(dir.File("velomar.ini"));
            ini.WriteString("Main", "HTTP.MinRangeSize", "51200");
            ini.WriteString("Main", "HTTP.MaxRangeSize", "204800");
            ini.WriteString("Main", "MaxRetries", "2");
            ini.WriteString("1", "URL", server.Url("/f.bin"));
            ini.WriteString("1", "DownloadDirectory", dir.File("dl"));
            ini.WriteInteger("1", "Sockets", 3);
        }
        const char* name = "KilledAtEachStepOfTheFinishThenFinished";
        pid_t pid = Spawn(dir.Path(), name, step);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitOrKill(pid, 20000), -2) << "step " << step << ", seed " << seed;
        const std::size_t before = server.Requests().size();
        pid = Spawn(dir.Path(), name);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitOrKill(pid, 20000), 0) << "step " << step << ", seed " << seed;
        EXPECT_LE(server.Requests().size() - before, 8u)
            << "finishing takes a head and at most the file's ranges, step " << step;
        EXPECT_TRUE(platform::testing::ReadFile(dir.File("dl/f.bin")) == data) << "step " << step;
        EXPECT_FALSE(FileExists(dir.File("dl/f.bin._"))) << "step " << step;
        TDownloaderINIFile ini(dir.File("velomar.ini"));
        EXPECT_EQ(ini.ReadString("1", "Download.Ranges.Count", ""), "") << "step " << step;
    }
}
