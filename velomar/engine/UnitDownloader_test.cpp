// The downloader's decisions without a network: address split, file names,
// range layout, resume or reset, accounting, figures and the retry rules.
#include "engine/UnitDownloaderHTTP.h"
#include "engine/UnitHTTPText.h"
#include "engine/testing/EngineTestSupport.h"

#include <fstream>
#include <sys/stat.h>

using namespace enginetest;

namespace {

// Each timer the downloader asks the platform for is a ManualTimer, so tests can read its interval
// and its enabled and soon flags without real time passing. `codes` collects every notification
// byte the downloader reports through its callback.
class DownloaderUnit : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The lambda overwrites `timer` on every call, so it always points at the most recently
        // made timer. That object is owned by the returned unique_ptr, not by the fixture.
        platform::SetTimerMaker([this] {
            auto t = std::make_unique<ManualTimer>();
            timer = t.get();
            return t;
        });
    }
    // Make wires the notification callback into `codes` and runs one pulse before returning. Tests
    // that call ParseURL or TargetPath straight after Make rely on that first step having filled
    // TempInfo.
    std::unique_ptr<THTTPDownloader> Make(TJobItem& job) {
        auto d =
            std::make_unique<THTTPDownloader>(job, [this](std::uint8_t c) { codes.push_back(c); });
        d->Pulse(); // psStartup: temp info with Location
        return d;
    }
    // Non-owning pointer, null until a downloader has created its timer.
    ManualTimer* timer = nullptr;
    std::vector<int> codes;
};

// Returns a reference to the heap object behind the new unique_ptr, not to the vector slot. A
// later push_back that reallocates Engines does not invalidate it, which the accounting test
// depends on when it calls AddEngine twice.
THTTPDownloaderSocket& AddEngine(TDownloader& d) {
    d.Engines.push_back(std::make_unique<THTTPDownloaderSocket>(true));
    return static_cast<THTTPDownloaderSocket&>(*d.Engines.back());
}

} // namespace

// The log holds exactly one entry after construction even though "Old" was added first, so the
// test expects construction to drop earlier entries. It also expects the timer to take its
// interval from PulseInterval and to be running before any pulse.
TEST_F(DownloaderUnit, ConstructionLogsStartUpAndArmsThePulse) {
    TJobItem& job = NewJob("http://h/f");
    job.AddLog(ltInfo, "Old", "");
    // The setting is written before the downloader is built, because the test expects the interval
    // to be read at construction.
    Main("PulseInterval", "37");
    THTTPDownloader d(job, {});
    ASSERT_EQ(Log(job).size(), 1u);
    EXPECT_EQ(Log(job)[0].description, "StartUp");
    EXPECT_EQ(timer->interval, 37);
    EXPECT_TRUE(timer->enabled);
    d.Pulse();
    EXPECT_EQ(d.State, psGetHead);
    EXPECT_TRUE(timer->soon) << "a step that changes the state brings the next pulse forward";
    EXPECT_TRUE(timer->enabled);
    EXPECT_EQ(job.ReadString("Failed"), "0");
    EXPECT_EQ(d.TempInfo->Get("location"), "http://h/f");
}

