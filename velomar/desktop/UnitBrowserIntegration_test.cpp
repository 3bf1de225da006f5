// The matching rules of capture, and the browser entries written to and
// removed from the registry store of a program folder of the test's own.
#include "desktop/UnitBrowserIntegration.h"
#include "desktop/UnitPartialFileType.h"
#include "desktop/UnitRoutines.h"
#include "desktop/UnitStart.h"
#include "i18n/UnitLanguageManagement.h"
#include "platform/Registry.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/TempDir.h"
#include "storage/UnitLogFiles.h"

#include <QFile>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using platform::Registry;
using platform::RegistryHive;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

const char* const kDefaultExtensions = "zip exe bin tar z gz bz2 a?? r?? lzh mp3";
const char* const kDefaultMasks = "*/webmail.exe *.asp *.ram";

TEST(MatchesExtensions, Table) {
    struct Case {
        const char* url;
        const char* list;
        bool match;
    } cases[] = {
        {"http://h/file.ZIP", kDefaultExtensions, true},
        {"HTTP://H/FILE.zip", "ZIP", true},
        {"www.h.org/a.rar", kDefaultExtensions, true}, // r??
        {"ftp.h.org/a.gz", kDefaultExtensions, true},
        {"ftp://h/a.mp3", kDefaultExtensions, true},
        {"https://h/a.zip", kDefaultExtensions, true},   // Velomar speaks https
        {"gopher://h/a.zip", kDefaultExtensions, false}, // not one of its beginnings
        {"file:///a.zip", kDefaultExtensions, false},
        {"http://h/a.zip?x=1", kDefaultExtensions, false}, // the query is part of the extension
        {"http://h/a.zipx", kDefaultExtensions, false},
        {"http://h/a.zip", "", false},
        {"http://h/a.zip", "  zip", true},            // empty words are skipped
        {"http://h/a.asp", kDefaultExtensions, true}, // a?? catches pages too
        {"http://h/a.z", "?", true},
        {"http://h/a.htm", "???", true},
    };
    // The streamed URL and list identify the failing row, since a table loop otherwise reports
    // only the EXPECT's own line.
    for (const Case& c : cases)
        EXPECT_EQ(MatchesExtensions(c.url, c.list), c.match) << c.url << " / " << c.list;
}

TEST(ExtractEmbeddedURL, Table) {
    struct Case {
        const char* text;
        // nullopt means no embedded address is expected, and the text must then come back
        // unchanged.
        std::optional<const char*> found;
    } cases[] = {
        {"http://r/go.asp?to=http://h/File.RAR&id=3", "http://h/File.RAR"},
        {"http://r/go?u=http://a/x.zip&f=ftp://b/y.zip&z", "ftp://b/y.zip"}, // ftp wins
        {"http://r/go?u=http://a/x.zip more", "http://a/x.zip"},             // up to a space
        {"http://r/go?u=http://a/x.zip", "http://a/x.zip"},                  // to the end
        {"http://only/one.zip", std::nullopt}, // at the very start: not embedded
        {"  xhttp://a/b.zip  ", "http://a/b.zip"},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // A mutable copy is needed because ExtractEmbeddedURL rewrites its argument in place.
        std::string text = c.text;
        EXPECT_EQ(ExtractEmbeddedURL(text), c.found.has_value()) << c.text;
        // On success only the embedded address remains, with the surrounding words and spaces
        // gone. On failure the text must keep every character, spaces included.
        EXPECT_EQ(text, c.found ? *c.found : c.text) << c.text;
    }
}

// The rows cover the four mask forms. "*x*" means contains, "x*" means begins with, and both "*x"
// and a bare "x" mean ends with. "a.asp?b.asp" is excluded by "*.asp" because only the ending is
// tested. "*" and "**" leave nothing once the stars are removed, so they exclude nothing, as does
// an empty list.
TEST(IsExcluded, Table) {
    struct Case {
        const char* url;
        const char* masks;
        bool excluded;
    } cases[] = {
        {"http://h/a.ASP", kDefaultMasks, true},
        {"http://h/a.ram", kDefaultMasks, true},
        {"http://h/cgi/WebMail.exe", kDefaultMasks, true},
        {"http://h/setup.exe", kDefaultMasks, false},
        {"http://h/a.asp.zip", kDefaultMasks, false},
        {"http://h/a.asp?b.asp", "*.asp", true}, // ends with it, though found earlier first
        {"http://ads.h/a.zip", "http://ads.*", true},
        {"http://h/ads.zip", "http://ads.*", false},
        {"http://h/x/ads/a.zip", "*/ads/*", true},
        {"http://h/a.zip", "*/ads/*", false},
        {"http://h/a.zip", "a.zip", true}, // no star: ends with it
        {"http://h/a.zip", "*", false},    // nothing left of the word
        {"http://h/a.zip", "**", false},
        {"http://h/a.zip", "", false},
    };
    // Streaming both operands names the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(IsExcluded(c.url, c.masks), c.excluded) << c.url << " / " << c.masks;
}

