// What a failed attempt says, and whether and when it is tried again.
#include "engine/UnitDownloaderHTTP.h"
#include "engine/UnitTargetFile.h"
#include "engine/testing/EngineTestSupport.h"
#include "platform/testing/FaultServer.h"

#include <cerrno>
#include <fstream>

using namespace enginetest;
using platform::testing::FaultRoute;
using platform::testing::FaultServer;
using platform::testing::PatternBytes;
using platform::testing::ReadFile;
using platform::testing::RunUntil;

namespace {

// Pattern serves size bytes with a fixed Last-Modified. Raw makes the server send answer as it
// stands instead of a built reply. HasControlBytes looks for bytes below 0x20, or 0x7F, in the
// info of any log entry.
class ReasonsDownload : public EngineFixture {
protected:
    static FaultRoute Pattern(std::int64_t size) {
        FaultRoute r;
        r.size = size;
        r.lastModified = "Tue, 15 Nov 1994 08:12:31 GMT";
        return r;
    }
    static FaultRoute Raw(const std::string& answer) {
        FaultRoute r;
        r.rawOnly = true;
        r.raw = answer;
        return r;
    }
    static bool HasControlBytes(TDownloadInfo& job) {
        for (const auto& l : Log(job))
            for (char c : l.info)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
        return false;
    }
    FaultServer server;
};

// A file layer whose disk fills after `room` bytes.
std::int64_t room = 0;
// Writes at most room bytes with pwrite, then fails with ENOSPC. Example: with 100 bytes of room,
// a call for 250 writes 100, and the next call fails.
long FullDiskWrite(int fd, const void* data, std::size_t count, std::int64_t offset) {
    if (room <= 0) {
        errno = ENOSPC;
        return -1;
    }
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(room, std::int64_t(count)));
    const long written = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (written > 0) room -= written;
    return written;
}

} // namespace