TEST_F(DownloaderUnit, AddressSplit) {
    // The fields are the URL and then the expected protocol, host, file, port, Authenticate flag,
    // user and password. The rows check several rules: blanks around the URL are trimmed, a
    // missing scheme means http and the default port is 80, and HostFile carries no leading slash.
    // The password runs from the first colon to '@', so "p:q" keeps its colon, a fragment is
    // dropped, and a bracketed IPv6 host keeps its brackets.
    struct {
        const char *url, *proto, *host, *file, *port, *auth, *user, *pwd;
    } cases[] = {
        {"http://h/dir/f.zip?x=1", "http", "h", "dir/f.zip?x=1", "80", "", "", ""},
        {"  http://h:8080/f  ", "http", "h", "f", "8080", "", "", ""},
        {"http://u:p:q@h:81/f", "http", "h", "f", "81", "Yes", "u", "p:q"},
        {"http://solo@h/f", "http", "h", "f", "80", "Yes", "solo", ""},
        {"http://h", "http", "h", "", "80", "", "", ""},        // fetches "/"
        {"http://h:82?q", "http", "h", "?q", "82", "", "", ""}, // fetches "/?q"
        {"h/f", "http", "h", "f", "80", "", "", ""},
        {"http://h/f.zip?a#b/c", "http", "h", "f.zip?a", "80", "", "", ""},
        {"http://[::1]:8080/f", "http", "[::1]", "f", "8080", "", "", ""},
        {"http://u:p@[fe80::1]/f", "http", "[fe80::1]", "f", "80", "Yes", "u", "p"},
    };
    for (auto& c : cases) {
        TJobItem& job = NewJob(c.url);
        auto d = Make(job);
        d->ParseURL();
        const TTempInfo& t = *d->TempInfo;
        EXPECT_EQ(t.Get("HostProtocol"), c.proto) << c.url;
        EXPECT_EQ(t.Get("HostName"), c.host) << c.url;
        EXPECT_EQ(t.Get("HostFile"), c.file) << c.url;
        EXPECT_EQ(t.Get("HostPort"), c.port) << c.url;
        EXPECT_EQ(t.Get("Authenticate"), c.auth) << c.url;
        EXPECT_EQ(t.Get("Authentication.UserID"), c.user) << c.url;
        EXPECT_EQ(t.Get("Authentication.UserPwd"), c.pwd) << c.url;
    }
    // Credentials in the address win over the job's.
    TJobItem& job = NewJob("http://url:pw@h/f");
    // Custom credentials are stored on the job, but the URL carries its own, and the test expects
    // the URL's user to be used.
    job.WriteBool("UseCustomAuthentication", true);
    job.WriteString("Authentication.UserID", "job");
    job.WriteString("Authentication.UserPwd", "jobpw");
    auto d = Make(job);
    d->ParseURL();
    EXPECT_EQ(d->TempInfo->Get("Authentication.UserID"), "url");
    // Without credentials in the URL, the job's custom ones are taken and Authenticate becomes
    // "Yes".
    TJobItem& job2 = NewJob("http://h/f");
    job2.WriteBool("UseCustomAuthentication", true);
    job2.WriteString("Authentication.UserID", "job");
    job2.WriteString("Authentication.UserPwd", "jobpw");
    auto d2 = Make(job2);
    d2->ParseURL();
    EXPECT_EQ(d2->TempInfo->Get("Authenticate"), "Yes");
    EXPECT_EQ(d2->TempInfo->Get("Authentication.UserPwd"), "jobpw");
}

