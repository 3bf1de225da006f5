/*
 * Fills the settings file of a new installation and brings an older file up to date through
 * numbered steps. InstallDefaults picks a language from the locale only when the file has no
 * sections. It then passes the first-run defaults and each upgrade body to Step, in order. Step
 * skips a body whose flag in Main is already true and writes the flag before running it, so each
 * body runs at most once and a later user change survives. SettingsFile must be set before the
 * call.
 */
#include "jobs/UnitDefaultSettings.h"
#include "storage/UnitKeys.h"

#include "platform/Cp1252.h"
#include "platform/DateTimeText.h"
#include "platform/ProgramPath.h"
#include "storage/UnitLogFiles.h"

#include <cstdlib>
#include <string>

// Nineteen characters, under a domain reserved for examples.
const char* const kAnonymousPassword = "velomar@example.com";

namespace {

// First-run extension list; step 28 overwrites both lists afterwards, so a new installation ends
// with the newer list.
const char* const kOldExtensions = "ZIP EXE BIN GZ Z TAR ARJ LZH MP3";
// 86400 seconds, used to put NextAutoUpdate three days ahead.
constexpr platform::UnixSeconds kDay = 24 * 60 * 60;

void SetTrue(const char* key) {
    SettingsFile->WriteBool(Section::Main, key, true);
}

// Runs `body` once per installation: only while `flag` is unset, setting it first.
template <class Body> void Step(const char* flag, Body body) {
    if (SettingsFile->ReadBool(Section::Main, flag, false)) return;
    // The flag is written before the body, so a body that stops partway is not run again on a
    // later start.
    SetTrue(flag);
    body();
}

void FirstRun() {
    auto& f = *SettingsFile;
    // The program folder is stored converted from UTF-8 to Windows-1252, with Download/ appended.
    f.WriteString(Section::Main, SetKey::DownloadDirectory,
                  platform::Utf8ToCp1252(platform::ProgramFolder()) + "Download/");
    f.WriteInteger(Section::Main, SetKey::MaxDownloadingJobs, 5);
    f.WriteInteger(Section::Main, SetKey::Sockets, 3);
    f.WriteInteger(Section::Main, SetKey::SectionCount, 0);
    f.WriteInteger(Section::Main, SetKey::JobCount, 0);
    f.WriteBool(Section::Main, SetKey::DownloadImmediately, true);
    f.WriteBool(Section::Main, SetKey::AllocFileSize, true);
    f.WriteInteger(Section::Main, SetKey::HTTPMinRangeSize, 51200);
    f.WriteInteger(Section::Main, SetKey::HTTPMaxRangeSize, 204800);
    f.WriteInteger(Section::Main, SetKey::FTPMinRangeSize, 51200);
    f.WriteInteger(Section::Main, SetKey::FTPMaxRangeSize, 204800);
    f.WriteInteger(Section::Main, SetKey::PulseInterval, 100);
    f.WriteString(Section::Main, SetKey::AuthenticationUserID, "anonymous");
    f.WriteString(Section::Main, SetKey::AuthenticationUserPwd, kAnonymousPassword);
    f.WriteInteger(Section::Main, SetKey::BPSMaxSeconds, 5);
    f.WriteBool(Section::Main, SetKey::ClipboardMonitoring, true);
    f.WriteString(Section::Main, SetKey::ClipboardExtensions, kOldExtensions);
    f.WriteBool(Section::Main, SetKey::BrowserIntegration, true);
    f.WriteString(Section::Main, SetKey::BrowserExtensions, kOldExtensions);
    f.WriteBool(Section::Main, SetKey::AlwaysRetry, false);
    f.WriteInteger(Section::Main, SetKey::MaxRetries, 10);
    f.WriteInteger(Section::Main, SetKey::RetryDelay, 10);
    f.WriteInteger(Section::Main, SetKey::NextAutoUpdateDelay, 3);
    // Three days after the current clock; for example, now at 1000 gives 1000 + 259200 = 260200.
    f.WriteDateTime(Section::Main, SetKey::NextAutoUpdate, platform::NowSeconds() + 3 * kDay);
}

} // namespace

// Only the first two letters are compared, in either case, so "pt_BR", "PT" and "pt" give -1,
// while "C" and "POSIX" give -2. The loop stops at the first non-empty variable, even when it is
// not Portuguese.
int LanguageFromLocale() {
    // The first of these that is set and not empty decides, as for messages.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v)
            return (v[0] == 'p' || v[0] == 'P') && (v[1] == 't' || v[1] == 'T') ? -1 : -2;
    return -2;
}

void InstallDefaults() {
    // A settings file with nothing in it is a new installation; only then is
    // the language chosen, so an existing one keeps its language.
    if (SettingsFile->ReadSections().empty())
        SettingsFile->WriteInteger(Section::Languages, SetKey::LanguagesCurrent,
                                   LanguageFromLocale());
    Step(SetKey::Installed, FirstRun);
    Step(SetKey::Installed24, [] {
        for (const char* key :
             {SetKey::ShowAddURL, SetKey::LinkDesktop, SetKey::LinkProgramsMenu,
              SetKey::LinkStartUpMenu, SetKey::StartOnTray, SetKey::LinkAutoUpdateOnStartMenu})
            SetTrue(key);
    });
    Step(SetKey::Installed25, [] {
        SetTrue(SetKey::ShowJobComplete);
        SetTrue(SetKey::OnlyWindowsStartUp);
    });
    Step(SetKey::Installed26, [] { SetTrue(SetKey::CheckForNewLink); });
    Step(SetKey::Installed27, [] { SetTrue(SetKey::WebControlActive); });
    // Replaces both extension lists and turns on the exclusions and aggressive capturing. It also
    // removes CheckForNewLink, which step 26 had set.
    Step(SetKey::Installed28, [] {
        auto& f = *SettingsFile;
        f.WriteString(Section::Main, SetKey::ClipboardExtensions,
                      "zip exe bin tar z gz bz2 a?? r?? lzh mp3");
        f.WriteString(Section::Main, SetKey::BrowserExtensions,
                      f.ReadString(Section::Main, SetKey::ClipboardExtensions, ""));
        SetTrue(SetKey::ApplyExtensionExclusions);
        f.WriteString(Section::Main, SetKey::ExtensionExclusions, "*/webmail.exe *.asp *.ram");
        SetTrue(SetKey::AggressiveCapturing);
        f.DeleteKey(Section::Main, SetKey::CheckForNewLink);
    });
}
