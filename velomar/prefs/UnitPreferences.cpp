/*
 * Holds the preferences dialog's settings as one fixed table of keys in section Main and uses it
 * in both directions. LoadPreferences turns the stored values into one text per table entry, in
 * table order. SavePreferences writes such a vector back in the same order, then flushes the file.
 * The values are normalised by kind on both paths, so spin fields land in 1..15 and times come out
 * as "hh:mm". The same file also holds the dependent-field rules, the first-opening flag and the
 * rows of the language list.
 */
#include "prefs/UnitPreferences.h"

#include "desktop/UnitSchedule.h"
#include "i18n/UnitLanguageManagement.h"
#include "storage/UnitKeys.h"
#include "storage/UnitLogFiles.h"

#include <cctype>
#include <charconv>

namespace {

const char* const kMain = Section::Main;

} // namespace

// The position of each entry is its index in TPrefValues and its place in the write order, so
// entries are added or moved here only together with anything that indexes the values. Time
// entries need an Absent that ReadTimeOfDay accepts, because it is dereferenced on load and save.
// Bool entries need a non-empty Absent, because its first character is tested.
const std::vector<TPrefSetting>& PrefSettings() {
    using K = TPrefKind;
    static const std::vector<TPrefSetting> settings = {
        {SetKey::DownloadDirectory, K::Text, "", "editDownloadDirectory"},
        {SetKey::Sockets, K::Spin, "1", "spinSockets"},
        {SetKey::MaxDownloadingJobs, K::Spin, "1", "spinMaxDownloadingJobs"},
        {SetKey::DownloadImmediately, K::Bool, "0", "chkDownloadImmediately"},
        {SetKey::ShowJobComplete, K::Bool, "0", "ChkShowJobComplete"},
        {SetKey::HTTPProxyEnabled, K::Bool, "0", "chkUseHTTPProxy"},
        {SetKey::HTTPProxyHost, K::Text, "", "editHTTPProxyHost"},
        {SetKey::HTTPProxyPort, K::Text, "", "editHTTPProxyPort"},
        {SetKey::FTPProxyEnabled, K::Bool, "0", "chkUseFTPProxy"},
        {SetKey::FTPProxyHost, K::Text, "", "editFTPProxyHost"},
        {SetKey::FTPProxyPort, K::Text, "", "editFTPProxyPort"},
        {SetKey::BrowserIntegration, K::Bool, "0", "chkBrowserIntegration"},
        {SetKey::BrowserExtensions, K::Text, "", "editBrowserExtensions"},
        {SetKey::ClipboardMonitoring, K::Bool, "0", "chkClipboardMonitoring"},
        {SetKey::ClipboardExtensions, K::Text, "", "editClipboardExtensions"},
        {SetKey::ApplyExtensionExclusions, K::Bool, "0", "chkExtensionExclusions"},
        {SetKey::ExtensionExclusions, K::Text, "", "txtExtensionExclusions"},
        {SetKey::ShowAddURL, K::Bool, "0", "chkShowAddURL"},
        {SetKey::AggressiveCapturing, K::Bool, "0", "chkAggressiveCapturing"},
        {SetKey::AlwaysRetry, K::Bool, "0", "chkAlwaysRetry"},
        {SetKey::MaxRetries, K::Spin, "10", "spinMaxRetries"},
        {SetKey::RetryDelay, K::Spin, "10", "spinRetryDelay"},
        {SetKey::ScheduledStartUp, K::Bool, "0", "chkStart"},
        {SetKey::ScheduledHangUp, K::Bool, "0", "chkStop"},
        {SetKey::ScheduledStartUpTime, K::Time, "19:00", "pickStartTime"},
        {SetKey::ScheduledHangUpTime, K::Time, "21:00", "pickStopTime"},
        {SetKey::UseDialUp, K::Bool, "0", "chkUseDialUp"},
        {SetKey::DialUpEntry, K::Entry, "", "cboDialUp"},
        {SetKey::DisconnectWhenComplete, K::Bool, "0", "ChkDisconnectWhenComplete"},
        {SetKey::ShutdownWhenDisconnect, K::Bool, "0", "ChkShutdownWhenDisconnect"},
        {SetKey::LinkStartMenu, K::Bool, "0", "chkStartMenu"},
        {SetKey::LinkProgramsMenu, K::Bool, "0", "chkProgramsMenu"},
        {SetKey::LinkStartUpMenu, K::Bool, "0", "chkStartUpMenu"},
        {SetKey::LinkDesktop, K::Bool, "0", "chkDesktop"},
        {SetKey::LinkAutoUpdateOnStartMenu, K::Bool, "0", "chkAutoUpdateOnStartMenu"},
        {SetKey::StartOnTray, K::Bool, "0", "chkStartOnTray"},
        {SetKey::OnlyWindowsStartUp, K::Bool, "0", "ChkOnlyWindowsStartUp"},
        {SetKey::WebControlActive, K::Bool, "0", "ChkWCActive"},
        {SetKey::WebControlUserName, K::Text, "", "txtWCUserName"},
        {SetKey::WebControlUserEMail, K::Text, "", "txtWCUserEMail"},
    };
    return settings;
}

// Linear search over the table; the first entry with an equal key wins.
int PrefIndex(const std::string& key) {
    const auto& all = PrefSettings();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (key == all[i].Key) return static_cast<int>(i);
    return -1;
}

