// Answers that say something else than they seem to, from our own fault
// server: each case either ends with exactly the server's bytes on disk or
// fails with a reason, never with other bytes reported as success.
#include "engine/UnitDownloaderHTTP.h"
#include "engine/UnitHTTPText.h"
#include "engine/UnitTargetFile.h"
#include "engine/testing/EngineTestSupport.h"
#include "platform/testing/FaultServer.h"

#include <functional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace enginetest;
using platform::testing::FaultRoute;
using platform::testing::FaultServer;
using platform::testing::PatternBytes;
using platform::testing::ReadFile;

namespace {

// A fixed Last-Modified date, so the validators sent in If-Range can be checked against a known
// value.
const char* const kDate = "Tue, 15 Nov 1994 08:12:31 GMT";

// A route serving size pattern bytes with that date; each case then changes one aspect of it.
FaultRoute Pattern(std::int64_t size) {
    FaultRoute r;
    r.size = size;
    r.lastModified = kDate;
    return r;
}

class Answers : public EngineFixture {
protected:
    // Counts only the GET requests the server saw for a path, so HEAD requests are left out.
    std::size_t Gets(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : server.RequestsFor(path))
            n += r.method == "GET";
        return n;
    }
    FaultServer server;
};

// One row gives a name for the messages, a change to the route, the number of sockets the job may
// use, and the expected outcome.
struct Case {
    const char* name;
    std::function<void(FaultRoute&)> setup;
    int sockets;
    // Expected: the bytes on disk, or (when `fails`) a part of the reason.
    bool fails;
    const char* reason;
};

} // namespace

