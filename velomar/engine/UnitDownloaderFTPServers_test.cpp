// ftp:// jobs against real servers started on 127.0.0.1: pyftpdlib and
// vsftpd directly, and squid as the HTTP proxy that fetches ftp:// for us.
#include "engine/UnitDownloaderFTP.h"
#include "engine/testing/EngineTestSupport.h"
#include "platform/testing/FaultServer.h"
#include "platform/testing/FtpFaultServer.h"
#include "platform/testing/FtpServers.h"
#include "platform/testing/SquidServer.h"

#include <algorithm>
#include <utime.h>

using namespace enginetest;
using namespace platform::testing;

namespace {

// Ranges of 50 KB to 200 KB and an anonymous login from the settings, unless a test sets
// otherwise.
class FtpServers : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        Main("FTP.MinRangeSize", "51200");
        Main("FTP.MaxRangeSize", "204800");
        Main("Authentication.UserID", "anonymous");
        Main("Authentication.UserPwd", "guest@example.org");
    }
    std::string Saved(const std::string& name) { return ReadFile(Downloads() + "/" + name); }
};

// Skips the test when pyftpdlib is not installed.
#define REQUIRE_PYFTP()                                                                            \
    if (!PyFtpServer::Available())                                                                 \
    GTEST_SKIP() << "pyftpdlib (python3-pyftpdlib) is not "                                        \
                    "installed"

} // namespace

TEST_F(FtpServers, PyftpdlibByteIdenticalWithOneThreeAndEightEngines) {
    REQUIRE_PYFTP();
    PyFtpServer server;
    // 2 MiB plus 333 bytes, so the last range is short and uneven.
    const std::string data = PatternBytes(7, 2 * 1024 * 1024 + 333);
    // The directory name holds a space, addressed below as %20.
    WriteFile(server.Root() + "/sub dir/data.bin", data);
    struct {
        int engines;
        std::string credentials; // in the address; empty: the settings' anonymous login
        bool settingsUser;       // the settings name the user instead
    } cases[] = {
        {1, "", false},
        {3, "ana:p%40ss%20word@", false},
        {8, "", true},
    };
    for (auto& c : cases) {
        // Only the third case sets these, and the settings stay in place for any later job in the
        // test.
        if (c.settingsUser) {
            Main("Authentication.UserID", PyFtpServer::kUser);
            Main("Authentication.UserPwd", PyFtpServer::kPassword);
        }
        // The second case's password decodes to "p@ss word".
        TJobItem& job = NewJob(server.Url("/sub%20dir/data.bin", c.credentials), c.engines);
        const std::string name = "py" + std::to_string(c.engines) + ".bin";
        job.WriteString("SaveAs", name);
        ASSERT_EQ(Run(job, 60000), ncSucceeded) << c.engines << "\n" << LogText(job);
        EXPECT_TRUE(Saved(name) == data) << c.engines << " engines";
        EXPECT_EQ(job.ReadInteger("Content-Length"), std::int64_t(data.size()));
    }
}

TEST_F(FtpServers, VsftpdByteIdenticalWithOneThreeAndEightEngines) {
    if (!VsftpdServer::Available()) GTEST_SKIP() << "vsftpd is not installed";
    VsftpdServer server;
    const std::string data = PatternBytes(11, 3 * 1024 * 1024 + 5);
    WriteFile(server.Root() + "/data.bin", data);
    for (int engines : {1, 3, 8}) {
        TJobItem& job = NewJob(server.Url("/data.bin"), engines);
        const std::string name = "vs" + std::to_string(engines) + ".bin";
        job.WriteString("SaveAs", name);
        ASSERT_EQ(Run(job, 60000), ncSucceeded) << engines << "\n" << LogText(job);
        EXPECT_TRUE(Saved(name) == data) << engines << " engines";
    }
}

TEST_F(FtpServers, StoppedDownloadResumesAndAChangedListingStartsOver) {
    REQUIRE_PYFTP();
    PyFtpServer server(400 * 1024); // per data connection
    const std::string first = PatternBytes(1, 1500000);
    const std::string path = server.Root() + "/r.bin";
    // Each pass stops a download midway and resumes it; the second pass rewrites the file between
    // the two runs.
    for (bool change : {false, true}) {
        WriteFile(path, first);
        utimbuf old{1577836800, 1577836800}; // 2020-01-01
        ::utime(path.c_str(), &old);
        TJobItem& job = NewJob(server.Url("/r.bin"), 3);
        job.WriteString("SaveAs", change ? "changed.bin" : "same.bin");
        job.SetState(jsDownloading);
        // Runs until more than 300000 bytes are counted, then stops the job; a job that already
        // finished fails the test.
        ASSERT_TRUE(RunUntil(
            [&] { return job.ReadInteger("Download.DownloadedSize") > 300000 || Finished(job); },
            30000));
        ASSERT_FALSE(Finished(job)) << LogText(job);
        job.SetState(jsStopped);
        const std::int64_t had = job.ReadInteger("Download.DownloadedSize");
        // The listing line, which names the file, is kept as the change marker.
        const std::string listing = job.ReadString("Download.Last-Modified");
        EXPECT_NE(listing.find("r.bin"), std::string::npos) << listing;
        std::string now = first;
        // New content of another length changes the listing line, so the resume must start over
        // and record "Modified" as the reason.
        if (change) {
            now = PatternBytes(2, 1400000);
            WriteFile(path, now);
        }
        const std::int64_t savedBefore = Stat("BytesSaved");
        ASSERT_EQ(Run(job, 60000), ncSucceeded) << LogText(job);
        EXPECT_TRUE(Saved(change ? "changed.bin" : "same.bin") == now) << "changed " << change;
        if (change) {
            EXPECT_EQ(job.ReadString("Download.LastReset"), "Modified");
        } else {
            EXPECT_EQ(Stat("BytesSaved") - savedBefore, had) << "the bytes already had are kept";
        }
    }
}