TEST_F(DownloaderUnit, RequestLines) {
    TJobItem& job = NewJob("http://u:p@h:81/dir/my file.zip");
    auto d = Make(job);
    d->ParseURL();
    d->SetupConnection();
    // Range 2 is written straight into the job keys "Download.Ranges.N.*", and the engine is
    // pointed at it, so the Range header should read from Position to End.
    d->TempInfo->Set("Accept-Ranges", "Yes");
    job.WriteInteger("Download.Content-Length", 300000);
    job.WriteInteger("Download.Ranges.2.Position", 100000);
    job.WriteInteger("Download.Ranges.2.End", 199999);
    auto& e = AddEngine(*d);
    e.RangeIndex = 2;
    d->PrepareEngine(e);
    // The space in the path is sent as %20, Host carries the non-default port 81, and the header
    // block ends with an empty line.
    EXPECT_EQ(e.Request, "GET /dir/my%20file.zip HTTP/1.0\r\n"
                         "Accept: */*\r\n"
                         "User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)\r\n"
                         "Host: h:81\r\n"
                         "Authorization: Basic dTpw\r\n"
                         "Range: bytes=100000-199999\r\n\r\n");
    // A socket built with false is prepared as a HEAD request with no Range header, whatever range
    // data the job holds.
    THTTPDownloaderSocket head(false);
    d->PrepareEngine(head);
    EXPECT_EQ(head.Request.substr(0, 35), "HEAD /dir/my%20file.zip HTTP/1.0\r\nA");
    EXPECT_EQ(head.Request.find("Range:"), std::string::npos);
    // Open range of a file of unknown size; proxy form carries the whole URL.
    Main("http.ProxyEnabled", "1");
    Main("HTTP.ProxyHost", "proxy");
    Main("HTTP.ProxyPort", "3128");
    // SetupConnection is called again so the proxy settings written just above take effect for
    // ConnectionHost and ConnectionPort.
    d->SetupConnection();
    EXPECT_EQ(d->TempInfo->Get("ConnectionHost"), "proxy");
    EXPECT_EQ(d->TempInfo->Get("ConnectionPort"), "3128");
    // Once the length is unknown and the End key is gone, the range is left open
    // ("bytes=100000-"). Through the proxy, the request line carries the whole URL, credentials
    // included.
    job.WriteInteger("Download.Content-Length", 0);
    job.DeleteKey("Download.Ranges.2.End");
    d->PrepareEngine(e);
    EXPECT_EQ(e.Request.substr(0, 46), "GET http://u:p@h:81/dir/my%20file.zip HTTP/1.0");
    // After a redirect is stored in Location, the request line uses that address with its fragment
    // cut off. The old credentials do not appear in it.
    d->TempInfo->Set("Location", "http://h:81/f.zip#frag");
    d->PrepareEngine(e);
    EXPECT_EQ(e.Request.substr(0, 32), "GET http://h:81/f.zip HTTP/1.0\r\n");
    EXPECT_NE(e.Request.find("Range: bytes=100000-\r\n"), std::string::npos);
    EXPECT_NE(e.Request.find("\r\nHost: h:81\r\n"), std::string::npos) << "proxy or not";
    // The default port is left out of Host.
    TJobItem& plain = NewJob("http://h/f");
    // Port 80 is the default, so Host is sent as just "h".
    auto d2 = Make(plain);
    d2->ParseURL();
    d2->SetupConnection();
    THTTPDownloaderSocket head2(false);
    d2->PrepareEngine(head2);
    EXPECT_NE(head2.Request.find("\r\nHost: h\r\n"), std::string::npos) << head2.Request;
}

TEST_F(DownloaderUnit, TargetNames) {
    // Expected names: the last path segment without query or fragment. A trailing slash, a bare
    // host or a final ".." gives index.html, and a SaveAs value wins with anything from '?' on cut
    // off.
    struct {
        const char *url, *saveAs, *name;
    } cases[] = {{"http://h/a/f.zip?x=1&y=/2", "", "f.zip"},
                 {"http://h/a/", "", "index.html"},
                 {"http://h", "", "index.html"},
                 {"http://h/a/..", "", "index.html"},
                 {"http://h/a/f.zip", "mine.bin?junk", "mine.bin"},
                 {"http://h/a/f.zip#part2", "", "f.zip"},
                 {"http://h/a/f.zip?v=1#x/y", "", "f.zip"}};
    for (auto& c : cases) {
        TJobItem& job = NewJob(c.url);
        job.WriteString("SaveAs", c.saveAs);
        auto d = Make(job);
        EXPECT_EQ(d->TargetPath(), Downloads() + "/" + c.name) << c.url;
    }
    // The redirect target names the file.
    TJobItem& job = NewJob("http://h/a/old.zip");
    auto d = Make(job);
    // A Location set after construction changes the target name, so the file is named after the
    // redirect target.
    d->TempInfo->Set("Location", "http://h/b/new.zip");
    EXPECT_EQ(d->TargetPath(), Downloads() + "/new.zip");
}

