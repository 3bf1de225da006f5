// The preferences' settings apart from the dialog: absent keys, spin and time
// readings, the order OK writes the keys in, the first opening and the
// language rows.
#include "prefs/UnitPreferences.h"

#include "i18n/UnitLanguageManagement.h"
#include "platform/testing/TempDir.h"
#include "storage/UnitLogFiles.h"

#include <gtest/gtest.h>
#include <sstream>

using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

// SetUp points the program path and the registry directory into the temporary directory. Open then
// builds the global SettingsFile from the INI text just written there.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELOMAR_PROGRAM_PATH", dir.File("velomar").c_str(), 1);
        setenv("REGISTRY_DIR", dir.File("registry").c_str(), 1);
    }
    void Open(const std::string& text) {
        WriteFile(dir.File("velomar.ini"), text);
        SettingsFile = new TDownloaderINIFile(SettingsFileName());
    }
    void TearDown() override {
        // Reset to null so no later code sees the deleted object through the global.
        delete SettingsFile;
        SettingsFile = nullptr;
    }
    // Looks values up by key, so the tests do not depend on table positions.
    std::string Value(const TPrefValues& v, const char* key) { return v[PrefIndex(key)]; }

    TempDir dir;
};

} // namespace

TEST(PreferenceSpin, OutOfRangeGoesToTheNearerBoundAndTextCountsAsOne) {
    // Covers the bounds, out-of-range values on both sides, non-numbers, trimmed whitespace,
    // trailing junk, overflow beyond long long (which goes to 15) and a leading '+'.
    const std::pair<const char*, int> cases[] = {
        {"5", 5},   {"1", 1},   {"15", 15}, {"0", 1},   {"-3", 1}, {"16", 15},
        {"99", 15}, {"abc", 1}, {"", 1},    {" 7 ", 7}, {"7x", 1}, {"99999999999999999999", 15},
        {"+4", 4}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ClampSpin(text), value) << text;
}

TEST_F(PreferencesTest, AbsentKeysTakeTheDialogsValues) {
    // An empty Main section, so every entry takes its Absent value.
    Open("[Main]\r\n");
    const TPrefValues v = LoadPreferences();
    ASSERT_EQ(v.size(), PrefSettings().size());
    EXPECT_EQ(Value(v, "MaxDownloadingJobs"), "1");
    EXPECT_EQ(Value(v, "Sockets"), "1");
    EXPECT_EQ(Value(v, "MaxRetries"), "10");
    EXPECT_EQ(Value(v, "RetryDelay"), "10");
    EXPECT_EQ(Value(v, "ScheduledStartUpTime"), "19:00");
    EXPECT_EQ(Value(v, "ScheduledHangUpTime"), "21:00");
    EXPECT_EQ(Value(v, "DownloadImmediately"), "0");
    EXPECT_EQ(Value(v, "DialUpEntry"), "");
    EXPECT_EQ(Value(v, "WebControl.Active"), "0");
}

TEST_F(PreferencesTest, StoredValuesAreReadAndAnUnreadableTimeShowsTheDefault) {
    // "40" is clamped to 15 and "x" counts as 1. "7:05" is rewritten as "07:05", and "quarter
    // past" cannot be read, so the Absent time 21:00 is shown.
    Open("[Main]\r\nMaxDownloadingJobs=40\r\nSockets=x\r\nAlwaysRetry=1\r\n"
         "ScheduledStartUpTime=7:05\r\nScheduledHangUpTime=quarter past\r\n"
         "HTTP.ProxyPort=80a\r\nDialUpEntry=Provider\r\n");
    const TPrefValues v = LoadPreferences();
    EXPECT_EQ(Value(v, "MaxDownloadingJobs"), "15");
    EXPECT_EQ(Value(v, "Sockets"), "1");
    EXPECT_EQ(Value(v, "AlwaysRetry"), "1");
    EXPECT_EQ(Value(v, "ScheduledStartUpTime"), "07:05");
    EXPECT_EQ(Value(v, "ScheduledHangUpTime"), "21:00");
    EXPECT_EQ(Value(v, "HTTP.ProxyPort"), "80a"); // ports are not checked
    EXPECT_EQ(Value(v, "DialUpEntry"), "Provider");
}

TEST_F(PreferencesTest, SaveWritesEveryKeyInItsOrderAndFlushes) {
    // Main does not exist yet, so every key written to it appears in the order of writing.
    Open("[Other]\r\nx=1\r\n");
    TPrefValues v = LoadPreferences();
    // Each value is invalid or out of range on purpose, so the save path's clamping can be checked
    // below.
    v[PrefIndex("Sockets")] = "abc";
    v[PrefIndex("MaxRetries")] = "20";
    v[PrefIndex("ScheduledStartUpTime")] = "08:30";
    SavePreferences(v);

    // Written into an empty section, the keys stand in the order of writing;
    // the flush leaves them in the INI file itself.
    std::istringstream ini(ReadFile(SettingsFileName()));
    std::vector<std::string> keys;
    bool inMain = false;
    for (std::string line; std::getline(ini, line);) {
        // The file uses CRLF line ends, so the '\r' that getline leaves is removed before
        // comparing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Every section header switches the flag, so only key lines under [Main] are collected.
        if (line.starts_with("["))
            inMain = line == "[Main]";
        else if (inMain && line.find('=') != std::string::npos)
            keys.push_back(line);
    }
    ASSERT_EQ(keys.size(), PrefSettings().size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(keys[i].starts_with(std::string(PrefSettings()[i].Key) + "=")) << keys[i];
    EXPECT_EQ(SettingsFile->ReadString("Main", "Sockets", ""), "1");
    // The 20 stored in the values comes back as 15 because of the clamp on save.
    EXPECT_EQ(SettingsFile->ReadString("Main", "MaxRetries", ""), "15");
    EXPECT_EQ(SettingsFile->ReadString("Main", "ScheduledStartUpTime", ""), "08:30");
    // A false boolean is stored as the text "0".
    EXPECT_EQ(SettingsFile->ReadString("Main", "HTTP.ProxyEnabled", ""), "0");
}

TEST_F(PreferencesTest, OnlyTheFirstOpeningIsTheFirst) {
    Open("[Main]\r\n");
    EXPECT_TRUE(TakeFirstOpening());
    EXPECT_TRUE(SettingsFile->ReadBool("Main", "WebControl.Installed", false));
    // The first call wrote the flag, so the second one finds it set.
    EXPECT_FALSE(TakeFirstOpening());
}

TEST_F(PreferencesTest, LanguageRowsWithoutLanguageFilesAreTheTwoBuiltIn) {
    Open("[Main]\r\n");
    LangManager = new TLangManager();
    const std::vector<TLanguageRow> rows = LanguageRows();
    // Deleted before the assertions, so a failing ASSERT cannot return past the delete and leave
    // the global set.
    delete LangManager;
    LangManager = nullptr;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Index, -2);
    EXPECT_EQ(rows[0].Name, "English");
    EXPECT_EQ(rows[1].Index, -1);
    EXPECT_EQ(rows[1].Name, "Portugu\xEAs");
}