TEST(ShouldCapture, Table) {
    struct Case {
        const char* url;
        bool aggressive;
        bool capture;
        const char* result;
    } cases[] = {
        {"http://h/File.ZIP", false, true, "http://h/File.ZIP"},
        {"http://h/page.asp", false, false, "http://h/page.asp"},
        {"http://h/go.asp?u=http://m/Pack.rar&s=1", true, true, "http://m/Pack.rar"},
        {"http://h/go.asp?u=http://m/Pack.rar&s=1", false, false,
         "http://h/go.asp?u=http://m/Pack.rar&s=1"},
        {"http://h/go.php?u=http://m/x.ram&s=1", true, false, "http://m/x.ram"}, // masked
        {"www.h.org/a.zip", false, true, "www.h.org/a.zip"},
    };
    for (const Case& c : cases) {
        // The URL is passed by reference because aggressive mode may replace it.
        std::string url = c.url;
        EXPECT_EQ(ShouldCapture(url, kDefaultExtensions, kDefaultMasks, c.aggressive), c.capture)
            << c.url;
        EXPECT_EQ(url, c.result) << c.url;
    }
}

// A program folder with its settings file, registry store and XDG folders.
class IntegrationTest : public ::testing::Test {
protected:
    // Each test gets a fresh TempDir. The program path, registry store and XDG folders are pointed
    // into it before the modules start, so every file and key the tests check lies there.
    void SetUp() override {
        platform::testing::App();
        setenv("VELOMAR_PROGRAM_PATH", dir.File("velomar").c_str(), 1);
        setenv("REGISTRY_DIR", dir.File("registry").c_str(), 1);
        setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        // The settings enable integration and aggressive capturing. They give the clipboard "zip
        // rar", the browser "zip exe" and the exclusion "*.asp"; the clipboard and update tests
        // below rely on exactly these lists.
        WriteFile(dir.File("velomar.ini"),
                  "[Main]\r\nInstalled=1\r\nInstalled.24=1\r\nInstalled.25=1\r\nInstalled.26=1\r\n"
                  "Installed.27=1\r\nInstalled.28=1\r\nBrowserIntegration=1\r\n"
                  "AggressiveCapturing=1\r\nClipboardExtensions=zip rar\r\n"
                  "BrowserExtensions=zip exe\r\nExtensionExclusions=*.asp\r\n"
                  "[Languages]\r\nCurrent=-2\r\n");
        // The environment variables and the settings file are set up before StartModules. TearDown
        // stops the modules again, so the next test starts them against its own folder.
        StartModules();
        LangManager->LoadCurrent();
    }
    void TearDown() override { StopModules(); }

    // Returns nullopt when the key is missing, otherwise whatever ReadString yields. This lets a
    // row expect an empty value, like NeverShowExt, as distinct from an absent key.
    static std::optional<std::string> Value(RegistryHive hive, const std::string& key,
                                            const std::string& name) {
        Registry reg(hive);
        if (!reg.OpenKey(key, false)) return std::nullopt;
        return reg.ReadString(name);
    }
    // Uses Registry's default hive. The callers pass the menu entry key and kVelomarKey, which the
    // other helpers read under CurrentUser.
    static std::optional<int32_t> Number(const std::string& key, const std::string& name) {
        Registry reg;
        if (!reg.OpenKey(key, false)) return std::nullopt;
        return reg.ReadInteger(name);
    }
    static bool Exists(RegistryHive hive, const std::string& key) {
        return Registry(hive).KeyExists(key);
    }
    // Helper objects are sub-keys of the shared Browser Helper Objects key, named by the object's
    // identifier.
    static std::string HelperKey(const char* id) {
        return std::string(kHelperObjectsKey) + "\\" + id;
    }
    // Menu entries are sub-keys of MenuExt named by their display text, so a change of language
    // produces a different key.
    std::string MenuKey(const std::string& name) const {
        return std::string(kMenuExtKey) + "\\" + name;
    }

