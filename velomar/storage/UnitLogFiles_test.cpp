/*
 * Tests the settings-file helpers and the debug log. The fixture places the program path in a
 * temporary directory and creates SettingsFile beside it. Reopen destroys and recreates that
 * object, so values checked afterwards must have reached the file. The log tests cover the entry
 * format, the Logging switch, a vanished or unopenable file, the 0600 mode and password masking.
 */
#include "storage/UnitLogFiles.h"

#include "platform/DateTimeText.h"
#include "platform/Timer.h"
#include "platform/testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Reads in binary mode so the CR LF pairs of the log are compared byte for byte.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class SettingsFileTest : public ::testing::Test {
protected:
    platform::testing::TempDir dir;
    std::string program = dir.File("velomar");

    void SetUp() override {
        setenv("VELOMAR_PROGRAM_PATH", program.c_str(), 1);
        setenv("REGISTRY_DIR", dir.File("registry").c_str(), 1);
        SettingsFile = new TDownloaderINIFile(SettingsFileName());
    }
    void TearDown() override {
        delete SettingsFile;
        SettingsFile = nullptr;
        unsetenv("VELOMAR_PROGRAM_PATH");
    }
    void Reopen() {
        delete SettingsFile;
        SettingsFile = new TDownloaderINIFile(SettingsFileName());
    }
};

TEST_F(SettingsFileTest, FilesLieBesideTheProgram) {
    EXPECT_EQ(SettingsFileName(), program + ".ini");
    StartLogFile();
    EXPECT_EQ(LogFileName(), program + "Log.txt");
}

TEST_F(SettingsFileTest, NewSectionNumberCountsUpAndPersists) {
    EXPECT_EQ(SettingsFile->NewSectionNumber(), "1");
    EXPECT_EQ(SettingsFile->ReadInteger("Main", "Section.Count", -1), 1);
    EXPECT_EQ(SettingsFile->NewSectionNumber(), "2");
    Reopen();
    EXPECT_EQ(SettingsFile->NewSectionNumber(), "3");
    // Written with a lower-case key to show that lookup ignores case; 2147483647 + 1 gives
    // "2147483648", so the count is not 32-bit.
    SettingsFile->WriteString("Main", "section.count", "2147483647");
    EXPECT_EQ(SettingsFile->NewSectionNumber(), "2147483648");
}

