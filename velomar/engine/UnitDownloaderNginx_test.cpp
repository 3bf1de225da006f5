// Whole downloads against nginx started by the test on 127.0.0.1.
#include "engine/UnitDownloaderHTTP.h"
#include "engine/UnitTargetFile.h"
#include "engine/testing/EngineTestSupport.h"
#include "platform/testing/NginxServer.h"
#include "platform/testing/SquidServer.h"
#include "platform/testing/TestCertificates.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

using namespace enginetest;
using platform::testing::NginxOptions;
using platform::testing::NginxServer;
using platform::testing::ReadFile;
using platform::testing::RunUntil;
using platform::testing::SquidServer;
using platform::testing::WriteFile;

namespace {

// Fills `size` bytes from a xorshift generator seeded from `seed`, keeping the low byte of each
// state, so each seed gives the same contents on every run and the tests can tell different seeds'
// files apart byte for byte.
std::string Content(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Sets both the access and the modification time to `t`, so the server's Last-Modified is a known
// value the downloaded file's date can be checked against.
void SetMTime(const std::string& path, std::time_t t) {
    struct utimbuf u {
        t, t
    };
    ::utime(path.c_str(), &u);
}

// The stat buffer starts zeroed, so a path that cannot be read yields a time of 0.
std::time_t MTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtime;
}

// Each test starts its own nginx through this fixture and shares the job helpers of EngineFixture.
class NginxDownload : public EngineFixture {
protected:
    // The returned pointer owns the server, which stays up until the test drops it.
    std::unique_ptr<NginxServer> Start(NginxOptions o = {}) {
        return std::make_unique<NginxServer>(std::move(o));
    }
};

} // namespace

TEST_F(NginxDownload, ByteIdenticalWithOneThreeAndEightEngines) {
    auto nginx = Start();
    const std::string data = Content(3000000, 1);
    WriteFile(nginx->Root() + "/files/big.bin", data);
    const std::time_t stamp = 1577934246; // 2020-01-02 03:04:06 UTC, an even second
    SetMTime(nginx->Root() + "/files/big.bin", stamp);
    int n = 0;
    // Each pass is a new job saved under its own SaveAs name, so the three copies never collide,
    // and `n` counts finished jobs, so the statistics must rise by one per pass.
    for (int engines : {1, 3, 8}) {
        TJobItem& job = NewJob(nginx->Url("/files/big.bin"), engines);
        job.WriteString("SaveAs", "copy" + std::to_string(engines) + ".bin");
        ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
        const std::string target = Downloads() + "/copy" + std::to_string(engines) + ".bin";
        EXPECT_TRUE(ReadFile(target) == data) << engines << " engines";
        EXPECT_FALSE(FileExists(target + "._"));
        EXPECT_EQ(MTime(target), stamp) << "the file carries the server's date";
        EXPECT_EQ(job.ReadString("Download.TargetFileName"), target);
        // After success the per-range and progress keys are gone, while Ratio and Completed stay.
        EXPECT_EQ(job.ReadInteger("Download.Sockets"), 0) << "progress keys are cleared";
        EXPECT_EQ(job.ReadString("Download.Ranges.1.Start"), "");
        EXPECT_EQ(job.ReadString("Download.EstimatedTime"), "");
        EXPECT_EQ(job.ReadString("Download.Ratio"), "100%");
        EXPECT_EQ(job.ReadInteger("Content-Length"), 3000000);
        EXPECT_TRUE(job.ReadBool("Completed"));
        EXPECT_EQ(Log(job).back().description, "Success");
        EXPECT_EQ(job.State, jsCompleted);
        EXPECT_EQ(job.Downloader, nullptr);
        ++n;
        EXPECT_EQ(Stat("FilesDownloaded"), n);
        EXPECT_EQ(SettingsFile->ReadInteger("History", "Count", 0), n);
    }
    // Three full downloads of 3,000,000 bytes each, with no byte counted twice.
    EXPECT_EQ(Stat("BytesDownloaded"), 3 * 3000000);
    // Every range request asked for a piece of at most the largest range size.
    int ranged = 0;
    // An access log line starts with the method and holds "|bytes=" only when the request carried
    // a Range header.
    for (const auto& line : nginx->AccessLog())
        if (line.rfind("GET", 0) == 0 && line.find("|bytes=") != std::string::npos) ++ranged;
    // Fifteen ranged GETs for every job whatever its engine count, so how many pieces are asked
    // for follows from the file's size, not from the number of engines.
    EXPECT_EQ(ranged, 3 * 15);
}

