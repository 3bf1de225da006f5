/*
 * Gives one section of the global SettingsFile a typed read/write view. When SettingsFile is null,
 * writes do nothing and reads return empty, 0 or false. A job log is kept in the same section as
 * numbered keys LogN.Moment, LogN.Type, LogN.Description and LogN.Info, counted by LogCount.
 * AddLog appends an entry, ClearLog removes them all, and ReadLogEntry formats one for display.
 * EscapeControls rewrites control bytes so that stored and displayed text stays on one line.
 */
#include "storage/UnitDownloadInfo.h"
#include "storage/UnitKeys.h"

#include "i18n/UnitLanguageManagement.h"
#include "platform/DateTimeText.h"
#include "storage/UnitLogFiles.h"

#include <algorithm>

// Every write reaches the settings file's journal before it returns, which is
// the flush the job code relies on; the INI text itself is refreshed by the
// settings file on its own schedule.

TDownloadInfo::TDownloadInfo(std::string section) : Section(std::move(section)) {}

// A missing key reads as empty, the same as a null file.
std::string TDownloadInfo::ReadString(const std::string& key) {
    return SettingsFile ? SettingsFile->ReadString(Section, key, "") : std::string();
}

void TDownloadInfo::WriteString(const std::string& key, const std::string& value) {
    if (SettingsFile) SettingsFile->WriteString(Section, key, value);
}

std::int64_t TDownloadInfo::ReadInteger(const std::string& key) {
    return SettingsFile ? SettingsFile->ReadInteger(Section, key, 0) : 0;
}

void TDownloadInfo::WriteInteger(const std::string& key, std::int64_t value) {
    if (SettingsFile) SettingsFile->WriteInteger(Section, key, value);
}

bool TDownloadInfo::ReadBool(const std::string& key) {
    return SettingsFile && SettingsFile->ReadBool(Section, key, false);
}

void TDownloadInfo::WriteBool(const std::string& key, bool value) {
    if (SettingsFile) SettingsFile->WriteBool(Section, key, value);
}

void TDownloadInfo::DeleteKey(const std::string& key) {
    if (SettingsFile) SettingsFile->DeleteKey(Section, key);
}

void TDownloadInfo::AddLog(int type, const std::string& description, const std::string& info) {
    // The count is raised before the entry is written, and entries start at 1. With LogCount 2 the
    // new entry is Log3.
    std::int64_t n = ReadInteger(JobKey::LogCount) + 1;
    // These writes go through the virtual methods, so a derived class's overrides see each key
    // written here.
    WriteInteger(JobKey::LogCount, n);
    const std::string prefix = "Log" + std::to_string(n) + ".";
    WriteString(prefix + "Moment", platform::NowText());
    WriteInteger(prefix + "Type", type);
    WriteString(prefix + "Description", description);
    // Only the info is escaped on the way in, so server text cannot break the line it is stored
    // on.
    WriteString(prefix + "Info", EscapeControls(info));
}

void TDownloadInfo::ClearLog() {
    // Entries are numbered without gaps, so no more of them exist than keys in
    // the section: a damaged count cannot stall the start-up here.
    const std::int64_t keys =
        SettingsFile ? static_cast<std::int64_t>(SettingsFile->ReadSection(Section).size()) : 0;
    // Example: a count damaged to a huge value in a section of 30 keys runs the loop 30 times, not
    // billions.
    const std::int64_t count = std::min(ReadInteger(JobKey::LogCount), keys);
    for (std::int64_t n = 1; n <= count; ++n) {
        const std::string prefix = "Log" + std::to_string(n) + ".";
        DeleteKey(prefix + "Moment");
        DeleteKey(prefix + "Type");
        DeleteKey(prefix + "Description");
        DeleteKey(prefix + "Info");
    }
    // The count is reset even when nothing was deleted, so the next AddLog writes Log1.
    WriteInteger(JobKey::LogCount, 0);
}

TLogEntry ReadLogEntry(TDownloadInfo& info, int n) {
    const std::string prefix = "Log" + std::to_string(n) + ".";
    TLogEntry e;
    e.Type = static_cast<int>(info.ReadInteger(prefix + "Type"));
    e.Moment = info.ReadString(prefix + "Moment");
    std::string detail = info.ReadString(prefix + "Info");
    std::string text = LangText("DownloadLog." + info.ReadString(prefix + "Description"));
    // The info is bracketed only when both parts exist. "Connected" with info "200" gives
    // "Connected (200)". An empty language text leaves the bare info.
    if (!detail.empty() && !text.empty()) detail = " (" + detail + ")";
    // Escaping is applied to the joined text, so the language text and the description part are
    // covered as well as the info.
    e.Text = EscapeControls(text + detail);
    e.Moment = EscapeControls(e.Moment);
    return e;
}

std::string EscapeControls(const std::string& text) {
    auto control = [](unsigned char c) {
        return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 ||
               c == 0x9D;
    };
    // Text without a control byte is returned unchanged, skipping the rebuild.
    if (std::none_of(text.begin(), text.end(), [&](char c) { return control(c); })) return text;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!control(c)) {
            out += ch;
            continue;
        }
        // Each control byte becomes four characters, with lower-case hex digits from the high
        // nibble and then the low one. For example, 0x1B becomes "\x1b" and a newline becomes
        // "\x0a".
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}
