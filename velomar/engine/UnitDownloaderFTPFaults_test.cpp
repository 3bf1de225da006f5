// The FTP downloader against our own FTP server, for what real servers will
// not do: cut and multi-line replies, refusals, a lying PASV reply, data
// connections that stall or end early, a server that hangs up.
#include "engine/UnitDownloaderFTP.h"
#include "engine/testing/EngineTestSupport.h"
#include "platform/testing/FaultServer.h"
#include "platform/testing/FtpFaultServer.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace enginetest;
using platform::testing::FtpFaultServer;
using platform::testing::FtpScript;
using platform::testing::PatternBytes;
using platform::testing::ReadFile;

namespace {

// Ranges of 20000 to 40000 bytes, so the small scripted files still split into several ranges.
class FtpFaults : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        Main("FTP.MinRangeSize", "20000");
        Main("FTP.MaxRangeSize", "40000");
        Main("Authentication.UserID", "anonymous");
        Main("Authentication.UserPwd", "guest@example.org");
    }
    std::string Saved(const std::string& name) { return ReadFile(Downloads() + "/" + name); }
    // Counts commands starting with `prefix`, so "RETR" counts every RETR whatever file it names.
    static int Count(const std::vector<std::string>& commands, const std::string& prefix) {
        return int(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
            return c.compare(0, prefix.size(), prefix) == 0;
        }));
    }
};

} // namespace

// The greeting is sent whole, as a multi-line reply, split over writes, or byte by byte
// (`replyWrites`); each way must still lead to exactly one login per connection.
TEST_F(FtpFaults, RepliesCutOrSpreadOverLinesAreJudgedOnce) {
    struct {
        const char* name;
        const char* writes;
        std::string greeting;
    } cases[] = {
        {"whole", "whole", "220 ready\r\n"},
        {"multi", "whole", "220-Welcome\r\n220-to this server\r\n220 ready\r\n"},
        {"split", "split", "220-Welcome\r\n220 ready\r\n"},
        {"bytes", "bytes", "220 ready\r\n"},
    };
    for (auto& c : cases) {
        FtpScript s;
        s.size = 90000;
        s.greeting = c.greeting;
        s.replyWrites = c.writes;
        s.listing = "-rw-r--r-- 1 ftp ftp 90000 Jan 01 2020 f.bin\r\nsecond line\r\n";
        FtpFaultServer server(s);
        TJobItem& job = NewJob(server.Url("/f.bin"), 3);
        job.WriteString("SaveAs", c.name);
        ASSERT_EQ(Run(job), ncSucceeded) << c.name << "\n" << LogText(job);
        EXPECT_TRUE(Saved(c.name) == PatternBytes(0, s.size)) << c.name;
        const auto commands = server.Commands();
        // One login per connection, whatever the greeting looked like.
        EXPECT_EQ(Count(commands, "USER "), server.Connections()) << c.name;
        EXPECT_EQ(Count(commands, "PASS "), server.Connections()) << c.name;
        EXPECT_EQ(Count(commands, "REST 0"), 2) << c.name << ": the head's and the first range's";
        // The listing's first complete line is the change marker, even when
        // the listing arrives byte by byte.
        EXPECT_EQ(job.ReadString("Download.Last-Modified"),
                  "-rw-r--r-- 1 ftp ftp 90000 Jan 01 2020 f.bin")
            << c.name;
    }
}

TEST_F(FtpFaults, RangesStopAtTheirEndWhileTheServerSendsOn) {
    FtpScript s;
    // 150001 bytes in ranges of 40000 give four ranges starting at 0, 40000, 80000 and 120000, the
    // last 30001 bytes long; chunks of 7000 do not divide 40000, so a chunk crosses each range end
    // and the range must stop there.
    s.size = 150001;
    s.chunk = 7000;
    FtpFaultServer server(s);
    TJobItem& job = NewJob(server.Url("/dir/f.bin"), 3);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(Saved("f.bin") == PatternBytes(0, s.size));
    const auto commands = server.Commands();
    // Ranges of 40000 bytes: every range restarts at its own start.
    for (const char* rest : {"REST 0", "REST 40000", "REST 80000", "REST 120000"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), rest), commands.end()) << rest;
    // One RETR per range; the path is sent without its leading slash.
    EXPECT_EQ(Count(commands, "RETR dir/f.bin"), 4);
    EXPECT_EQ(job.ReadInteger("Content-Length"), s.size);
}