    // Every path set in SetUp and every file checked by the tests lies inside this folder.
    TempDir dir;
};

TEST_F(IntegrationTest, InstallWritesEveryEntryAndRemoveTakesThemAway) {
    std::string savedIcon;
    // The callback receives the icon path beside the program and writes placeholder content, so
    // the toolbar and DefaultIcon values point at a real file.
    InstallBrowserMenus([&](const std::string& file) {
        savedIcon = file;
        WriteFile(file, "icon");
    });
    const std::string program = dir.File("velomar");
    const std::string icon = dir.File("velomar.ico");
    EXPECT_EQ(savedIcon, icon);

    // Each row is a value that installation must write. The same rows are reused after removal,
    // where only the absence of each key is checked.
    const auto lm = RegistryHive::LocalMachine;
    struct Row {
        RegistryHive hive;
        std::string key, name, data;
    } rows[] = {
        {lm, kToolbarButtonKey, "CLSID", "{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}"},
        {lm, kToolbarButtonKey, "Default Visible", "Yes"},
        {lm, kToolbarButtonKey, "HotIcon", icon},
        {lm, kToolbarButtonKey, "Icon", icon},
        {lm, kToolbarButtonKey, "Exec", program},
        {lm, kToolbarButtonKey, "ButtonText", "Velomar"},
        {lm, kToolbarButtonKey, "MenuText", "Velomar"},
        {lm, kToolbarButtonKey, "MenuStatusBar", "Launchs Velomar..."},
        {RegistryHive::CurrentUser, MenuKey("Download by Velomar..."), "",
         dir.File("velomarGet.htm")},
        {RegistryHive::ClassesRoot, "\\._", "", "_Ext"},
        {RegistryHive::ClassesRoot, "\\_Ext", "", "Incomplete Velomar Download"},
        {RegistryHive::ClassesRoot, "\\_Ext", "NeverShowExt", ""},
        {RegistryHive::ClassesRoot, "\\_Ext\\shell\\open\\command", "", program},
        {RegistryHive::ClassesRoot, "\\_Ext\\DefaultIcon", "", icon},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Value(r.hive, r.key, r.name), r.data) << r.key << " " << r.name;
    EXPECT_TRUE(Exists(lm, HelperKey(kHelperObjectA)));
    // Contexts is stored as an integer, not a string, so it is read through Number.
    EXPECT_EQ(Number(MenuKey("Download by Velomar..."), "Contexts"), 34);
    {
        Registry cr(RegistryHive::ClassesRoot);
        ASSERT_TRUE(cr.OpenKey("\\_Ext", false));
        // EditFlags is binary. The expected bytes are built with an explicit length because a
        // literal containing zero bytes would otherwise stop at the first one.
        EXPECT_EQ(cr.ReadBinary("EditFlags"), std::string("\x01\x00\x00\x00", 4));
    }
    // The menu name is recorded in the settings, so a later removal or reinstall can find the key
    // even after the language changes.
    EXPECT_EQ(SettingsFile->ReadString("Integration", "Download", ""), "Download by Velomar...");
    EXPECT_EQ(ReadFile(dir.File("velomarGet.htm")), ScriptGet());
    // The partial-file type is also written outside the registry, as a MIME package and a desktop
    // entry.
    const std::string package = ReadFile(PartialMimePackageFile());
    EXPECT_NE(package.find("<glob pattern=\"*._\"/>"), std::string::npos) << package;
    EXPECT_NE(package.find("Incomplete Velomar Download"), std::string::npos);
    EXPECT_NE(ReadFile(PartialDesktopFile()).find("MimeType=application/x-velomar-partial;"),
              std::string::npos);

    // Entries of an earlier version named in the settings go as well.
    SettingsFile->WriteString("Integration", "DownloadAll", "Old All");
    // Names of an earlier version are recorded in the settings, and keys with those names, plus
    // helper object C, are created by hand. This shows that removal follows the names stored in
    // the settings, not just the current ones.
    SettingsFile->WriteString("Integration", "ShellType", "OldType");
    Registry(RegistryHive::CurrentUser).CreateKey(MenuKey("Old All"));
    Registry(RegistryHive::ClassesRoot).CreateKey("\\OldType\\shell");
    Registry(lm).CreateKey(HelperKey(kHelperObjectC));

    // Removal must delete every row's key, the old-version entries, C, the ShellType setting and
    // both partial-type files.
    RemoveBrowserMenus();
    for (const Row& r : rows)
        EXPECT_FALSE(Exists(r.hive, r.key)) << r.key;
    EXPECT_FALSE(Exists(RegistryHive::CurrentUser, MenuKey("Old All")));
    EXPECT_FALSE(Exists(RegistryHive::ClassesRoot, "\\OldType"));
    EXPECT_FALSE(Exists(lm, HelperKey(kHelperObjectC)));
    // The "gone" default comes back only if ShellType was deleted from the settings file.
    EXPECT_EQ(SettingsFile->ReadString("Integration", "ShellType", "gone"), "gone");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(PartialMimePackageFile())));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(PartialDesktopFile())));
}