// Each answer breaks the exchange in a different way; each job must fail, and its log must name
// what went wrong.
TEST_F(ReasonsDownload, AnswersThatSayNothingUsableAreNamed) {
    struct Case {
        const char* path;
        FaultRoute route;
        const char* says;
    };
    const Case cases[] = {
        {"/closed", Raw(""), "closed the connection without an answer"},
        {"/cut", Raw("HTTP/1.0 200 OK\r\nContent-Len"), "in the middle of its header"},
        {"/ssh", Raw("SSH-2.0-OpenSSH_9.2\r\n\r\n"), "unreadable header: SSH-2.0-OpenSSH_9.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.Route(c.path, c.route);
        TJobItem& job = NewJob(server.Url(c.path), 1);
        ASSERT_EQ(Run(job), ncFailed);
        EXPECT_TRUE(HasLog(job, "Error", c.says)) << LogText(job);
    }
}

// Server text with escape sequences, in a status line and in a redirect target, must be logged
// with its control bytes escaped as \x followed by two hex digits. MaxRetries leaves room for a
// retry, but the redirect job must end without one.
TEST_F(ReasonsDownload, ControlCharactersFromTheServerAreStoredAndShownEscaped) {
    server.Route("/title", Raw("HTTP/1.0 404 Not\x1b]0;owned\x07 Found\r\n\r\n"));
    FaultRoute away;
    away.status = 302;
    away.location = server.Url("/x\x1b[2Jy");
    server.Route("/away", away);
    Main("MaxRetries", "3");
    for (const char* path : {"/title", "/away"}) {
        SCOPED_TRACE(path);
        TJobItem& job = NewJob(server.Url(path), 1);
        ASSERT_EQ(Run(job), ncFailed);
        EXPECT_FALSE(HasControlBytes(job)) << LogText(job);
        std::string shown;
        for (int n = 1; n <= job.ReadInteger("LogCount"); ++n)
            shown += ReadLogEntry(job, n).Text + "\n";
        EXPECT_NE(shown.find(path[1] == 't' ? "Not\\x1b]0;owned\\x07 Found" : "/x\\x1b[2Jy"),
                  std::string::npos)
            << shown;
    }
    // An address that cannot be sent is not tried again.
    TJobItem& job = *jobs_.back();
    EXPECT_TRUE(HasLog(job, "Error", "control characters")) << LogText(job);
    EXPECT_FALSE(HasLog(job, "WaitForRetry"));
    // 0x9d is escaped like the ASCII controls, while 0xe9 passes through unchanged.
    EXPECT_EQ(EscapeControls("a\tb\x7f\x9d\xe9"), "a\\x09b\\x7f\\x9d\xe9");
}

// A regular file sits where a folder is needed, so the partial file cannot be opened. Despite
// MaxRetries 5, the job fails without a retry and logs the system's reason.
TEST_F(ReasonsDownload, AFolderThatCannotBeWrittenFailsAtOnceWithTheSystemsReason) {
    server.Route("/f.bin", Pattern(1000));
    std::ofstream(dir_.File("plain")) << "a file, not a folder";
    Main("MaxRetries", "5");
    TJobItem& job = NewJob(server.Url("/f.bin"), 1);
    job.WriteString("DownloadDirectory", dir_.File("plain/sub"));
    ASSERT_EQ(Run(job), ncFailed);
    EXPECT_TRUE(
        HasLog(job, "Error", "Cannot open " + dir_.File("plain/sub/f.bin._") + ": Not a directory"))
        << LogText(job);
    EXPECT_FALSE(HasLog(job, "WaitForRetry")) << LogText(job);
}

// A full disk was reported as "The server sent data out of place".
TEST_F(ReasonsDownload, AFullDiskSaysSo) {
    server.Route("/full.bin", Pattern(400000));
    // With no size allocation the body is the first write, so the 400000-byte body fills the
    // 150000 bytes of room partway through.
    Main("AllocFileSize", "0");
    room = 150000;
    SetTargetWriteForTest(FullDiskWrite);
    TJobItem& job = NewJob(server.Url("/full.bin"), 1);
    const int code = Run(job);
    // The normal write is restored before any ASSERT can leave the test early, so later tests
    // write normally.
    SetTargetWriteForTest(nullptr);
    ASSERT_EQ(code, ncFailed);
    EXPECT_TRUE(
        HasLog(job, "Error", "Cannot write to " + Downloads() + "/full.bin._: The disk is full"))
        << LogText(job);
    EXPECT_FALSE(HasLog(job, "Error", "out of place")) << LogText(job);
    std::string part = ReadFile(Downloads() + "/full.bin._");
    EXPECT_TRUE(part.substr(0, 150000) == PatternBytes(0, 150000)) << "what fitted is in place";
}

// A 503 whose Retry-After is in seconds waits that long instead of RetryDelay. A 429 whose
// Retry-After date lies far ahead fails after a single request.
TEST_F(ReasonsDownload, RetryAfterOfA503Or429IsWaitedForBeforeTheNextAttempt) {
    struct Case {
        int status;
        const char* retryAfter;
        std::int64_t waitMs;
    };
    const Case cases[] = {{503, "30", 30000}, {429, "Tue, 15 Nov 2094 08:12:31 GMT", 0}};
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    Main("MaxRetries", "3");
    Main("RetryDelay", "1");
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/busy" + std::to_string(++round);
        FaultRoute busy;
        busy.status = c.status;
        busy.headers = {{"Retry-After", c.retryAfter}};
        server.Route(path, busy);
        TJobItem& job = NewJob(server.Url(path), 1);
        job.SetState(jsDownloading);
        if (c.waitMs == 0) { // seventy years: the server does not want to be asked again
            ASSERT_TRUE(RunUntil([&] { return Finished(job); }));
            EXPECT_EQ(finished_[&job], ncFailed);
            EXPECT_TRUE(HasLog(job, "Error", "not to be asked again")) << LogText(job);
            EXPECT_EQ(server.RequestsFor(path).size(), 1u);
            continue;
        }
        ASSERT_TRUE(
            RunUntil([&] { return job.Downloader && job.Downloader->State == psWaitRetry; }));
        EXPECT_EQ(job.Downloader->RetryWaitMs(), c.waitMs) << "not the 1 s of RetryDelay";
        // One second short of the wait, 300 ms of running must bring no new request. Then the
        // route serves a real file, the last second passes, and the retry must fetch all of it.
        clock.Advance(c.waitMs - 1000);
        platform::testing::RunFor(300);
        EXPECT_EQ(job.Downloader->State, psWaitRetry);
        EXPECT_EQ(server.RequestsFor(path).size(), 1u);
        server.Route(path, Pattern(70000));
        clock.Advance(1000);
        ASSERT_TRUE(RunUntil([&] { return Finished(job); }));
        EXPECT_EQ(finished_[&job], ncSucceeded) << LogText(job);
        EXPECT_TRUE(ReadFile(Downloads() + path) == PatternBytes(0, 70000));
    }
}