TEST_F(SettingsFileTest, AddStatisticCreatesAndAdds) {
    SettingsFile->AddStatistic("BytesDownloaded", 1460);
    EXPECT_EQ(SettingsFile->ReadInteger("UserStatistics", "BytesDownloaded", 0), 1460);
    // 1,460 + 3,000,000,000 = 3,000,001,460, beyond 32 bits, and it must persist across Reopen.
    SettingsFile->AddStatistic("BytesDownloaded", 3'000'000'000);
    SettingsFile->AddStatistic("FilesDownloaded", 1);
    Reopen();
    EXPECT_EQ(SettingsFile->ReadString("UserStatistics", "BytesDownloaded", ""), "3000001460");
    EXPECT_EQ(SettingsFile->ReadInteger("UserStatistics", "FilesDownloaded", 0), 1);
}

// Section and key names match regardless of case, so a scheme-built "http.ProxyEnabled" finds
// "HTTP.ProxyEnabled".
TEST_F(SettingsFileTest, SchemeKeyFindsKeyWrittenInUpperCase) {
    SettingsFile->WriteBool("Main", "HTTP.ProxyEnabled", true);
    SettingsFile->WriteString("Main", "HTTP.ProxyHost", "proxy.example");
    Reopen();
    const std::string scheme = "http";
    EXPECT_TRUE(SettingsFile->ReadBool("Main", scheme + ".ProxyEnabled", false));
    EXPECT_EQ(SettingsFile->ReadString("main", scheme + ".proxyhost", ""), "proxy.example");
}

TEST_F(SettingsFileTest, HistoryRecordsAreNumberedAfterCount) {
    platform::ManualClock clock; // moments come from the installed clock
    platform::ScopedClock use(&clock);
    // 400 days of milliseconds, so H2.Moment must read back as this exact instant.
    clock.Advance(400LL * 86400 * 1000);
    AddHistory("http://www.velomar.example/a.zip", 5'000'000'000);
    AddHistory("ftp://files.example/b.iso", 0);
    EXPECT_EQ(SettingsFile->ReadSection("History"),
              (std::vector<std::string>{"Count", "H1.URL", "H1.Moment", "H1.Size", "H2.URL",
                                        "H2.Moment", "H2.Size"}));
    EXPECT_EQ(SettingsFile->ReadInteger("History", "Count", 0), 2);
    EXPECT_EQ(SettingsFile->ReadString("History", "H1.URL", ""),
              "http://www.velomar.example/a.zip");
    EXPECT_EQ(SettingsFile->ReadString("History", "H1.Size", ""), "5000000000");
    EXPECT_EQ(SettingsFile->ReadString("History", "H2.URL", ""), "ftp://files.example/b.iso");
    EXPECT_EQ(SettingsFile->ReadDateTime("History", "H2.Moment", 0), clock.Now());
}

TEST_F(SettingsFileTest, LogWrittenOnlyWhileLoggingIsOn) {
    StartLogFile();
    WriteLog("Session Started.");
    EXPECT_FALSE(Exists(LogFileName())) << "Logging absent means off";

    SettingsFile->WriteBool("Main", "Logging", true);
    const auto before = platform::NowSeconds();
    WriteLog("Pulse: startup");
    WriteLog("two\r\nlines");
    const std::string text = Slurp(LogFileName());
    // Each entry is "[" plus a 19-character moment, "] \r\n" (4), the text, and "\r\n\r\n" (4).
    // The texts are 14 and 10 characters long, so the entries take 42 + 38 = 80 bytes.
    ASSERT_EQ(text.size(), 1 + 19 + 4 + 14 + 4 + 1 + 19 + 4 + 10 + 4);
    EXPECT_EQ(text[0], '[');
    const auto moment = platform::TextToDateTime(text.substr(1, 19));
    ASSERT_TRUE(moment.has_value());
    EXPECT_GE(*moment, before);
    // Offset 20 lies just past "[" and the 19-character moment.
    EXPECT_EQ(text.substr(20, 18), "] \r\nPulse: startup");
    // Offset 38 = 20 + 4 + 14 is where the first entry's closing CR LF CR LF starts, followed by
    // the second "[".
    EXPECT_EQ(text.substr(38, 5), "\r\n\r\n[");
    EXPECT_EQ(text.substr(text.size() - 18), "] \r\ntwo\r\nlines\r\n\r\n");

    SettingsFile->WriteBool("Main", "Logging", false);
    WriteLog("not written");
    EXPECT_EQ(Slurp(LogFileName()), text);
}

TEST_F(SettingsFileTest, LogFileMayVanishOrBeUnwritable) {
    SettingsFile->WriteBool("Main", "Logging", true);
    StartLogFile();
    WriteLog("first");
    // Since each entry opens the file anew, a deleted log is simply recreated by the next entry.
    ASSERT_EQ(::unlink(LogFileName().c_str()), 0); // the user deletes it while we run
    WriteLog("second");
    EXPECT_NE(Slurp(LogFileName()).find("second"), std::string::npos);
    EXPECT_EQ(Slurp(LogFileName()).find("first"), std::string::npos);

    ASSERT_EQ(::unlink(LogFileName().c_str()), 0);
    // A directory in the log's place makes the open fail; WriteLog returns quietly and the
    // settings file keeps working.
    ASSERT_EQ(::mkdir(LogFileName().c_str(), 0755), 0); // cannot be opened as a file
    WriteLog("lost");                                   // and the caller never notices
    AddHistory("http://x.example/", 1);
    EXPECT_EQ(SettingsFile->ReadInteger("History", "Count", 0), 1);
    ::rmdir(LogFileName().c_str());

    // With no settings file, both calls return at once and no log file appears.
    delete SettingsFile; // no settings file: nothing is logged, nothing fails
    SettingsFile = nullptr;
    WriteLog("no settings");
    AddHistory("http://x.example/", 1);
    EXPECT_FALSE(Exists(LogFileName()));
}

TEST_F(SettingsFileTest, StartOfRunDeletesPreviousLog) {
    StartLogFile(); // none there yet: nothing to report
    std::ofstream(program + "Log.txt") << "previous run\r\n";
    StartLogFile();
    EXPECT_FALSE(Exists(program + "Log.txt"));
}

} // namespace

// A field counts only at the start of a line and in any case. A value without a blank is hidden
// whole, PASS loses its whole argument, other lines pass through unchanged, and an empty text
// stays empty.
TEST(LogPasswords, CredentialsOfRequestLinesAreMasked) {
    const std::pair<const char*, const char*> cases[] = {
        {"GET / HTTP/1.0\r\nAuthorization: Basic YW5hOnNlY3JldA==\r\nHost: a\r\n",
         "GET / HTTP/1.0\r\nAuthorization: Basic ********\r\nHost: a\r\n"},
        {"Proxy-Authorization: Basic cHJveHk6cHc=", "Proxy-Authorization: Basic ********"},
        {"authorization:basic x", "authorization:basic ********"},
        {"Authorization: secret", "Authorization: ********"},
        {"PASS hunter2\r\nTYPE I", "PASS ********\r\nTYPE I"},
        {"Host: Authorization: no", "Host: Authorization: no"},
        {"Pulse: startup", "Pulse: startup"},
        {"", ""},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(MaskPasswords(text), masked) << text;
}

// The file must be created with owner-only mode 0600, and the masked header must replace the
// credential in what is written.
TEST_F(SettingsFileTest, LogIsTheOwnersAloneAndHoldsNoPassword) {
    StartLogFile();
    SettingsFile->WriteBool("Main", "Logging", true);
    WriteLog("Request:\r\nGET /f HTTP/1.0\r\nAuthorization: Basic YW5hOnNlY3JldA==\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(LogFileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Slurp(LogFileName()).find("YW5hOnNlY3JldA=="), std::string::npos);
    EXPECT_NE(Slurp(LogFileName()).find("Authorization: Basic ********"), std::string::npos);
}