namespace {
// Lays out a file and hands ranges to `engines` idle engines until none is left.
std::vector<std::pair<std::int64_t, std::int64_t>> Layout(TDownloader& d, TJobItem& job,
                                                          std::int64_t size, bool ranges) {
    // TempInfo is filled the way a HEAD reply would fill it, then the target is opened before
    // ProcessHead lays out the ranges.
    d.TempInfo->Set("HostProtocol", "http");
    d.TempInfo->SetInt("Content-Length", size);
    d.TempInfo->Set("Accept-Ranges", ranges ? "Yes" : "No");
    d.OpenTarget();
    d.ProcessHead();
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    // One engine is reused for every range, and the guard bounds the loop at 100 in case
    // AssignRange never returns 0.
    THTTPDownloaderSocket e(true);
    for (int guard = 0; guard < 100; ++guard) {
        int n = d.AssignRange(e);
        if (n == 0) break;
        const auto& k = d.RangeKeys(n);
        out.emplace_back(job.ReadInteger(k.Start), job.ReadInteger(k.End));
        // Setting Position to End + 1 and Status to "complete" makes each range look finished, so
        // AssignRange moves on and its slot can be reused.
        job.WriteInteger(k.Position, job.ReadInteger(k.End) + 1);
        job.WriteString(k.Status, "complete");
    }
    return out;
}
} // namespace

TEST_F(DownloaderUnit, RangeLayout) {
    Main("AllocFileSize", "0");
    // Worked sizes per socket share. For 300000 over 3, 100000 fits between the limits, giving 3
    // ranges. For 90000 over 3, 30000 is raised to 51200, giving 0..51199 and 51200..89999. For
    // 3000000 over 3, 1000000 is capped at 204800, giving 15 ranges since 14 × 204800 = 2867200.
    // With both limits 0 the share is used as is but never below 1. 2147483649 is above the 32-bit
    // signed maximum.
    struct {
        std::int64_t size;
        int sockets;
        const char *min, *max;
        std::int64_t rangeSize;
        std::size_t ranges;
    } cases[] = {
        {300000, 3, "51200", "204800", 100000, 3},
        {90000, 3, "51200", "204800", 51200, 2},
        {3000000, 3, "51200", "204800", 204800, 15},
        {10, 3, "51200", "204800", 51200, 1},
        {2, 3, "0", "0", 1, 2}, // ranges are at least one byte
        {1, 1, "0", "0", 1, 1},
        {6442450947, 3, "0", "0", 2147483649, 3},
    };
    for (auto& c : cases) {
        Main("HTTP.MinRangeSize", c.min);
        Main("HTTP.MaxRangeSize", c.max);
        // Putting the size into the address gives each case its own job and target name.
        TJobItem& job = NewJob("http://h/f" + std::to_string(c.size), c.sockets);
        auto d = Make(job);
        auto got = Layout(*d, job, c.size, true);
        EXPECT_EQ(job.ReadInteger("Download.RangeSize"), c.rangeSize) << c.size;
        ASSERT_EQ(got.size(), c.ranges) << c.size;
        std::int64_t next = 0;
        // Ranges must follow each other with no gap or overlap from offset 0, each no longer than
        // RangeSize, and the last must end at size - 1.
        for (auto& [s, e] : got) {
            EXPECT_EQ(s, next);
            EXPECT_LE(e - s + 1, c.rangeSize);
            next = e + 1;
        }
        EXPECT_EQ(next, c.size);
        EXPECT_LE(job.ReadInteger("Download.Ranges.Count"), 1) << "finished slots are reused";
    }
    // A server without ranges: one engine, one range, the whole file.
    TJobItem& job = NewJob("http://h/plain", 5);
    // Five sockets are asked for, but the server refuses ranges, so the layout is expected to fall
    // back to a single socket and a single range.
    auto d = Make(job);
    auto got = Layout(*d, job, 3000000, false);
    EXPECT_EQ(job.ReadInteger("Download.Sockets"), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, 2999999);
    EXPECT_EQ(job.ReadString("Download.LastReset"), "Normal Startup");
    EXPECT_EQ(job.ReadString("Download.Size"), "3000000");
}