// Squid fetches from the origin; OwnConnections() of 0 means no connection came directly from the
// downloader.
TEST_F(FtpServers, ThroughSquidTheFtpServerSeesNoConnectionFromUs) {
    if (!SquidServer::Available()) GTEST_SKIP() << "squid is not installed";
    SquidServer squid;
    FtpScript s;
    s.size = 400000;
    FtpFaultServer origin(s);
    Main("FTP.ProxyEnabled", "1");
    Main("FTP.ProxyHost", "127.0.0.1");
    Main("FTP.ProxyPort", std::to_string(squid.Port()));
    TJobItem& job = NewJob(origin.Url("/p.bin"), 3);
    ASSERT_EQ(Run(job, 60000), ncSucceeded) << LogText(job);
    EXPECT_TRUE(Saved("p.bin") == PatternBytes(0, s.size));
    EXPECT_GE(origin.Connections(), 1) << "squid fetched it";
    EXPECT_EQ(origin.OwnConnections(), 0);
    EXPECT_TRUE(HasLog(job, "Connect", "127.0.0.1:" + std::to_string(squid.Port())));
    const auto requests = squid.Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "HEAD " + origin.Url("/p.bin")),
              requests.end());
}

TEST_F(FtpServers, ThroughSquidWithCredentialsInTheAddress) {
    REQUIRE_PYFTP();
    if (!SquidServer::Available()) GTEST_SKIP() << "squid is not installed";
    SquidServer squid;
    PyFtpServer server;
    const std::string data = PatternBytes(3, 700000);
    WriteFile(server.Root() + "/c.bin", data);
    Main("FTP.ProxyEnabled", "1");
    Main("FTP.ProxyHost", "127.0.0.1");
    Main("FTP.ProxyPort", std::to_string(squid.Port()));
    TJobItem& job = NewJob(server.Url("/c.bin", "ana:p%40ss%20word@"), 3);
    ASSERT_EQ(Run(job, 60000), ncSucceeded) << LogText(job);
    EXPECT_TRUE(Saved("c.bin") == data);
}

// The proxy's requests, as our HTTP fault server receives them in its place.
TEST_F(FtpServers, ProxyRequestsAndRedirects) {
    FaultServer proxy;
    Main("FTP.ProxyEnabled", "1");
    Main("FTP.ProxyHost", "127.0.0.1");
    Main("FTP.ProxyPort", std::to_string(proxy.Port()));
    Main("FTP.MinRangeSize", "0");
    Main("FTP.MaxRangeSize", "0");
    // The proxy answers by address, so files.test is never looked up; the port 2121 in the address
    // still shows as 21 in the Host header.
    const std::string url = "ftp://u:p@files.test:2121/d/f.bin";
    FaultRoute file;
    file.size = 30000;
    proxy.Route(url, file);
    TJobItem& job = NewJob(url, 2);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(Saved("f.bin") == PatternBytes(0, file.size));
    const auto requests = proxy.Requests();
    ASSERT_GE(requests.size(), 3u);
    // The first request is the head's, compared as whole header text.
    EXPECT_EQ(requests[0].head,
              "HEAD " + url + " HTTP/1.0\r\nUser-Agent: scooter\r\nHost: files.test:21");
    // Every later request is a range GET that keeps the proxy connection open and carries no
    // Authorization header, even though the address holds "u:p".
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].requestLine, "GET " + url + " HTTP/1.0");
        EXPECT_EQ(requests[i].Header("Proxy-Connection"), "Keep-Alive");
        EXPECT_EQ(requests[i].Header("Host"), "files.test:21");
        EXPECT_EQ(requests[i].Header("Range").substr(0, 6), "bytes=");
        EXPECT_EQ(requests[i].Header("Accept"), "");
        EXPECT_EQ(requests[i].Header("Authorization"), "");
    }

    // A redirect to another ftp:// address is followed by naming it; one to
    // another scheme cannot be fetched with these requests.
    const std::string moved = "ftp://files.test/new.bin";
    FaultRoute redirect;
    redirect.status = 302;
    redirect.location = moved;
    proxy.Route("ftp://files.test/old.bin", redirect);
    proxy.Route(moved, file);
    TJobItem& followed = NewJob("ftp://files.test/old.bin");
    ASSERT_EQ(Run(followed), ncSucceeded) << LogText(followed);
    // The moved address gets exactly two requests: the head's HEAD and one GET.
    EXPECT_EQ(proxy.RequestsFor(moved).size(), 2u);
    EXPECT_EQ(proxy.RequestsFor(moved)[0].requestLine, "HEAD " + moved + " HTTP/1.0");

    redirect.location = "http://files.test/page.htm";
    proxy.Route("ftp://files.test/web.bin", redirect);
    TJobItem& other = NewJob("ftp://files.test/web.bin");
    // A Location with another scheme fails the job with UnknownProtocol, and nothing is requested
    // from it.
    ASSERT_EQ(Run(other), ncFailed) << LogText(other);
    EXPECT_TRUE(HasLog(other, "UnknownProtocol")) << LogText(other);
    EXPECT_EQ(proxy.RequestsFor("http://files.test/page.htm").size(), 0u);
}
