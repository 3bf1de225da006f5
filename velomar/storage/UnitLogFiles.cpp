/*
 * Holds the run's settings file and the records kept in it: new section numbers, usage counters
 * and history entries. It also provides the optional debug log beside the program. WriteLog
 * appends only while Main.Logging is true, passes each text through MaskPasswords, and opens the
 * file anew for every entry. Every helper that touches SettingsFile returns quietly while it is
 * null.
 */
#include "storage/UnitLogFiles.h"
#include "storage/UnitKeys.h"

#include "platform/DateTimeText.h"
#include "platform/ProgramPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

TDownloaderINIFile* SettingsFile = nullptr;

TDownloaderINIFile::TDownloaderINIFile(const std::string& path)
    : platform::IniFile(path, Mode::Journaled) {}

// Main.Section.Count is read as 64-bit, with an absent count reading 0. For example, a stored 2 is
// rewritten as 3 and "3" is returned; 2147483647 becomes 2147483648 without wrapping.
std::string TDownloaderINIFile::NewSectionNumber() {
    std::int64_t n = ReadInteger(Section::Main, SetKey::SectionCount, 0) + 1;
    WriteInteger(Section::Main, SetKey::SectionCount, n);
    return std::to_string(n);
}

// Any exception from the read or the write is swallowed, so a failing counter never reaches the
// caller.
void TDownloaderINIFile::AddStatistic(const std::string& key, std::int64_t amount) {
    try {
        WriteInteger("UserStatistics", key, ReadInteger("UserStatistics", key, 0) + amount);
    } catch (...) {
    }
}

std::string SettingsFileName() {
    return platform::FileBesideProgram(".ini");
}

namespace {
// A function-local static that stays empty until LogFileName or StartLogFile first fills it.
std::string& LogName() {
    static std::string name;
    return name;
}
} // namespace

// Falls back to computing the name when StartLogFile has not run.
std::string LogFileName() {
    if (LogName().empty()) LogName() = platform::FileBesideProgram("Log.txt");
    return LogName();
}

void StartLogFile() {
    LogName() = platform::FileBesideProgram("Log.txt");
    ::unlink(LogName().c_str());
}

// Works one line at a time, comparing each line's start case-insensitively with the fields. After
// a header field, spaces are skipped and the text up to the next blank (the scheme word) is kept:
// "Authorization: Basic X" becomes "Authorization: Basic ********". With no blank the whole value
// is hidden, and after "pass " the whole argument is. Nothing is appended when the value is empty.
std::string MaskPasswords(const std::string& text) {
    static const char* const kFields[] = {"authorization:", "proxy-authorization:", "pass "};
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::size_t valueAt = std::string::npos;
        bool command = false; // FTP's PASS: no scheme word
        for (const char* f : kFields) {
            const std::size_t n = std::char_traits<char>::length(f);
            // A line shorter than the field cannot match it.
            if (end - pos < n) continue;
            bool same = true;
            for (std::size_t i = 0; i < n && same; ++i)
                same = std::tolower(static_cast<unsigned char>(text[pos + i])) == f[i];
            if (same) {
                valueAt = pos + n;
                command = f[n - 1] == ' ';
            }
        }
        if (valueAt == std::string::npos) {
            out.append(text, pos, end - pos);
        } else {
            // The scheme word stays ("Basic"), the credentials go.
            while (valueAt < end && text[valueAt] == ' ')
                ++valueAt;
            std::size_t secret = valueAt;
            if (!command) {
                const std::size_t blank = text.find(' ', valueAt);
                if (blank != std::string::npos && blank < end) secret = blank + 1;
            }
            out.append(text, pos, secret - pos);
            if (secret < end) out.append("********");
        }
        // The run of CR and LF after the line is copied unchanged, so the line breaks survive
        // exactly.
        const std::size_t next = text.find_first_not_of("\r\n", end);
        out.append(text, end, (next == std::string::npos ? text.size() : next) - end);
        pos = next == std::string::npos ? text.size() : next;
    }
    return out;
}

void WriteLog(const std::string& text) {
    // Logging absent counts as off.
    if (!SettingsFile || !SettingsFile->ReadBool(Section::Main, SetKey::Logging, false)) return;
    std::string entry = "[";
    entry.append(platform::NowText())
        .append("] \r\n")
        .append(MaskPasswords(text))
        .append("\r\n\r\n");
    // Opened and closed per entry so the user may read or delete the file at any
    // time; the owner's alone, since request lines carry credentials.
    int fd = ::open(LogFileName().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = entry.data();
    size_t left = entry.size();
    // Retries when interrupted by a signal and continues after partial writes; any other failure
    // abandons the rest of the entry.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

// For example, with Count 1 this writes Count=2, then H2.URL, H2.Moment and H2.Size, the moment
// being NowSeconds.
void AddHistory(const std::string& url, std::int64_t size) {
    if (!SettingsFile) return;
    std::int64_t n = SettingsFile->ReadInteger(Section::History, SetKey::HistoryCount, 0) + 1;
    SettingsFile->WriteInteger(Section::History, SetKey::HistoryCount, n);
    std::string prefix = "H";
    prefix.append(std::to_string(n)).append(".");
    SettingsFile->WriteString(Section::History, prefix + SetKey::HistoryURL, url);
    SettingsFile->WriteDateTime(Section::History, prefix + SetKey::HistoryMoment,
                                platform::NowSeconds());
    SettingsFile->WriteInteger(Section::History, prefix + SetKey::HistorySize, size);
}