// Each case scripts one refusal: a bad login, REST refused on the head's "REST 0", or a 421
// greeting.
TEST_F(FtpFaults, RefusalsFailTheAttemptWithTheReplyInTheLog) {
    struct {
        const char* name;
        FtpScript script;
        const char* reply;
    } cases[] = {
        {"wrong password",
         [] {
             FtpScript s;
             s.user = "ana";
             s.password = "secret";
             return s;
         }(),
         "530 Login incorrect."},
        {"REST refused",
         [] {
             FtpScript s;
             s.refuseRest = true;
             return s;
         }(),
         "502 REST not implemented"},
        {"greeting refused",
         [] {
             FtpScript s;
             s.greeting = "421 Too many users\r\n";
             return s;
         }(),
         "421 Too many users"},
    };
    for (auto& c : cases) {
        FtpFaultServer server(c.script);
        TJobItem& job = NewJob(server.Url("/f.bin", "ana:wrong@"));
        ASSERT_EQ(Run(job), ncFailed) << c.name;
        EXPECT_TRUE(HasLog(job, "", c.reply)) << c.name << "\n" << LogText(job);
        // Log entries without a description must be server replies.
        for (const auto& l : Log(job))
            if (l.description.empty()) {
                EXPECT_EQ(l.type, ltServerReply) << c.name;
            }
        // Nothing more is sent after a refusal.
        const auto commands = server.Commands();
        EXPECT_EQ(Count(commands, "RETR"), 0) << c.name;
    }
}

TEST_F(FtpFaults, PasswordIsMaskedInTheDebugLog) {
    FtpScript s;
    s.size = 1000;
    FtpFaultServer server(s);
    // Logging is switched on and the log file started before the job runs, so the commands reach
    // the debug log.
    Main("Logging", "1");
    StartLogFile();
    // From the settings: a password written in the address shows wherever the address does.
    Main("Authentication.UserID", "ana");
    Main("Authentication.UserPwd", "Sesame!");
    TJobItem& job = NewJob(server.Url("/f.bin"));
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    const auto commands = server.Commands();
    // The server receives the real password; the log file must show only the mask.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS Sesame!"), commands.end());
    const std::string log = ReadFile(LogFileName());
    EXPECT_NE(log.find("PASS ****"), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("Sesame"), std::string::npos);
}

TEST_F(FtpFaults, UnknownSizeFetchesOneRangeUntilTheDataConnectionEnds) {
    FtpScript s;
    s.size = 70000;
    // With SIZE refused the length is unknown: one range is read until the data connection ends,
    // and Content-Length comes from the bytes received.
    s.sizeReply = "550 SIZE not allowed in ASCII mode";
    FtpFaultServer server(s);
    TJobItem& job = NewJob(server.Url("/f.bin"), 3);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(Saved("f.bin") == PatternBytes(0, s.size));
    EXPECT_EQ(Count(server.Commands(), "RETR"), 1);
    EXPECT_EQ(job.ReadInteger("Content-Length"), s.size);
}

TEST_F(FtpFaults, DataConnectionGoesToTheControlPeerWhateverThePassiveReplyNames) {
    for (bool parentheses : {true, false}) {
        FtpScript s;
        s.size = 5000;
        // Another loopback address where nothing listens: following it fails.
        s.pasvHost = "127,0,0,2";
        // The 227 text is tried both with and without parentheses around the numbers.
        s.pasvWithoutParentheses = !parentheses;
        FtpFaultServer server(s);
        TJobItem& job = NewJob(server.Url("/f.bin"));
        ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
        EXPECT_TRUE(Saved("f.bin") == PatternBytes(0, s.size));
        // The log names the host from the reply, while the data actually came through the control
        // peer.
        EXPECT_TRUE(HasLog(job, "Connect", "the server named 127.0.0.2")) << LogText(job);
        // Deleted so the next loop pass saves under the same name.
        DeleteFileAt(Downloads() + "/f.bin");
    }
}

TEST_F(FtpFaults, DataConnectionEndingEarlyRestartsTheRangeAtItsPosition) {
    FtpScript s;
    s.size = 100000;
    // The server ends each data connection after 30000 bytes, so the single range must restart
    // with REST at 30000, 60000 and 90000.
    s.dataCloseAfter = 30000;
    FtpFaultServer server(s);
    Main("FTP.MaxRangeSize", "0"); // one range for the whole file
    TJobItem& job = NewJob(server.Url("/f.bin"), 1);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(Saved("f.bin") == PatternBytes(0, s.size));
    const auto commands = server.Commands();
    for (const char* rest : {"REST 30000", "REST 60000", "REST 90000"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), rest), commands.end()) << rest;
}

