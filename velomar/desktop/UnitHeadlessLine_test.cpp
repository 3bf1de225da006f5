// The line terminal mode shows for a job, built in this process against our
// fault server, so a wait of many seconds is read without waiting for it.
#include "desktop/UnitHeadless.h"
#include "engine/testing/EngineTestSupport.h"
#include "platform/testing/FaultServer.h"

using platform::testing::FaultRoute;
using platform::testing::RunUntil;

namespace {

class HeadlessLine : public enginetest::EngineFixture {
protected:
    platform::testing::FaultServer server;
};

} // namespace

// A job waiting to retry showed "0 B/s left ?", which told nothing.
TEST_F(HeadlessLine, AJobWaitingToRetryShowsWhenAndWhy) {
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    FaultRoute busy;
    busy.rawOnly = true;
    busy.raw = "HTTP/1.0 503 Busy\x1b[2J\r\nRetry-After: 20\r\n\r\n";
    server.Route("/busy.bin", busy);
    Main("MaxRetries", "4");
    Main("RetryDelay", "1");
    TJobItem& job = NewJob(server.Url("/busy.bin"), 1);
    job.SetState(jsDownloading);
    ASSERT_TRUE(RunUntil([&] { return job.Downloader && job.Downloader->State == psWaitRetry; }));
    EXPECT_EQ(HeadlessProgressLine(job),
              "busy.bin  retry 1 of 4 in 20 s: HTTP/1.0 503 Busy\\x1b[2J");
    clock.Advance(5500);
    Main("AlwaysRetry", "1");
    EXPECT_EQ(HeadlessProgressLine(job), "busy.bin  retry 1 in 15 s: HTTP/1.0 503 Busy\\x1b[2J");
    job.SetState(jsStopped);
}