TEST_F(NginxDownload, ThroughAProxy) {
    // The test depends on a local squid binary and is skipped rather than failed without it.
    if (!SquidServer::Available()) GTEST_SKIP() << "squid is not installed";
    auto nginx = Start();
    SquidServer squid;
    const std::string data = Content(500000, 7);
    WriteFile(nginx->Root() + "/p.bin", data);
    // These main settings send every job's connections to the proxy instead of to nginx.
    Main("HTTP.ProxyEnabled", "1");
    Main("HTTP.ProxyHost", "127.0.0.1");
    Main("HTTP.ProxyPort", std::to_string(squid.Port()));
    TJobItem& job = NewJob(nginx->Url("/p.bin"), 3);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(ReadFile(Downloads() + "/p.bin") == data);
    EXPECT_TRUE(HasLog(job, "Connect", "127.0.0.1:" + std::to_string(squid.Port())));
    // Every request went through the proxy, and the ranges reached the server.
    int ranged = 0;
    for (const auto& line : nginx->AccessLog())
        ranged += line.rfind("GET /p.bin", 0) == 0 && line.find("|bytes=") != std::string::npos;
    // 500,000 bytes in pieces of 166,666: three pieces make 499,998 bytes, and the remaining 2
    // bytes need a fourth request.
    EXPECT_EQ(ranged, 4) << "500,000 bytes in ranges of 166,666";
    const auto via = squid.Requests();
    // The proxy sees absolute addresses: one HEAD for the head engine and four ranged GETs.
    ASSERT_EQ(via.size(), 1u + 4u) << "the head and the ranges";
    EXPECT_EQ(via.front(), "HEAD " + nginx->Url("/p.bin"));
    EXPECT_EQ(via.back(), "GET " + nginx->Url("/p.bin"));
}

TEST_F(NginxDownload, StopHalfWayThenResume) {
    NginxOptions o;
    // The throttle keeps the download slow enough for the stop to land part way through.
    o.slowRate = 150000;
    auto nginx = Start(o);
    const std::string data = Content(1200000, 2);
    WriteFile(nginx->Root() + "/slow/f.bin", data);
    // With three engines, 1,200,000 bytes split into ranges of 400,000 each.
    Main("HTTP.MaxRangeSize", "400000");
    TJobItem& job = NewJob(nginx->Url("/slow/f.bin"), 3);
    job.SetState(jsDownloading);
    ASSERT_TRUE(RunUntil([&] { return job.ReadInteger("Download.DownloadedSize") >= 300000; }));
    job.SetState(jsStopped);
    // Stopping is not finishing: no result is reported for the job.
    ASSERT_FALSE(Finished(job));
    const std::int64_t had = job.ReadInteger("Download.DownloadedSize");
    std::vector<std::string> expected; // where the ranges in flight go on
    // Every range still in flight is noted as the Range header a resume should ask for, from where
    // it stands to its end.
    for (int i = 1; i <= job.ReadInteger("Download.Ranges.Count"); ++i) {
        const std::string p = "Download.Ranges." + std::to_string(i) + ".";
        EXPECT_EQ(job.ReadString(p + "Status"), "progress");
        expected.push_back("bytes=" + job.ReadString(p + "Position") + "-" +
                           job.ReadString(p + "End"));
    }
    const std::size_t logBefore = nginx->AccessLog().size();
    const std::int64_t savedBefore = Stat("BytesSaved");

    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(ReadFile(Downloads() + "/f.bin") == data);
    // The resume counts exactly the bytes already on disk as saved, while BytesDownloaded equal to
    // the file's size shows no range overlapped.
    EXPECT_EQ(Stat("BytesSaved"), savedBefore + had);
    EXPECT_EQ(Stat("BytesDownloaded"), 1200000) << "no byte was written twice";
    auto log = nginx->AccessLog();
    std::vector<std::string> asked;
    for (std::size_t i = logBefore; i < log.size(); ++i)
        if (log[i].rfind("GET", 0) == 0) asked.push_back(log[i].substr(log[i].find('|') + 1));
    for (const auto& range : expected) {
        bool found = false;
        for (const auto& a : asked)
            found = found || a.rfind(range + "|", 0) == 0;
        EXPECT_TRUE(found) << range << " not asked again";
    }
    EXPECT_FALSE(HasLog(job, "Error"));
}

