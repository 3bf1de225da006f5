#pragma once
// The daily scheduled start and stop of all jobs, dialling before the start,
// and hanging up and shutting down when the last download ends. The "Last..."
// settings are the only state, so a restart on the same day repeats nothing.
#include <optional>
#include <string>

// Seconds after midnight for "h:mm", "hh:mm" or "hh:mm:ss", optionally
// followed by "AM"/"PM" (the forms a time of day has been stored in);
// nullopt for anything else.
std::optional<int> ReadTimeOfDay(const std::string& text);
// "hh:mm" of seconds after midnight (seconds dropped).
std::string TimeOfDayText(int seconds);

// What the schedule needs of the main window.
class TScheduleWindow {
public:
    virtual ~TScheduleWindow() = default;
    // A message box with `text` (Windows-1252), the main window's caption as
    // title and an error icon.
    virtual void ShowDialError(const std::string& text) = 0;
    // RefreshJobList without rebuild.
    virtual void RefreshJobList() = 0;
};

// How long a dial may take before it counts as failed.
constexpr int kDialTimeoutMs = 90000;

// Called by the main window's tick while "ScheduledStartUp" is set: at the
// first tick at or after "ScheduledStartUpTime" each day, dials "DialUpEntry"
// if "UseDialUp" is set and wants every job. A time that cannot be read ends
// it silently.
void CheckScheduledStart(TScheduleWindow& window);
// The same with "ScheduledHangUpTime", making every job unwanted.
void CheckScheduledHangUp(TScheduleWindow& window);
// The job manager's ncAllDone: hang up ("DisconnectWhenComplete"), then,
// independently, shut down ("ShutdownWhenDisconnect").
void AllJobsDone();

void HangUpAll();
// Refusals are not reported; the debug log gets a line.
void ShutdownSystem();
void RebootSystem();