// Each case gets its own path (/c1.bin, /c2.bin, ...), which keeps the server's request records
// and the saved files apart.
TEST_F(Answers, EveryAnswerIsFramedByWhatItSays) {
    const std::int64_t size = 300000;
    const Case cases[] = {
        {"partial answer without Content-Range",
         [](FaultRoute& r) { r.partialWithoutRange = true; }, 3, false, ""},
        {"chunked whole file",
         [](FaultRoute& r) {
             r.chunked = true;
             r.acceptRanges = false;
             // Neither 7001 nor 4099 divides 300000, so the last chunk is a short one.
             r.chunk = 7001;
         },
         3, false, ""},
        {"chunked ranges",
         [](FaultRoute& r) {
             r.chunked = true;
             r.chunk = 4099;
         },
         3, false, ""},
        {"head smaller than the file", [](FaultRoute& r) { r.headLength = 100000; }, 3, false, ""},
        {"head smaller, no ranges",
         [](FaultRoute& r) {
             // The HEAD claims 100000 bytes while the GET delivers all 300000.
             r.headLength = 100000;
             r.acceptRanges = false;
         },
         1, false, ""},
        {"head smaller, no size on GET",
         [](FaultRoute& r) {
             r.headLength = 100000;
             r.acceptRanges = false;
             r.contentLength = false;
             r.headers = {{"X-Length", "none"}};
         },
         1, false, ""},
        {"HEAD refused with 405", [](FaultRoute& r) { r.headStatus = 405; }, 3, false, ""},
        {"HEAD refused with 403", [](FaultRoute& r) { r.headStatus = 403; }, 3, false, ""},
        {"HEAD refused with 501", [](FaultRoute& r) { r.headStatus = 501; }, 3, false, ""},
        {"an interim answer first", [](FaultRoute& r) { r.interim = true; }, 3, false, ""},
        {"lines ended by LF alone", [](FaultRoute& r) { r.bareLF = true; }, 3, false, ""},
        {"two Content-Length fields that disagree",
         [](FaultRoute& r) {
             r.contentLength = false;
             // Two disagreeing sizes must fail the job instead of trusting either number.
             r.headers = {{"Content-Length", "1000"}, {"Content-Length", "300000"}};
         },
         3, true, "two different sizes"},
        {"a list of equal Content-Length values",
         [](FaultRoute& r) {
             r.contentLength = false;
             r.acceptRanges = false;
             // The same size repeated as a list in one field is accepted as that size.
             r.headers = {{"Content-Length", "300000, 300000"}};
         },
         1, false, ""},
        {"a body in a coding that is not the file",
         [](FaultRoute& r) {
             r.acceptRanges = false;
             // The body arrives in a transfer coding that is not the file's bytes, so saving it as
             // is would report the wrong bytes as success.
             r.headers = {{"Transfer-Encoding", "gzip"}};
         },
         1, true, "transfer coding"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/c" + std::to_string(++n) + ".bin";
        FaultRoute r = Pattern(size);
        c.setup(r);
        server.Route(path, r);
        TJobItem& job = NewJob(server.Url(path), c.sockets);
        const int code = Run(job);
        const std::string file = Downloads() + path;
        // A failing case must leave no file under the final name; a passing case must leave
        // exactly the pattern bytes there.
        if (c.fails) {
            EXPECT_EQ(code, ncFailed) << c.name << "\n" << LogText(job);
            EXPECT_TRUE(HasLog(job, "Error", c.reason)) << c.name << "\n" << LogText(job);
            EXPECT_FALSE(FileExists(file)) << c.name;
        } else {
            EXPECT_EQ(code, ncSucceeded) << c.name << "\n" << LogText(job);
            EXPECT_TRUE(ReadFile(file) == PatternBytes(0, size))
                << c.name << ": " << ReadFile(file).size() << " bytes\n"
                << LogText(job);
        }
    }
}

TEST_F(Answers, AFileChangedBetweenTwoConnectionsOfOneAttemptIsFetchedAnew) {
    // The first connection ends early; then the file changes. Each row is a
    // server that tells it another way.
    struct Row {
        const char* name;
        bool ignoresIfRange;
        bool newDate;
    } rows[] = {{"If-Range honoured", false, true},
                {"If-Range ignored, a new date on the range", true, true},
                {"If-Range ignored, a new tag on the range", true, false}};
    const std::int64_t size = 300000;
    int n = 0;
    for (const Row& row : rows) {
        const std::string path = "/m" + std::to_string(++n) + ".bin";
        // The content served after the switch is a different stretch of the pattern bytes, so a
        // mix of the two files would not compare equal.
        auto changed = std::make_shared<FaultRoute>();
        changed->body = PatternBytes(size * 7, size);
        // Rows with a new date change Last-Modified, while the third row keeps the date and
        // changes only the ETag, from "one" to "two".
        changed->lastModified = row.newDate ? "Wed, 16 Nov 1994 08:12:31 GMT" : kDate;
        changed->etag = row.newDate ? "" : "\"two\"";
        changed->ignoreIfRange = row.ignoresIfRange;
        FaultRoute r = Pattern(size);
        r.etag = row.newDate ? "" : "\"one\"";
        // The first connection ends early, and the route then switches to the changed file.
        r.closeAfter = 70000;
        r.switchAfter = 1;
        r.after = changed;
        server.Route(path, r);
        TJobItem& job = NewJob(server.Url(path), 1);
        ASSERT_EQ(Run(job), ncSucceeded) << row.name << "\n" << LogText(job);
        EXPECT_TRUE(ReadFile(Downloads() + path) == changed->body) << row.name << "\n"
                                                                   << LogText(job);
        // The job records why it started the file over.
        EXPECT_EQ(job.ReadString("Download.LastReset"), "Modified") << row.name;
        const auto asked = server.RequestsFor(path);
        // Request index 2 is the resumed range. Its If-Range carries the first file's validator:
        // the date, or the tag "one" when the date did not change.
        EXPECT_EQ(asked.at(2).Header("If-Range"), row.newDate ? kDate : "\"one\"") << row.name;
    }
}

TEST_F(Answers, RedirectOnlyOnGetAndAnEmptyFile) {
    FaultRoute signed_ = Pattern(100000);
    // getLocation redirects only the GET, and the saved name follows the final address, real.bin.
    signed_.getLocation = server.Url("/store/real.bin");
    server.Route("/signed.bin", signed_);
    server.Route("/store/real.bin", Pattern(100000));
    TJobItem& job = NewJob(server.Url("/signed.bin"), 2);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(ReadFile(Downloads() + "/real.bin") == PatternBytes(0, 100000));

    // Nothing to fetch: the open range gets 416.
    server.Route("/empty.bin", Pattern(0));
    // A zero-byte file must still produce an empty file under its name.
    TJobItem& empty = NewJob(server.Url("/empty.bin"), 3);
    ASSERT_EQ(Run(empty), ncSucceeded) << LogText(empty);
    EXPECT_TRUE(FileExists(Downloads() + "/empty.bin"));
    EXPECT_EQ(ReadFile(Downloads() + "/empty.bin"), "");
    // The same from a server that refuses HEAD, so the head asks for bytes 0-.
    FaultRoute noHead = Pattern(0);
    // Refusing HEAD makes the head use a GET instead, so the empty file is fetched as a range
    // request.
    noHead.headStatus = 405;
    server.Route("/empty2.bin", noHead);
    TJobItem& empty2 = NewJob(server.Url("/empty2.bin"), 3);
    ASSERT_EQ(Run(empty2), ncSucceeded) << LogText(empty2);
    EXPECT_EQ(ReadFile(Downloads() + "/empty2.bin"), "");
}

TEST_F(Answers, AClaimedSizeBeyondTheFreeSpaceFailsBeforeAnyAllocation) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir_.Path().c_str(), &st), 0);
    const std::int64_t free = std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
    FaultRoute r = Pattern(1000);
    r.acceptRanges = false;
    // The claimed size is at least twice the free space and at least 1 TiB (1 << 40 bytes).
    r.headLength = std::max<std::int64_t>(free * 2, 1LL << 40);
    server.Route("/tb.bin", r);
    // Retries are allowed so the test can show that none is scheduled.
    Main("MaxRetries", "3");
    TJobItem& job = NewJob(server.Url("/tb.bin"), 1);
    ASSERT_EQ(Run(job), ncFailed) << LogText(job);
    EXPECT_TRUE(HasLog(job, "Error", "free disk space")) << LogText(job);
    EXPECT_FALSE(HasLog(job, "WaitForRetry")) << "a retry cannot make room";
    struct stat part {};
    if (::stat((Downloads() + "/tb.bin._").c_str(), &part) == 0) {
        EXPECT_LT(part.st_size, 1 << 20) << "no sparse file of the claimed size";
    }
    // The size check happens on the head alone, so no GET is ever sent.
    EXPECT_EQ(Gets("/tb.bin"), 0u);
}