TEST_F(DownloaderUnit, UnfinishedRangesGoFirstAndKeepTheirPosition) {
    TJobItem& job = NewJob("http://h/f", 2);
    auto d = Make(job);
    // With AllocFileSize on, the partial file (target path plus "._") is expected to be grown to
    // the full 300000 bytes at layout time.
    Main("AllocFileSize", "1");
    d->TempInfo->Set("HostProtocol", "http");
    d->TempInfo->SetInt("Content-Length", 300000);
    d->TempInfo->Set("Accept-Ranges", "Yes");
    d->OpenTarget();
    d->ProcessHead();
    struct stat st {};
    ASSERT_EQ(::stat((d->TargetPath() + "._").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 300000) << "the partial file has its full size after a reset";
    THTTPDownloaderSocket a(true), b(true);
    EXPECT_EQ(d->AssignRange(a), 1);
    EXPECT_EQ(d->AssignRange(b), 2);
    // Position 777 stands for bytes already received in range 1 before it is released.
    job.WriteInteger("Download.Ranges.1.Position", 777);
    // The first release call returns false and marks range 1 "uncomplete", and a second call then
    // returns true. Range 1 is handed out again before any new range, keeping position 777 and
    // going back to "progress".
    EXPECT_FALSE(d->ReleaseProgressRanges());
    EXPECT_EQ(job.ReadString("Download.Ranges.1.Status"), "uncomplete");
    EXPECT_TRUE(d->ReleaseProgressRanges());
    EXPECT_EQ(d->AssignRange(b), 1);
    EXPECT_EQ(job.ReadInteger("Download.Ranges.1.Position"), 777);
    EXPECT_EQ(job.ReadString("Download.Ranges.1.Status"), "progress");
}

TEST_F(DownloaderUnit, ResumeOrReset) {
    // An empty reason means resume. Resuming needs the part file to exist, matching Last-Modified
    // and Content-Length, and ranges accepted. The "outside" row has both a changed date and no
    // ranges, yet expects the reason written into Download.Reset, so a reason stored on the job
    // takes precedence over the detected ones.
    struct {
        const char* name;
        const char *storedLM, *storedCL, *headLM, *headCL, *ranges, *outside;
        bool partExists;
        const char* reason; // "" = resume
    } cases[] = {
        {"same", "d1", "500", "d1", "500", "Yes", "", true, ""},
        {"no file", "d1", "500", "d1", "500", "Yes", "", false, "Target File Not Found"},
        {"date", "d1", "500", "d2", "500", "Yes", "", true, "Modified"},
        {"size", "d1", "500", "d1", "501", "Yes", "", true, "Modified"},
        {"no ranges", "d1", "500", "d1", "500", "No", "", true, "Ranges Not Accepted By Server"},
        {"outside", "d1", "500", "d2", "500", "No", "Manually Restarted", true,
         "Manually Restarted"},
    };
    for (auto& c : cases) {
        TJobItem& job = NewJob(std::string("http://h/") + c.name);
        job.WriteString("Download.Last-Modified", c.storedLM);
        job.WriteString("Download.Content-Length", c.storedCL);
        job.WriteString("Download.LastReset", "Earlier");
        job.WriteString("Download.Reset", c.outside);
        job.WriteInteger("Download.DownloadedSize", 123);
        job.WriteInteger("Download.Ranges.Count", 2);
        // Count, RangeSize and Sockets form a stored layout, so a resume has something to keep and
        // a reset has something to clear.
        job.WriteInteger("Download.RangeSize", 250); // a layout to resume
        job.WriteInteger("Download.Sockets", 2);
        auto d = Make(job);
        if (c.partExists)
            platform::testing::WriteFile(d->TargetPath() + "._", std::string(800, 'x'));
        d->TempInfo->Set("Last-Modified", c.headLM);
        d->TempInfo->Set("Content-Length", c.headCL);
        d->TempInfo->Set("Accept-Ranges", c.ranges);
        // On resume, BytesSaved is expected to grow by the 123 bytes already stored, and on a
        // reset to stay unchanged.
        std::int64_t saved = Stat("BytesSaved");
        d->OpenTarget();
        d->ProcessHead();
        EXPECT_EQ(d->TempInfo->Get("Download.Reset"), c.reason) << c.name;
        EXPECT_EQ(job.ReadString("Download.Reset"), "") << c.name;
        if (*c.reason == 0) {
            EXPECT_EQ(Stat("BytesSaved"), saved + 123) << c.name;
            EXPECT_EQ(job.ReadInteger("Download.Ranges.Count"), 2) << c.name;
        } else {
            EXPECT_EQ(Stat("BytesSaved"), saved) << c.name;
            EXPECT_EQ(job.ReadString("Download.LastReset"), c.reason) << c.name;
            EXPECT_EQ(job.ReadInteger("Download.Ranges.Count"), 0) << c.name;
            EXPECT_EQ(job.ReadInteger("Download.DownloadedSize"), 0) << c.name;
            // A longer stale file is cut to the new size.
            EXPECT_EQ(d->TargetStream->Size(), std::atoll(c.headCL)) << c.name;
        }
    }
}

TEST_F(DownloaderUnit, AccountingAndWritesStayInsideTheRange) {
    TJobItem& job = NewJob("http://h/f", 1);
    auto d = Make(job);
    Main("AllocFileSize", "0");
    d->TempInfo->Set("HostProtocol", "http");
    d->TempInfo->SetInt("Content-Length", 30);
    d->TempInfo->Set("Accept-Ranges", "Yes");
    // With both limits set to 10, a 30-byte file splits into 0..9, 10..19 and 20..29.
    Main("HTTP.MinRangeSize", "10");
    Main("HTTP.MaxRangeSize", "10");
    d->OpenTarget();
    d->ProcessHead();
    auto& e = AddEngine(*d);
    ASSERT_EQ(d->AssignRange(e), 1);
    ASSERT_EQ(d->AssignRange(AddEngine(*d)), 2); // bytes 10..19
    // The first engine received range 1 but is pointed at range 2 by hand. PrepareEngine then
    // loads position 10 and end 19 from the job.
    e.RangeIndex = 2;
    d->PrepareEngine(e);
    EXPECT_EQ(e.RangePos, 10);
    EXPECT_EQ(e.RangeEnd, 19);
    // A body that starts before the position and runs past the end.
    e.BodyOffset = 5;
    std::string body;
    for (int i = 5; i < 30; ++i)
        body += char('a' + i - 5);
    // Of offsets 5..14, only 10..14 lie inside the range, so 5 bytes are written and counted.
    std::int64_t bytes = d->WriteBody(e, body.data(), 10); // offsets 5..14
    EXPECT_EQ(bytes, 5);
    // RecordReceived returns true only when the range becomes complete. After 5 + 4 bytes,
    // position 19 has not passed end 19.
    EXPECT_FALSE(d->RecordReceived(2, bytes));
    bytes = d->WriteBody(e, body.data() + 10, 4); // 15..18
    EXPECT_FALSE(d->RecordReceived(2, bytes));
    EXPECT_FALSE(TDownloader::RangeFilled(e));
    // Only offset 19 belongs to the range, so 1 byte is written. The total of 10 moves Position to
    // 20 (End + 1), and the same 10 bytes show in the job, session and global counters.
    bytes = d->WriteBody(e, body.data() + 14, 11); // 19..29: only byte 19 belongs here
    EXPECT_EQ(bytes, 1);
    EXPECT_TRUE(d->RecordReceived(2, bytes)) << "complete once its last byte is written";
    EXPECT_EQ(job.ReadString("Download.Ranges.2.Status"), "complete");
    EXPECT_EQ(job.ReadInteger("Download.Ranges.2.Position"), 20);
    EXPECT_EQ(job.ReadInteger("Download.DownloadedSize"), 10);
    EXPECT_EQ(d->TempInfo->GetInt("SessionDownloadedBytes"), 10);
    EXPECT_EQ(Stat("BytesDownloaded"), 10);
    // The stream is closed before the file is read back from disk.
    d->TargetStream->Close();
    std::string file = platform::testing::ReadFile(d->TargetPath() + "._");
    // AllocFileSize is 0, so the file only reaches offset 19. Range 1 was never written, and its
    // first 10 bytes are expected to read as zeros.
    ASSERT_EQ(file.size(), 20u);
    EXPECT_EQ(file.substr(10), body.substr(5, 10));
    EXPECT_EQ(file.substr(0, 10), std::string(10, '\0'));
    // A one-byte file: range 0..0 completes.
    TJobItem& one = NewJob("http://h/one", 1);
    // For a 1-byte file the only range is 0..0. Position is set back to 0, and receiving one byte
    // must complete it.
    auto d1 = Make(one);
    Layout(*d1, one, 1, true);
    EXPECT_TRUE(d1->ReleaseProgressRanges());
    one.WriteInteger("Download.Ranges.1.Position", 0);
    EXPECT_TRUE(d1->RecordReceived(1, 1));
}

TEST_F(DownloaderUnit, FiguresOfTheDownload) {
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    TJobItem& job = NewJob("http://h/f");
    auto d = Make(job);
    d->TempInfo->Set("StartTime", platform::DateTimeToText(clock.Now()));
    job.WriteInteger("Download.Content-Length", 1000000);
    // Time left: (C - D) / G * S seconds.
    struct {
        // d is DownloadedSize, g is SessionDownloadedBytes and s is the seconds since StartTime.
        // The time left is (1000000 - d) / g × s. Worked rows: 1000000 / 1000 = 1000 s is
        // 00:16:40, 37250 / 10 = 3725 s is 01:02:05, and 590 / 10 = 59 s. Nothing left, or g of 0,
        // gives "?".
        std::int64_t d, g, s;
        const char* left;
    } cases[] = {{0, 1000, 1, "00:16:40"},
                 {1000000 - 3725, 3725, 1, "00:00:01"},
                 {1000000 - 3725 * 10, 10, 1, "01:02:05"},
                 {1000000 - 590, 10, 1, "00:00:59"},
                 {1000000, 10, 1, "?"},
                 {5, 0, 1, "?"}};
    for (auto& c : cases) {
        job.WriteInteger("Download.DownloadedSize", c.d);
        d->TempInfo->SetInt("SessionDownloadedBytes", c.g);
        // StartTime is moved back by s so the elapsed time fed to the estimate equals s.
        d->TempInfo->Set("StartTime", platform::DateTimeToText(clock.Now() - c.s));
        d->UpdateStatistics();
        EXPECT_EQ(job.ReadString("Download.EstimatedTime"), c.left) << c.d;
    }
    job.WriteInteger("Download.DownloadedSize", 333333);
    d->UpdateStatistics();
    // 333333 of 1000000 is expected to show as "33%". The elapsed time comes from the last
    // StartTime set in the loop, one second back.
    EXPECT_EQ(job.ReadString("Download.Ratio"), "33%");
    EXPECT_EQ(job.ReadString("Download.ElapsedTime"), "00:00:01");
    // Unknown size: the bytes so far, and no time left.
    job.WriteInteger("Download.Content-Length", 0);
    d->UpdateStatistics();
    EXPECT_EQ(job.ReadString("Download.Ratio"), "333333");
    EXPECT_EQ(job.ReadString("Download.EstimatedTime"), "?");
}

TEST_F(DownloaderUnit, RateSamplesIgnoreUpToThreeSlowerOnes) {
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    TJobItem& job = NewJob("http://h/f");
    auto d = Make(job);
    d->TempInfo->Set("StartTime", platform::DateTimeToText(clock.Now()));
    std::vector<std::int64_t> seen;
    // Each pass adds rate × 3 bytes over 3000 clock units, so the sample equals the rate. 1000 is
    // taken, the next three 400s are ignored, the fourth is accepted, and 900 then follows at
    // once.
    for (std::int64_t rate : {1000, 400, 400, 400, 400, 900}) {
        d->TempInfo->SetInt("InstantDownloadedBytes", rate * 3);
        clock.Advance(3000);
        d->UpdateStatistics();
        seen.push_back(job.ReadInteger("Download.BPS"));
        clock.Advance(1000); // a pulse less than two seconds after the sample takes none
        d->UpdateStatistics();
        EXPECT_EQ(job.ReadInteger("Download.BPS"), seen.back());
        // Stepping back undoes the extra 1000, so each sample still covers exactly 3000 since the
        // previous one.
        clock.Advance(-1000);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1000, 1000, 1000, 1000, 400, 900}));
}