// Any text gets a value, so callers never see an error. The whitespace is trimmed by hand, and a
// single '+' is skipped because std::from_chars does not accept one. For example, " +7 " trims to
// "+7" and parses to 7.
int ClampSpin(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    // Only one '+' is skipped, so "++4" fails to parse and counts as 1.
    if (b < e && text[b] == '+') ++b;
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data() + b, text.data() + e, v);
    // std::from_chars leaves `end` at the start when nothing parses, so leftover characters such
    // as the "x" of "7x" also land here. Empty text is caught first.
    if (b == e || end != text.data() + e) return 1; // not a number
    // On overflow `end` still passes every digit, so the check above lets it through. The sign
    // picks the bound: twenty nines gives 15, and a long negative number gives 1.
    if (ec == std::errc::result_out_of_range) return text[b] == '-' ? 1 : 15;
    if (v < 1) return 1;
    if (v > 15) return 15;
    return static_cast<int>(v);
}

TPrefValues LoadPreferences() {
    TPrefValues values;
    for (const TPrefSetting& s : PrefSettings()) {
        // For Bool entries this string is not used; the case below reads the key again through
        // ReadBool.
        const std::string stored = SettingsFile->ReadString(kMain, s.Key, s.Absent);
        switch (s.Kind) {
        case TPrefKind::Text:
        case TPrefKind::Entry:
            values.push_back(stored);
            break;
        case TPrefKind::Spin:
            // Stored text is normalised before it reaches the control: "40" shows as "15" and "x"
            // as "1".
            values.push_back(std::to_string(ClampSpin(stored)));
            break;
        case TPrefKind::Bool:
            values.push_back(SettingsFile->ReadBool(kMain, s.Key, s.Absent[0] == '1') ? "1" : "0");
            break;
        case TPrefKind::Time:
            // An unreadable stored time falls back to the entry's Absent time. A readable one is
            // rewritten in canonical form, so "7:05" becomes "07:05".
            values.push_back(
                TimeOfDayText(ReadTimeOfDay(stored).value_or(*ReadTimeOfDay(s.Absent))));
            break;
        }
    }
    return values;
}

void SavePreferences(const TPrefValues& values) {
    const auto& all = PrefSettings();
    // A shorter vector writes only its leading entries; the remaining keys are left as they are in
    // the file.
    for (std::size_t i = 0; i < all.size() && i < values.size(); ++i) {
        const TPrefSetting& s = all[i];
        const std::string& v = values[i];
        switch (s.Kind) {
        case TPrefKind::Text:
        case TPrefKind::Entry:
            SettingsFile->WriteString(kMain, s.Key, v);
            break;
        case TPrefKind::Spin:
            // Clamped again, so text typed into a spin field is stored in range: "20" is written
            // as 15 and "abc" as 1.
            SettingsFile->WriteInteger(kMain, s.Key, ClampSpin(v));
            break;
        case TPrefKind::Bool:
            // Only exactly "1" is true; any other text is stored as false.
            SettingsFile->WriteBool(kMain, s.Key, v == "1");
            break;
        case TPrefKind::Time:
            SettingsFile->WriteString(
                kMain, s.Key, TimeOfDayText(ReadTimeOfDay(v).value_or(*ReadTimeOfDay(s.Absent))));
            break;
        }
    }
    // Runs once, after every key has been written.
    SettingsFile->UpdateFile();
}

// Reads the flag and sets it in the same call, so only the first call on a given settings file
// returns true.
bool TakeFirstOpening() {
    if (SettingsFile->ReadBool(kMain, SetKey::WebControlInstalled, false)) return false;
    SettingsFile->WriteBool(kMain, SetKey::WebControlInstalled, true);
    return true;
}

// Box and dependent names are the Control names of the table above. Only chkAlwaysRetry locks its
// field while ticked; the others lock while unticked. The last three rules disable their controls
// instead of making them read-only.
const std::vector<TFieldRule>& FieldRules() {
    static const std::vector<TFieldRule> rules = {
        {"chkAlwaysRetry", {"spinMaxRetries"}, true, false},
        {"chkUseHTTPProxy", {"editHTTPProxyHost", "editHTTPProxyPort"}, false, false},
        {"chkUseFTPProxy", {"editFTPProxyHost", "editFTPProxyPort"}, false, false},
        {"chkBrowserIntegration", {"editBrowserExtensions"}, false, false},
        {"chkClipboardMonitoring", {"editClipboardExtensions"}, false, false},
        {"chkExtensionExclusions", {"txtExtensionExclusions"}, false, false},
        {"ChkWCActive", {"txtWCUserName", "txtWCUserEMail"}, false, false},
        {"chkStart", {"pickStartTime"}, false, true},
        {"chkStop", {"pickStopTime"}, false, true},
        {"chkUseDialUp", {"cboDialUp"}, false, true},
    };
    return rules;
}

std::vector<TLanguageRow> LanguageRows() {
    std::vector<TLanguageRow> rows;
    // Built-in languages take the negative indices and INI languages take 1..LanguageCount; 0 is
    // skipped. With two built-ins and no INI files this gives -2 and -1, two rows.
    for (int i = -LangManager->BuiltInCount(); i <= LangManager->LanguageCount(); ++i) {
        if (i == 0) continue;
        // Each source is owned for one iteration only and released once its three texts are copied
        // into the row.
        const std::unique_ptr<TLangSource> src = LangManager->CreateSource(i);
        rows.push_back({i, src->GetText("Language.Caption"), src->GetText("Language.Comment"),
                        src->GetText("Language.Author")});
    }
    return rows;
}