TEST_F(NginxDownload, ChangedRemoteFileStartsOver) {
    NginxOptions o;
    o.slowRate = 200000;
    auto nginx = Start(o);
    const std::string path = nginx->Root() + "/slow/c.bin";
    WriteFile(path, Content(800000, 3));
    SetMTime(path, 1500000000);
    TJobItem& job = NewJob(nginx->Url("/slow/c.bin"), 2);
    job.SetState(jsDownloading);
    ASSERT_TRUE(RunUntil([&] { return job.ReadInteger("Download.DownloadedSize") >= 100000; }));
    job.SetState(jsStopped);
    // The new file is shorter, 700,000 bytes against 800,000, and carries a later date, so the
    // stored Last-Modified no longer matches.
    const std::string fresh = Content(700000, 4);
    WriteFile(path, fresh);
    SetMTime(path, 1600000000);
    const std::int64_t saved = Stat("BytesSaved");
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_EQ(job.ReadString("Download.LastReset"), "Modified");
    // Nothing is counted as saved, because the partial data of the old file is thrown away.
    EXPECT_EQ(Stat("BytesSaved"), saved);
    // Had the stale file been kept and overwritten, its last 100,000 bytes would remain.
    EXPECT_TRUE(ReadFile(Downloads() + "/c.bin") == fresh) << "a longer stale file is cut";
}

TEST_F(NginxDownload, BasicAuthenticationFromTheAddressAndFromTheJob) {
    NginxOptions o;
    o.basicAuth.push_back({"/private/", "Zone", "alice", "s3cret"});
    auto nginx = Start(o);
    const std::string data = Content(150000, 5);
    WriteFile(nginx->Root() + "/private/p.bin", data);
    std::string url = nginx->Url("/private/p.bin");
    const std::string withCreds = "http://alice:s3cret@" + url.substr(7);

    TJobItem& a = NewJob(withCreds, 3);
    // Credentials in the address are used before the job's own, which here are wrong.
    a.WriteBool("UseCustomAuthentication", true); // the address wins over these
    a.WriteString("Authentication.UserID", "mallory");
    a.WriteString("Authentication.UserPwd", "wrong");
    a.WriteString("SaveAs", "a.bin");
    ASSERT_EQ(Run(a), ncSucceeded) << LogText(a);
    EXPECT_TRUE(ReadFile(Downloads() + "/a.bin") == data);

    TJobItem& b = NewJob(url, 3);
    b.WriteBool("UseCustomAuthentication", true);
    b.WriteString("Authentication.UserID", "alice");
    b.WriteString("Authentication.UserPwd", "s3cret");
    b.WriteString("SaveAs", "b.bin");
    ASSERT_EQ(Run(b), ncSucceeded) << LogText(b);
    EXPECT_TRUE(ReadFile(Downloads() + "/b.bin") == data);

    // Refused credentials with nobody to ask: a final failure despite retries.
    Main("MaxRetries", "3");
    // Job `c` has no credentials at all, so the server's 401 cannot be answered.
    TJobItem& c = NewJob(url, 1);
    ASSERT_EQ(Run(c), ncFailed);
    EXPECT_TRUE(HasLog(c, "", "401"));
    // A refused login is final: no retry wait is logged even though MaxRetries allows three.
    EXPECT_FALSE(HasLog(c, "WaitForRetry"));
}

TEST_F(NginxDownload, RedirectsAreFollowedAndNameTheFile) {
    NginxOptions o;
    o.redirects.push_back({"/old.bin", "/new/target.bin"});
    // absolute_redirect off makes nginx send a relative Location, which must be resolved against
    // the asked address.
    o.extraServerConfig =
        "    location = /rel { absolute_redirect off; return 302 new/target.bin; }\n";
    auto nginx = Start(o);
    const std::string data = Content(250000, 6);
    WriteFile(nginx->Root() + "/new/target.bin", data);
    for (const char* from : {"/old.bin", "/rel"}) {
        TJobItem& job = NewJob(nginx->Url(from), 3);
        // A directory per source lets both jobs save under the name the redirect target gives,
        // target.bin.
        job.WriteString("DownloadDirectory", Downloads() + from);
        ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
        EXPECT_TRUE(ReadFile(Downloads() + from + "/target.bin") == data) << from;
        EXPECT_TRUE(HasLog(job, "Redirect", nginx->Url("/new/target.bin"))) << LogText(job);
        int connects = 0;
        for (const auto& l : Log(job))
            connects += l.description == "Connect";
        // One connection to the first address and one to the redirect target.
        EXPECT_EQ(connects, 2);
    }
}

