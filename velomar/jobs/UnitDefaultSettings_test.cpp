/*
 * Tests InstallDefaults and LanguageFromLocale against a settings file in a temporary folder. The
 * cases are a full first run under a manual clock, an upgrade where only one step is missing, the
 * language taken from the locale variables, and the permissions of the settings file and its
 * journal. Each test gets a fresh file, which is deleted with the object afterwards.
 */
#include "jobs/UnitDefaultSettings.h"

#include "platform/DateTimeText.h"
#include "platform/Timer.h"
#include "platform/testing/TempDir.h"
#include "storage/UnitLogFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// Sets VELOMAR_PROGRAM_PATH and REGISTRY_DIR under the temporary folder before opening the
// settings file, and deletes the file object in TearDown.
class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.Path();
        setenv("VELOMAR_PROGRAM_PATH", (root + "/velomar").c_str(), 1);
        setenv("REGISTRY_DIR", (root + "/registry").c_str(), 1);
        SettingsFile = new TDownloaderINIFile(SettingsFileName());
    }
    void TearDown() override {
        delete SettingsFile;
        SettingsFile = nullptr;
    }
    // Returns "<absent>" for a missing key, so a deleted key can be told apart from an empty
    // value.
    std::string Main(const std::string& key) {
        return SettingsFile->ReadString("Main", key, "<absent>");
    }

    platform::testing::TempDir dir;
    std::string root;
};

// The list step 28 writes into both extension keys.
const char* const kNewExtensions = "zip exe bin tar z gz bz2 a?? r?? lzh mp3";

TEST_F(DefaultsTest, FirstRunWritesEveryDefaultAndAllUpgradeSteps) {
    platform::ManualClock clock; // the first-run dates come from the installed clock
    platform::ScopedClock use(&clock);
    // Moves the manual clock forward before installing; NextAutoUpdate must then equal its Now
    // plus three days of seconds.
    clock.Advance(400LL * 86400 * 1000);
    InstallDefaults();

    // Booleans read back as "1" or "0". Both extension lists hold the step-28 value, and
    // CheckForNewLink must be gone because step 28 deletes it.
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"Installed", "1"},
        {"Installed.24", "1"},
        {"Installed.25", "1"},
        {"Installed.26", "1"},
        {"Installed.27", "1"},
        {"Installed.28", "1"},
        {"DownloadDirectory", root + "/Download/"},
        {"MaxDownloadingJobs", "5"},
        {"Sockets", "3"},
        {"Section.Count", "0"},
        {"Job.Count", "0"},
        {"DownloadImmediately", "1"},
        {"AllocFileSize", "1"},
        {"HTTP.MinRangeSize", "51200"},
        {"HTTP.MaxRangeSize", "204800"},
        {"FTP.MinRangeSize", "51200"},
        {"FTP.MaxRangeSize", "204800"},
        {"PulseInterval", "100"},
        {"Authentication.UserID", "anonymous"},
        {"BPS.MaxSeconds", "5"},
        {"ClipboardMonitoring", "1"},
        {"ClipboardExtensions", kNewExtensions},
        {"BrowserIntegration", "1"},
        {"BrowserExtensions", kNewExtensions},
        {"AlwaysRetry", "0"},
        {"MaxRetries", "10"},
        {"RetryDelay", "10"},
        {"NextAutoUpdateDelay", "3"},
        {"ShowAddURL", "1"},
        {"LinkDesktop", "1"},
        {"LinkProgramsMenu", "1"},
        {"LinkStartUpMenu", "1"},
        {"StartOnTray", "1"},
        {"LinkAutoUpdateOnStartMenu", "1"},
        {"ShowJobComplete", "1"},
        {"OnlyWindowsStartUp", "1"},
        {"WebControl.Active", "1"},
        {"ApplyExtensionExclusions", "1"},
        {"ExtensionExclusions", "*/webmail.exe *.asp *.ram"},
        {"AggressiveCapturing", "1"},
        {"CheckForNewLink", "<absent>"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(Main(key), value) << key;

    // The password is checked apart from the table, by its length and by its equality with the
    // constant.
    const std::string pwd = Main("Authentication.UserPwd");
    EXPECT_EQ(pwd.size(), 19u);
    EXPECT_EQ(pwd, kAnonymousPassword);
    EXPECT_NE(pwd.find('@'), std::string::npos);

    EXPECT_EQ(SettingsFile->ReadDateTime("Main", "NextAutoUpdate", 0), clock.Now() + 3 * 86400);
}