TEST_F(IntegrationTest, AnotherLanguageRenamesTheEntries) {
    InstallBrowserMenus();
    LangManager->SetCurrentIndex(-1); // the built-in second language
    LangManager->LoadCurrent();
    // The name is read back after the reload, and asserted to differ, so that the second install
    // really is a rename.
    const std::string name = LangText("IE.Context.Download");
    ASSERT_NE(name, "Download by Velomar...");
    // The reinstall finds the old-language key through the name stored in the settings, deletes it
    // and writes the new one.
    InstallBrowserMenus();
    EXPECT_FALSE(Exists(RegistryHive::CurrentUser, MenuKey("Download by Velomar...")));
    EXPECT_TRUE(Exists(RegistryHive::CurrentUser, MenuKey(name)));
    EXPECT_EQ(SettingsFile->ReadString("Integration", "Download", ""), name);
    EXPECT_EQ(Value(RegistryHive::LocalMachine, kToolbarButtonKey, "MenuStatusBar"),
              LangText("IE.ToolBar.StatusBar"));
    EXPECT_EQ(Value(RegistryHive::ClassesRoot, "\\_Ext", ""), LangText("Shell.Type"));
    // The MIME package's description is also taken from the current language.
    EXPECT_NE(ReadFile(PartialMimePackageFile()).find("Download Incompleto do Velomar"),
              std::string::npos);
}

