/*
 * Sorts the command line into a shell command left in the registry, a start mode and plain
 * arguments, and passes a URL from a second instance to the running one through a registry key
 * that the running one takes. It also builds job rows' cells and menu rules from a job's stored
 * strings and flags, and decides from the settings when auto-update is due and whether the main
 * window shows at start. StartMode is written by ProcessCommandLine and read later by
 * CountStartMode and ShowMainWindowAtStart, so the command line must be processed first.
 */
#include "desktop/UnitRoutines.h"
#include "storage/UnitKeys.h"

#include "desktop/UnitDesktopHooks.h"
#include "engine/UnitHTTPText.h"
#include "platform/Cp1252.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/Timer.h"
#include "platform/WindowMessages.h"
#include "storage/UnitJobItem.h"
#include "storage/UnitLogFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <cctype>

const char* const kInstanceNotificationMessage = "Velomar Instance Notification";
const char* const kRegistryURLMessage = "Velomar Registry URL Checking";
const char* const kVelomarKey = "\\Software\\Orvane\\Velomar";
const char* const kURLHandOverKey = "\\Software\\Orvane\\Velomar\\URL";

// Reset to "other" by each ProcessCommandLine call; a "velstart." argument replaces it, and with
// several the last one wins.
std::string StartMode = "other";

namespace {

constexpr platform::UnixSeconds kDay = 24 * 60 * 60;

// Only the argument is lower-cased, so the prefix must be given in lower case: "VelCmd.x" matches
// "velcmd.".
bool HasPrefix(const std::string& arg, const char* prefix) {
    const std::size_t n = std::char_traits<char>::length(prefix);
    if (arg.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(arg[i])) != prefix[i]) return false;
    return true;
}

bool MainBool(const char* key, bool def) {
    return SettingsFile ? SettingsFile->ReadBool("Main", key, def) : def;
}

} // namespace

// Empty arguments and those starting with '-' are dropped. "velcmd.autoupdate" stores "autoupdate"
// as the shell command and is not returned, and "velstart.startup" sets StartMode to "startup".
std::vector<std::string> ProcessCommandLine(const std::vector<std::string>& args) {
    StartMode = "other";
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (HasPrefix(arg, "velcmd.")) {
            platform::Registry reg;
            if (reg.OpenKey(kVelomarKey, true))
                reg.WriteString(JobKey::ShellCommand, arg.substr(7));
        } else if (HasPrefix(arg, "velstart.")) {
            StartMode = arg.substr(9);
        } else if (!arg.empty() && arg[0] != '-') {
            rest.push_back(arg);
        }
    }
    return rest;
}

void CountStartMode() {
    WriteLog("VelStartMode = " + StartMode);
    // The statistic's name is the prefix followed by the mode, so each start mode is counted
    // separately.
    if (SettingsFile) SettingsFile->AddStatistic(SetKey::StartModePrefix + StartMode, 1);
}

// The value is deleted once read, so each command stored by ProcessCommandLine is acted on once;
// an empty result means none was pending.
std::string CheckShellCommand() {
    platform::Registry reg;
    std::string command;
    if (reg.OpenKey(kVelomarKey, false) && reg.ValueExists("ShellCommand")) {
        command = reg.ReadString(JobKey::ShellCommand).value_or("");
        reg.DeleteValue("ShellCommand");
    }
    reg.CloseKey();
    if (!command.empty()) WriteLog("SHELL_COMMAND " + command);
    if (command == "autoupdate") DesktopHooks().ShowAndCheck();
    return command;
}

bool TakeRegistryURL(std::string& url, std::string& comment, std::string& referer) {
    platform::Registry reg;
    auto values = reg.TakeKey(kURLHandOverKey, {JobKey::URL, JobKey::Comment, JobKey::Referer});
    // No key means no pending hand-over; the values come back in the order the keys are listed.
    if (!values) return false;
    url = http::EncodeURL((*values)[0]); // whoever wrote it, a valid request target
    comment = (*values)[1];
    referer = (*values)[2];
    return true;
}