TEST_F(FtpFaults, StalledDataConnectionFailsAfterTheInactivityLimit) {
    // A manual clock lets the inactivity limit pass without real waiting.
    platform::ManualClock clock;
    platform::ScopedClock use(&clock);
    FtpScript s;
    s.dataStall = true;
    FtpFaultServer server(s);
    TJobItem& job = NewJob(server.Url("/f.bin"));
    job.SetState(jsDownloading);
    // Waits until the one RETR is sent and two data connections are open, the listing's and the
    // range's.
    ASSERT_TRUE(platform::testing::RunUntil(
        [&] { return Count(server.Commands(), "RETR") == 1 && server.DataConnections() == 2; },
        20000));
    // Time moves on while the event loop turns: replies still on their way
    // count as activity, a silent data connection does not.
    platform::testing::RunUntil(
        [&] {
            // Each turn of the loop moves time on by 2000.
            clock.Advance(2000);
            return Finished(job);
        },
        20000);
    ASSERT_TRUE(Finished(job));
    // The timeout error may be logged under either form.
    EXPECT_TRUE(HasLog(job, "Error.10060") || HasLog(job, "Error", "10060")) << LogText(job);
}

TEST_F(FtpFaults, ServerHangingUpInTheHeadPhaseFailsClearly) {
    FtpScript s;
    // The server hangs up right after its greeting, before the head engine has learnt anything.
    s.closeAfterGreeting = true;
    FtpFaultServer server(s);
    TJobItem& job = NewJob(server.Url("/f.bin"));
    ASSERT_EQ(Run(job, 20000), ncFailed) << LogText(job);
    EXPECT_TRUE(HasLog(job, "Error", "closed the connection before the head")) << LogText(job);
}

TEST_F(FtpFaults, CredentialsFromTheAddressOrTheSettingsAreDecodedForTheCommands) {
    FtpScript s;
    s.size = 3000;
    s.user = "ana maria";
    s.password = "p@ss:w";
    FtpFaultServer server(s);
    // User, password and path are percent-encoded in the address; the commands must carry them
    // decoded ("ana maria", "p@ss:w", "dir x/f+g.bin").
    TJobItem& fromUrl = NewJob(server.Url("/dir%20x/f%2Bg.bin", "ana%20maria:p%40ss%3Aw@"));
    ASSERT_EQ(Run(fromUrl), ncSucceeded) << LogText(fromUrl);
    auto commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "RETR dir x/f+g.bin"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "USER ana maria"), commands.end());

    // The same credentials, written plain in the settings, must log in as well.
    Main("Authentication.UserID", "ana maria");
    Main("Authentication.UserPwd", "p@ss:w");
    TJobItem& fromSettings = NewJob(server.Url("/g.bin"));
    ASSERT_EQ(Run(fromSettings), ncSucceeded) << LogText(fromSettings);
    EXPECT_TRUE(Saved("g.bin") == PatternBytes(0, s.size));
}

TEST_F(FtpFaults, FilesOverFourGigabytesResumeAtTheirPosition) {
    FtpScript s;
    // 9 << 29 is 4 831 838 208 bytes, so the size and positions do not fit 32 bits.
    s.size = (std::int64_t(9) << 29) + 12345; // 4.5 GiB and a bit
    FtpFaultServer server(s);
    TJobItem& job = NewJob(server.Url("/big.bin"), 1);
    // A stopped download of which only the last 100000 bytes are missing; the
    // partial file is sparse.
    const std::int64_t pos = s.size - 100000;
    const std::string listing =
        "-rw-r--r--   1 ftp ftp " + std::to_string(s.size) + " Jan 01  2020 big.bin";
    job.WriteString("Download.Last-Modified", listing);
    job.WriteString("Download.Content-Length", std::to_string(s.size));
    job.WriteString("Download.DownloadedSize", std::to_string(pos));
    job.WriteInteger("Download.Sockets", 1);
    job.WriteString("Download.RangeSize", std::to_string(s.size));
    job.WriteString("Download.NextRangeStart", std::to_string(s.size));
    job.WriteInteger("Download.Ranges.Count", 1);
    job.WriteInteger("Download.Ranges.1.Start", 0);
    job.WriteString("Download.Ranges.1.Position", std::to_string(pos));
    job.WriteString("Download.Ranges.1.End", std::to_string(s.size - 1));
    job.WriteString("Download.Ranges.1.Status", "uncomplete");
    // Truncating the empty partial file to the full size makes it sparse without writing 4.5 GiB.
    platform::testing::WriteFile(Downloads() + "/big.bin._", "");
    ASSERT_EQ(::truncate((Downloads() + "/big.bin._").c_str(), s.size), 0);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    const auto commands = server.Commands();
    // The REST position must be written in full, past 32 bits.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "REST " + std::to_string(pos)),
              commands.end());
    struct stat st {};
    ASSERT_EQ(::stat((Downloads() + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, s.size);
    std::string tail(100000, '\0');
    FILE* f = std::fopen((Downloads() + "/big.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // fseeko takes an off_t, so the seek past 4 GiB is not cut short.
    ASSERT_EQ(fseeko(f, pos, SEEK_SET), 0);
    ASSERT_EQ(std::fread(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
    EXPECT_TRUE(tail == PatternBytes(pos, 100000));
}