TEST_F(IntegrationTest, UpdateWritesTheValuesAndTogglesCapture) {
    const auto lm = RegistryHive::LocalMachine;
    // Another program's helper object with values and a sub-key of its own.
    {
        // A foreign helper object with values and a nested key of its own shows that the update
        // adds and removes only B and leaves everything else intact.
        Registry reg(lm);
        ASSERT_TRUE(reg.OpenKey(HelperKey("{OTHER}"), true));
        reg.WriteString("NoExplorer", "1");
        reg.WriteInteger("Flags", 7);
        ASSERT_TRUE(reg.OpenKey(HelperKey("{OTHER}") + "\\Settings", true));
        reg.WriteBinary("Blob", std::string("\x00\x01", 2));
    }
    // Netscape's key is created beforehand, because the update writes into it only when it already
    // exists, as the last part of this test checks.
    Registry(RegistryHive::CurrentUser).CreateKey(kNetscapeProtocols);
    std::vector<std::string> notes;
    const auto notify = [&](const std::string& e) { notes.push_back(e); };

    // No VersionID is stored yet, so the first run reports SETUP_NEW.
    UpdateBrowserIntegration(notify);
    {
        Registry reg(lm);
        ASSERT_TRUE(reg.OpenKey(kHelperObjectsKey, false));
        const auto names = reg.GetKeyNames();
        // Two sub-keys are expected: the foreign one and B. A is absent because
        // InstallBrowserMenus is never called in this test.
        EXPECT_EQ(names.size(), 2u);
        EXPECT_TRUE(reg.KeyExists(kHelperObjectB));
        ASSERT_TRUE(reg.OpenKey(HelperKey("{OTHER}"), false));
        EXPECT_EQ(reg.ReadString("NoExplorer"), "1");
        EXPECT_EQ(reg.ReadInteger("Flags"), 7);
        ASSERT_TRUE(reg.OpenKey(HelperKey("{OTHER}") + "\\Settings", false));
        EXPECT_EQ(reg.ReadBinary("Blob"), std::string("\x00\x01", 2));
    }
    EXPECT_EQ(Value(RegistryHive::CurrentUser, kNetscapeProtocols, "http"), "VelomarAPI.NMon");
    EXPECT_EQ(Value(RegistryHive::CurrentUser, kNetscapeProtocols, "ftp"), "VelomarAPI.NMon");
    EXPECT_EQ(Value(RegistryHive::CurrentUser, kVelomarKey, "VersionID"), "28");
    EXPECT_EQ(Value(RegistryHive::CurrentUser, kVelomarKey, "Shell"), dir.File("velomar"));
    EXPECT_EQ(Value(RegistryHive::CurrentUser, kVelomarKey, "BrowserExtensions"), "zip exe");
    EXPECT_EQ(Value(RegistryHive::CurrentUser, kVelomarKey, "BrowserExtensionExclusions"), "*.asp");
    EXPECT_EQ(Number(kVelomarKey, "AggressiveCapturing"), 1);
    EXPECT_EQ(Number(kVelomarKey, "BActive"), 1);
    EXPECT_EQ(notes, std::vector<std::string>{"SETUP_NEW"});

    // Off: B and our protocol values go, another handler's value stays.
    SettingsFile->WriteBool("Main", "BrowserIntegration", false);
    {
        // Another handler takes over ftp, and VersionID is set back to 27 so the next update sees
        // a version change.
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kNetscapeProtocols, false));
        reg.WriteString("ftp", "Other.Handler");
        ASSERT_TRUE(reg.OpenKey(kVelomarKey, false));
        reg.WriteString("VersionID", "27");
    }
    // With capture off, B and the http value go. The ftp value no longer names the monitor, so it
    // stays. BActive becomes 0, and the change from 27 is reported.
    UpdateBrowserIntegration(notify);
    EXPECT_FALSE(Exists(lm, HelperKey(kHelperObjectB)));
    EXPECT_TRUE(Exists(lm, HelperKey("{OTHER}")));
    EXPECT_EQ(Value(RegistryHive::CurrentUser, kNetscapeProtocols, "http"), std::nullopt);
    EXPECT_EQ(Value(RegistryHive::CurrentUser, kNetscapeProtocols, "ftp"), "Other.Handler");
    EXPECT_EQ(Number(kVelomarKey, "BActive"), 0);
    EXPECT_EQ(notes, (std::vector<std::string>{"SETUP_NEW", "SETUP_FROM_27"}));

    // Without Netscape's key nothing of it is made.
    Registry(RegistryHive::CurrentUser).DeleteKey(kNetscapeProtocols);
    // With Netscape's key deleted, turning capture back on must not recreate it.
    SettingsFile->WriteBool("Main", "BrowserIntegration", true);
    UpdateBrowserIntegration(notify);
    EXPECT_FALSE(Exists(RegistryHive::CurrentUser, kNetscapeProtocols));
    // VersionID was already rewritten by the previous run, so this run has no change to report.
    EXPECT_EQ(notes.size(), 2u); // same version: no report
}

TEST_F(IntegrationTest, ClipboardCapture) {
    // last persists across steps as the window's LastClipboardText would. Text equal to it yields
    // nothing, which is why the second "File.ZIP" step adds no URL.
    std::string last;
    struct Step {
        std::optional<std::string> clipboard;
        std::optional<std::string> added;
    } steps[] = {
        {std::nullopt, std::nullopt},
        {"  http://h/Some/File.ZIP \r\n", "http://h/Some/File.ZIP"},
        {"http://h/Some/File.ZIP", std::nullopt}, // the same text again
        {"http://h/page.asp", std::nullopt},
        {"http://h/go.asp?to=http://m/Get.RAR&x=1", "http://m/Get.RAR"},
        {"ftp.h.org/a.zip", "ftp.h.org/a.zip"},
        {"some words", std::nullopt},
    };
    for (const Step& s : steps)
        EXPECT_EQ(ClipboardCapture(s.clipboard, last), s.added) << s.clipboard.value_or("(none)");
    // The last text is remembered even when it produced no URL.
    EXPECT_EQ(last, "some words");
    // With aggressive capturing off, the redirect's own ending fails "zip rar". last is cleared so
    // the text is not rejected merely for being repeated.
    SettingsFile->WriteBool("Main", "AggressiveCapturing", false);
    last.clear();
    EXPECT_EQ(ClipboardCapture("http://h/go.asp?to=http://m/Get.RAR&x=1", last), std::nullopt);
}

} // namespace