// Returns true only once the running instance has taken the key, which shows as the key vanishing;
// the one deadline of timeoutMs covers both the wait to write and the wait to be taken.
bool HandOverURL(const std::string& url, const std::string& comment, const std::string& referer,
                 const platform::RegisteredMessage& message, int timeoutMs) {
    platform::Registry reg;
    const QDeadlineTimer deadline(timeoutMs);
    const std::vector<std::pair<std::string, std::string>> values = {
        {JobKey::URL, url}, {JobKey::Comment, comment}, {JobKey::Referer, referer}};
    // An earlier hand-over still pending is the running instance's to take;
    // ours waits for it, so that neither replaces the other.
    while (!reg.WriteStrings(kURLHandOverKey, values, true)) {
        if (deadline.hasExpired()) {
            if (!reg.WriteStrings(kURLHandOverKey, values, true)) return false;
            break;
        }
        message.Broadcast(0, 0, 2000);
        QThread::msleep(50);
    }
    message.Broadcast(0, 0, 5000);
    while (reg.KeyExists(kURLHandOverKey)) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

std::string JobFileText(const std::string& url) {
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::array<std::string, 10> JobCells(TJobItem& job) {
    static const char* const keys[10] = {JobKey::URL,
                                         JobKey::Priority,
                                         JobKey::DownloadSize,
                                         JobKey::DownloadRatio,
                                         JobKey::DownloadBPS,
                                         JobKey::DownloadElapsedTime,
                                         JobKey::DownloadEstimatedTime,
                                         JobKey::Sockets,
                                         JobKey::URL,
                                         JobKey::Comment};
    std::array<std::string, 10> cells;
    for (int i = 0; i < 10; ++i)
        cells[static_cast<std::size_t>(i)] = job.ReadString(keys[i]);
    // The first column shows only the file part while the ninth keeps the full URL.
    cells[0] = JobFileText(cells[0]);
    return cells;
}

TJobMenuRules JobMenuRules(bool hasRows, TJobItem* first) {
    TJobMenuRules r;
    // The list-wide items need rows only; with no first job the per-job items keep the values
    // TJobMenuRules starts with.
    r.SelectAll = r.DeselectAll = r.StartAll = r.StopAll = hasRows;
    if (!first) return r;
    const bool selected = first->ReadBool(JobKey::Selected);
    const bool completed = first->ReadBool(JobKey::Completed);
    r.Edit = r.Delete = r.SetPriority = r.CopyURL = r.Explore = true;
    r.DownloadStart = r.PopupStart = !selected && !completed;
    // Stop in the download menu is the exact opposite of start, while the popup's stop needs a
    // selected job; selected=false and completed=true gives DownloadStop, PopupLaunch and
    // PopupDownloadAgain but no start.
    r.DownloadStop = !r.DownloadStart;
    r.PopupStop = selected;
    r.PopupLaunch = completed;
    r.PopupDownloadAgain = !selected;
    return r;
}

bool AutoUpdateDue() {
    if (!SettingsFile || MainBool(SetKey::AvoidAutoUpdate, false)) return false;
    const platform::UnixSeconds now = platform::CurrentClock().Now();
    const platform::UnixSeconds next =
        SettingsFile->ReadDateTime(Section::Main, SetKey::NextAutoUpdate, now - kDay);
    if (now < next) return false;
    const std::int64_t delay =
        SettingsFile->ReadInteger(Section::Main, SetKey::NextAutoUpdateDelay, 7);
    // The next date is written before returning true, so later calls stay false until it passes;
    // with the default delay of 7 that is now plus 604800 seconds.
    SettingsFile->WriteDateTime(Section::Main, SetKey::NextAutoUpdate, now + delay * kDay);
    return true;
}

bool ShowMainWindowAtStart() {
    if (!MainBool(SetKey::StartOnTray, false)) return true;
    // With the tray set, the window shows only when OnlyWindowsStartUp is set and the start mode
    // is not "startup".
    if (MainBool(SetKey::OnlyWindowsStartUp, false)) return StartMode != "startup";
    return false;
}

bool OpenInBrowser(const std::string& url) {
    // A name of its own in the shared folder: a fixed one could be a link
    // planted by another user, and writing through it would clobber its target.
    QTemporaryFile probe(QDir::tempPath() + "/t~~!XXXXXX.htm");
    if (probe.open()) {
        probe.write("<HMTL> </HTML>\r\n");
        probe.flush();
    }
    // The program is looked up for the probe's path; if the probe could not be created, a fixed
    // name in the temp folder is used instead.
    const std::vector<std::string> program = platform::FindExecutable(
        probe.fileName().isEmpty() ? QDir::tempPath().toStdString() + "/t~~!.htm"
                                   : probe.fileName().toStdString());
    probe.remove();
    if (program.empty()) return false;
    return platform::StartProgram(program, {platform::Cp1252ToUtf8(url)});
}