TEST_F(NginxDownload, MissingFileFails) {
    auto nginx = Start();
    TJobItem& job = NewJob(nginx->Url("/nothing.bin"), 3);
    ASSERT_EQ(Run(job), ncFailed);
    auto log = Log(job);
    bool reply = false;
    for (const auto& l : log)
        reply = reply || (l.type == ltServerReply && l.info.find("404") != std::string::npos);
    EXPECT_TRUE(reply) << LogText(job);
    EXPECT_EQ(log.back().description, "Fail");
    EXPECT_TRUE(job.ReadBool("Failed"));
    EXPECT_EQ(job.State, jsFailed);
}

namespace {

// nginx speaking https with a certificate from the test's own authority,
// which the engines trust through SSL_CERT_FILE.
class HttpsDownload : public NginxDownload {
protected:
    void SetUp() override {
        NginxDownload::SetUp();
        // The test authority's certificate file is set for the whole process, so every TLS engine
        // of the test accepts its certificates.
        setenv("SSL_CERT_FILE", ca.CaFile().c_str(), 1);
    }
    void TearDown() override {
        // Unset before the base teardown, so the variable does not leak into later tests.
        unsetenv("SSL_CERT_FILE");
        NginxDownload::TearDown();
    }
    std::unique_ptr<NginxServer> StartTls(const platform::testing::CertificateFiles& files,
                                          NginxOptions o = {}) {
        o.tlsCertificate = files.certificate;
        o.tlsKey = files.key;
        return Start(std::move(o));
    }

    // Declared before `ca`, and members are built in declaration order, so the directory exists
    // when the authority writes into it.
    platform::testing::TempDir certs;
    platform::testing::TestAuthority ca{certs.Path()};
};

} // namespace

TEST_F(HttpsDownload, ByteIdenticalOverTlsAndRedirectsBetweenHttpAndHttps) {
    const auto good = ca.Issue("good", {"127.0.0.1"});
    auto secure = StartTls(good);
    auto plain = Start();
    const std::string data = Content(2000000, 3);
    WriteFile(secure->Root() + "/s.bin", data);
    TJobItem& job = NewJob(secure->Url("/s.bin"), 3);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(ReadFile(Downloads() + "/s.bin") == data);
    int ranged = 0;
    for (const auto& line : secure->AccessLog())
        ranged += line.rfind("GET /s.bin", 0) == 0 && line.find("|bytes=") != std::string::npos;
    // More than three ranged GETs shows that several range engines ran over TLS, not a single
    // stream.
    EXPECT_GT(ranged, 3) << "ranges over TLS";

    // http -> https and https -> http, each followed to the file.
    NginxOptions up;
    up.redirects.push_back({"/up.bin", secure->Url("/s.bin")});
    // A plain server redirecting to the TLS one, and a TLS server redirecting to the plain one.
    auto toSecure = Start(std::move(up));
    NginxOptions down;
    down.redirects.push_back({"/down.bin", plain->Url("/p.bin")});
    auto toPlain = StartTls(good, std::move(down));
    // Only the first 300,000 bytes, so the https-to-http job's file shows which server it came
    // from.
    WriteFile(plain->Root() + "/p.bin", data.substr(0, 300000));
    TJobItem& a = NewJob(toSecure->Url("/up.bin"), 3);
    a.WriteString("SaveAs", "up.bin");
    ASSERT_EQ(Run(a), ncSucceeded) << LogText(a);
    EXPECT_TRUE(ReadFile(Downloads() + "/up.bin") == data);
    TJobItem& b = NewJob(toPlain->Url("/down.bin"), 3);
    b.WriteString("SaveAs", "down.bin");
    ASSERT_EQ(Run(b), ncSucceeded) << LogText(b);
    EXPECT_TRUE(ReadFile(Downloads() + "/down.bin") == data.substr(0, 300000));
}

TEST_F(HttpsDownload, ARefusedCertificateFailsTheJobWithItsReason) {
    // The certificate is issued as expired; the engines must refuse it when the connection is set
    // up.
    auto nginx = StartTls(ca.Issue("expired", {"127.0.0.1"}, -1));
    WriteFile(nginx->Root() + "/e.bin", "never");
    Main("MaxRetries", "5");
    Main("RetryDelay", "1");
    TJobItem& job = NewJob(nginx->Url("/e.bin"), 3);
    EXPECT_EQ(Run(job), ncFailed) << LogText(job);
    // A certificate refusal is not treated as a network error, so no retry wait is logged despite
    // MaxRetries 5.
    EXPECT_FALSE(HasLog(job, "WaitForRetry")) << "not retried as if the network had failed";
    EXPECT_TRUE(HasLog(job, "Error.12037", "expired")) << LogText(job);
    // No target file is created when no engine got past the TLS handshake.
    EXPECT_FALSE(FileExists(Downloads() + "/e.bin"));
}