TEST_F(Answers, IPv6LiteralsAndARedirectToOne) {
    // The test is skipped where no IPv6 loopback server can be started.
    std::unique_ptr<FaultServer> v6;
    try {
        v6 = std::make_unique<FaultServer>(true);
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    v6->Route("/six.bin", Pattern(200000));
    TJobItem& job = NewJob(v6->Url("/six.bin"), 3);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(ReadFile(Downloads() + "/six.bin") == PatternBytes(0, 200000));
    // The Host header keeps the brackets around the literal and appends the port.
    EXPECT_EQ(v6->RequestsFor("/six.bin").front().Header("Host"),
              "[::1]:" + std::to_string(v6->Port()));

    FaultRoute moved;
    moved.status = 302;
    moved.location = v6->Url("/six.bin");
    server.Route("/four", moved);
    TJobItem& redirected = NewJob(server.Url("/four"), 2);
    // A separate download folder keeps this copy apart from the first six.bin.
    redirected.WriteString("DownloadDirectory", Downloads() + "/r");
    ASSERT_EQ(Run(redirected), ncSucceeded) << LogText(redirected);
    EXPECT_TRUE(ReadFile(Downloads() + "/r/six.bin") == PatternBytes(0, 200000));
}

TEST_F(Answers, AnAddressOutsideASCIIIsSentEncoded) {
    const std::string escaped = "/%E6%97%A5%E6%9C%AC.txt";
    server.Route(escaped, Pattern(5000));
    // The encoded URL must equal the URL of the escaped route the server listens on.
    const std::string url = http::EncodeURL(server.Url("/日本.txt"));
    EXPECT_EQ(url, server.Url(escaped));
    TJobItem& job = NewJob(url, 1);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    // Both requests, the head's and the body's, reach the escaped path.
    EXPECT_EQ(server.RequestsFor(escaped).size(), 2u);
}

TEST_F(Answers, ARenameThatFailsFailsTheJobWithItsReasonAndNoCrawl) {
    server.Route("/f.bin", Pattern(300000));
    Main("MaxRetries", "3");
    // A folder of the final name appears after the name was chosen.
    const std::string target = Downloads() + "/f.bin";
    // At the "dated" step of finishing, a folder appears under the final name, so the rename fails
    // with "Is a directory".
    TDownloader::FinishProbe = [&](const char* step) {
        if (std::string(step) == "dated") ForceDirectories(target + "/inside");
    };
    TJobItem& job = NewJob(server.Url("/f.bin"), 3);
    const int code = Run(job);
    TDownloader::FinishProbe = nullptr;
    ASSERT_EQ(code, ncFailed) << LogText(job);
    EXPECT_TRUE(HasLog(job, "Error", "Is a directory")) << LogText(job);
    EXPECT_FALSE(HasLog(job, "WaitForRetry")) << "the same rename would fail again";
    // The body was fetched with three GETs, and no further request followed the failed rename.
    EXPECT_EQ(Gets("/f.bin"), 3u);
    // Out of the way, the next start finishes the file without fetching it.
    ASSERT_EQ(::rmdir((target + "/inside").c_str()), 0);
    ASSERT_EQ(::rmdir(target.c_str()), 0);
    // The second run finds every range complete and only renames, so the GET count stays at three.
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(ReadFile(target) == PatternBytes(0, 300000));
    EXPECT_EQ(Gets("/f.bin"), 3u);
}

TEST_F(Answers, ProgressWithoutItsLayoutStartsOverInsteadOfCrawling) {
    // What a stop between clearing the progress keys and the rename left.
    server.Route("/lost.bin", Pattern(300000));
    TJobItem& job = NewJob(server.Url("/lost.bin"), 3);
    // Leaves the state of a finished layout whose progress keys were already cleared: the size,
    // the date and the chosen target, plus a complete partial file.
    job.WriteString("Download.Last-Modified", kDate);
    job.WriteInteger("Download.Content-Length", 300000);
    job.WriteString("Download.Target", Downloads() + "/lost.bin");
    job.WriteString("Download.Target.For", Downloads() + "/lost.bin");
    ASSERT_TRUE(ForceDirectories(Downloads()));
    TTargetFile part;
    ASSERT_TRUE(part.Open(Downloads() + "/lost.bin._", true));
    const std::string data = PatternBytes(0, 300000);
    ASSERT_TRUE(part.WriteAt(0, data.data(), data.size()));
    part.Close();
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(ReadFile(Downloads() + "/lost.bin") == data);
    // At most three GETs: the job starts over with a fresh layout instead of fetching the file a
    // byte at a time.
    EXPECT_LE(Gets("/lost.bin"), 3u);
}