TEST_F(DownloaderUnit, RetryRules) {
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    struct {
        // Per row: AlwaysRetry, MaxRetries, the job's AvoidRetry, and the retries expected before
        // the final ncFailed. In the third row, AvoidRetry on the job stops retries even with
        // AlwaysRetry set.
        const char *always, *max;
        bool avoidRetry;
        int retries; // retries made before the final failure
    } cases[] = {{"0", "0", false, 0}, {"0", "2", false, 2}, {"1", "0", true, 0}};
    for (auto& c : cases) {
        Main("AlwaysRetry", c.always);
        Main("MaxRetries", c.max);
        Main("RetryDelay", "10");
        TJobItem& job = NewJob("http://127.0.0.1:9/f");
        job.WriteBool("AvoidRetry", c.avoidRetry);
        codes.clear();
        auto d = Make(job);
        int retries = 0;
        // Capped at 10 attempts, and the loop stops once any notification has arrived.
        for (int attempt = 0; attempt < 10 && codes.empty(); ++attempt) {
            // Forcing psFail and pulsing either ends the job with ncFailed or enters psWaitRetry
            // and logs WaitForRetry with the retry number.
            d->SetState(psFail);
            d->Pulse();
            if (!codes.empty()) break;
            EXPECT_EQ(d->State, psWaitRetry);
            ++retries;
            EXPECT_TRUE(HasLog(job, "WaitForRetry", std::to_string(retries)));
            // With RetryDelay 10, the wait must still hold at 9900 clock units and end at 10000,
            // returning to psStartup.
            clock.Advance(9900);
            d->Pulse();
            EXPECT_EQ(d->State, psWaitRetry) << "RetryDelay not over yet";
            clock.Advance(100);
            d->Pulse();
            EXPECT_EQ(d->State, psStartup);
            // The extra pulse runs the startup step before the next failure is forced.
            d->Pulse();
        }
        EXPECT_EQ(codes, std::vector<int>{ncFailed});
        EXPECT_EQ(retries, c.retries);
        EXPECT_FALSE(timer->enabled) << "the pulse stays stopped after the final failure";
        EXPECT_EQ(Log(job).back().description, "Fail");
    }
    // AlwaysRetry retries without limit.
    Main("AlwaysRetry", "1");
    // MaxRetries 0 would normally stop retries, but AlwaysRetry keeps them going. RetryDelay 0
    // lets each forced failure go straight to psWaitRetry, so RetryCount reaches 15.
    Main("MaxRetries", "0");
    Main("RetryDelay", "0");
    TJobItem& job = NewJob("http://127.0.0.1:9/f");
    auto d = Make(job);
    for (int i = 0; i < 15; ++i) {
        d->SetState(psFail);
        d->Pulse();
        ASSERT_EQ(d->State, psWaitRetry);
    }
    EXPECT_EQ(d->RetryCount, 15);
}