// Every flag but Installed.28 is set, so only step 28 runs. The values left by earlier steps,
// MaxDownloadingJobs 2 and ShowAddURL 0, must survive it.
TEST_F(DefaultsTest, UpgradeRunsOnlyTheMissingStepOnce) {
    for (const char* flag :
         {"Installed", "Installed.24", "Installed.25", "Installed.26", "Installed.27"})
        SettingsFile->WriteBool("Main", flag, true);
    SettingsFile->WriteInteger("Main", "MaxDownloadingJobs", 2);
    SettingsFile->WriteString("Main", "ClipboardExtensions", "iso");
    // Set beforehand so that step 28 can be seen removing it.
    SettingsFile->WriteBool("Main", "CheckForNewLink", true);
    SettingsFile->WriteBool("Main", "ShowAddURL", false);

    InstallDefaults();
    EXPECT_EQ(Main("ClipboardExtensions"), kNewExtensions);
    EXPECT_EQ(Main("BrowserExtensions"), kNewExtensions);
    EXPECT_EQ(Main("ExtensionExclusions"), "*/webmail.exe *.asp *.ram");
    EXPECT_EQ(Main("CheckForNewLink"), "<absent>");
    EXPECT_EQ(Main("MaxDownloadingJobs"), "2"); // the first run is not repeated
    EXPECT_EQ(Main("ShowAddURL"), "0");         // nor step 24

    // The user's later choice stands: the step has run.
    SettingsFile->WriteString("Main", "ClipboardExtensions", "iso");
    // A second call finds Installed.28 set and leaves the user's list alone.
    InstallDefaults();
    EXPECT_EQ(Main("ClipboardExtensions"), "iso");
}

// Sets the three locale variables for the life of the object, restoring them.
class Locale {
public:
    // Saves each variable's old value, or the fact that it was unset, then sets it; a null
    // argument unsets it.
    Locale(const char* all, const char* messages, const char* lang) {
        const char* values[3] = {all, messages, lang};
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
            if (values[i])
                setenv(kNames[i], values[i], 1);
            else
                unsetenv(kNames[i]);
        }
    }
    // Puts each variable back as it was, unsetting those that had no value.
    ~Locale() {
        for (int i = 0; i < 3; ++i)
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
    }

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved_[3];
};

TEST(FirstRunLanguage, ComesFromTheFirstLocaleVariableSet) {
    struct Case {
        const char *all, *messages, *lang;
        int language;
    };
    // The cases show that an empty variable is skipped like an unset one, so "" in LC_ALL lets
    // LC_MESSAGES pt_BR decide. Any value that is set ends the search, so de_DE or POSIX outranks
    // a Portuguese LANG.
    const Case cases[] = {
        {nullptr, nullptr, "pt_BR.UTF-8", -1},
        {nullptr, nullptr, "pt_PT", -1},
        {nullptr, nullptr, "en_US.UTF-8", -2},
        {nullptr, nullptr, nullptr, -2},
        {nullptr, nullptr, "C", -2},
        {"de_DE", nullptr, "pt_BR", -2},
        {"", "pt_BR", "en_GB", -1},
        {nullptr, "", "pt", -1},
        {"POSIX", "pt_BR", "pt_BR", -2},
    };
    for (const Case& c : cases) {
        Locale locale(c.all, c.messages, c.lang);
        EXPECT_EQ(LanguageFromLocale(), c.language)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST_F(DefaultsTest, NewInstallationSpeaksTheLocalesLanguageAndAnOldOneKeepsItsOwn) {
    {
        Locale english(nullptr, nullptr, "en_US.UTF-8");
        InstallDefaults();
        // A fresh file has no sections, so the locale decides: English gives -2.
        EXPECT_EQ(SettingsFile->ReadString("Languages", "Current", ""), "-2");
    }
    // An installation from before: no language written, so Portuguese stays.
    delete SettingsFile;
    // Both the file and its journal are removed, so nothing from the first run carries into the
    // reopened file.
    std::remove(SettingsFileName().c_str());
    std::remove((SettingsFileName() + ".journal").c_str());
    SettingsFile = new TDownloaderINIFile(SettingsFileName());
    // With a key already written the file is not empty, so no language may be chosen.
    SettingsFile->WriteBool("Main", "Installed", true);
    Locale english(nullptr, nullptr, "en_US.UTF-8");
    InstallDefaults();
    EXPECT_EQ(SettingsFile->ReadString("Languages", "Current", "<absent>"), "<absent>");
}

// After a full install, a flush and a password write, both the settings file and its journal must
// be readable and writable by the owner only (mode 0600).
TEST_F(DefaultsTest, SettingsFileAndJournalAreTheOwnersAlone) {
    InstallDefaults();
    SettingsFile->UpdateFile();
    SettingsFile->WriteString("Main", "Authentication.UserPwd", "secret");
    struct stat st {};
    ASSERT_EQ(::stat(SettingsFileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(SettingsFile->JournalName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
