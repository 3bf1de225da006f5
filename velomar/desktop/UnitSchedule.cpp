/*
 * Runs the daily scheduled start and stop of all jobs from the main window's tick. TakeDueSchedule
 * decides from the clock and the "Last..." setting whether today's run is due, and records it. The
 * job manager's all-done report is answered by hanging up and shutting down, each by its own
 * setting. ReadTimeOfDay and TimeOfDayText convert between stored time texts and seconds after
 * midnight.
 */
#include "desktop/UnitSchedule.h"

#include "jobs/UnitJobManagement.h"
#include "platform/Cp1252.h"
#include "platform/Timer.h"
#include "platform/dbus/DialUp.h"
#include "platform/dbus/SystemPower.h"
#include "storage/UnitKeys.h"
#include "storage/UnitLogFiles.h"

#include <QDateTime>
#include <cctype>
#include <cstdio>

namespace {

const char* const kMain = Section::Main;

// Steps 1 to 4 shared by the start and the stop: true when the schedule is
// due now and has not yet run today; "Last..." is then written.
bool TakeDueSchedule(const char* timeKey, const char* lastKey) {
    // An absent time key reads as "00:00", due at midnight.
    const std::optional<int> time =
        ReadTimeOfDay(SettingsFile->ReadString(kMain, timeKey, "00:00"));
    if (!time) return false;
    const platform::UnixSeconds now = platform::CurrentClock().Now();
    // Today's local date at midnight plus the seconds; for 09:00 and a clock at 10:30 the due time
    // is 09:00 today.
    const QDateTime due(QDateTime::fromSecsSinceEpoch(now).date(), QTime(0, 0).addSecs(*time));
    const platform::UnixSeconds dueSeconds = due.toSecsSinceEpoch();
    if (now < dueSeconds) return false;
    // A Last equal to today's due time means today's run is done; one from an earlier day differs.
    // So at 10:30, with yesterday's 09:00 stored, the run fires and writes today's 09:00.
    if (SettingsFile->ReadDateTime(kMain, lastKey, now) == dueSeconds) return false;
    SettingsFile->WriteDateTime(kMain, lastKey, dueSeconds);
    return true;
}

// Every job of the list started (unfinished ones) or stopped, then one
// queue pass.
void WantEveryJob(bool wanted, TScheduleWindow& window) {
    TJobList all;
    for (std::size_t i = 0; i < JobManager->Count(); ++i)
        all.push_back(JobManager->Job(i));
    if (wanted)
        JobManager->StartJobs(all);
    else
        JobManager->StopJobs(all);
    window.RefreshJobList();
}

void Dial(TScheduleWindow& window) {
    const std::string entry = SettingsFile->ReadString(kMain, SetKey::DialUpEntry, "");
    // Nothing is dialled without UseDialUp or an entry name.
    if (!SettingsFile->ReadBool(kMain, SetKey::UseDialUp, false) || entry.empty()) return;
    const platform::DialUp::Result r =
        platform::CurrentDialUp().Dial(platform::Cp1252ToUtf8(entry), kDialTimeoutMs);
    // Only a failed dial is reported; other outcomes, such as an entry that matches no connection,
    // pass silently.
    if (r.Status != platform::DialUp::Outcome::Failed) return;
    const std::string text = platform::Utf8ToCp1252(r.Reason);
    WriteLog("RasError: " + text);
    window.ShowDialError(text);
}

} // namespace

std::optional<int> ReadTimeOfDay(const std::string& text) {
    std::string s;
    for (char c : text)
        if (c != ' ') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int pm = -1; // -1: a 24-hour text
    // The length test keeps a bare "AM" or "PM" from being taken as a suffix.
    if (s.size() > 2 && (s.ends_with("AM") || s.ends_with("PM"))) {
        pm = s.ends_with("PM") ? 1 : 0;
        s.resize(s.size() - 2);
    }
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t next = s.find(':', pos);
        const std::string part = s.substr(pos, next == std::string::npos ? next : next - pos);
        // The first part may have one or two digits and every later one exactly two; a fourth part
        // is refused before it is stored, so "9:5" and "1:2:3:4" fail.
        if (part.empty() || part.size() > 2 || (count > 0 && part.size() != 2) || count == 3)
            return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        parts[count++] = std::stoi(part);
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    if (count < 2) return std::nullopt;
    int h = parts[0];
    if (pm >= 0) {
        if (h < 1 || h > 12) return std::nullopt;
        // 12 AM becomes 0 and 12 PM stays 12; "7:05 PM" gives 7 % 12 + 12 = 19 and 68700 seconds.
        h = h % 12 + (pm ? 12 : 0);
    }
    if (h > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    return h * 3600 + parts[1] * 60 + parts[2];
}

std::string TimeOfDayText(int seconds) {
    char buf[16];
    // 68709 seconds give "19:05"; hours wrap at 24.
    std::snprintf(buf, sizeof buf, "%02d:%02d", (seconds / 3600) % 24, (seconds / 60) % 60);
    return buf;
}

void CheckScheduledStart(TScheduleWindow& window) {
    // Any exception ends the check quietly, so the calling tick goes on.
    try {
        if (!TakeDueSchedule(SetKey::ScheduledStartUpTime, SetKey::LastScheduledStartUp)) return;
        Dial(window);
        WantEveryJob(true, window); // whether or not dialling worked
    } catch (...) {
    }
}

void CheckScheduledHangUp(TScheduleWindow& window) {
    try {
        if (!TakeDueSchedule(SetKey::ScheduledHangUpTime, SetKey::LastScheduledHangUp)) return;
        WantEveryJob(false, window);
    } catch (...) {
    }
}

void AllJobsDone() {
    // Both settings are read separately, so shutdown happens even when hanging up is off.
    if (SettingsFile->ReadBool(kMain, SetKey::DisconnectWhenComplete, false)) HangUpAll();
    if (SettingsFile->ReadBool(kMain, SetKey::ShutdownWhenDisconnect, false)) ShutdownSystem();
}

void HangUpAll() {
    platform::CurrentDialUp().HangUpAll();
}

void ShutdownSystem() {
    std::string error;
    if (!platform::CurrentSystemPower().PowerOff(error)) WriteLog("ShutdownSystem: " + error);
}

void RebootSystem() {
    std::string error;
    if (!platform::CurrentSystemPower().Reboot(error)) WriteLog("RebootSystem: " + error);
}
