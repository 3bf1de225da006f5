/*
 * Runs downloads without a display. RunHeadless takes the settings lock, installs stop-signal
 * handling and starts the modules, then a HeadlessRun follows the job manager through its OnChange
 * callback and a 500 ms timer. HeadlessRun collects the jobs to report: those already downloading,
 * those the given URLs name, and any that start later. On a terminal it redraws their progress
 * lines in place; into a pipe it prints them every tenth tick. It prints a final line when a job
 * succeeds or fails. The all-done event, like a stop signal, ends the event loop, and Finish then
 * reports the remaining jobs and picks the exit status.
 */
#include "desktop/UnitHeadless.h"
#include "storage/UnitKeys.h"

#include "desktop/UnitStart.h"
#include "engine/UnitDownloader.h"
#include "engine/UnitEngineSettings.h"
#include "i18n/UnitLanguageManagement.h"
#include "jobs/UnitJobManagement.h"
#include "platform/Cp1252.h"
#include "platform/StopSignals.h"
#include "storage/UnitLogFiles.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int kTickMs = 500;         // a terminal is redrawn at most this often
constexpr int kPlainEveryTicks = 10; // plain output (not a terminal): every 5 s
// How many of the job log's newest entries a failed job prints to stderr.
constexpr int kLogLinesShown = 10;

// Text for the terminal: a name or reason from a server must not reach it
// with its control characters.
std::string Out(const std::string& cp1252) {
    // Escaping runs on the stored Windows-1252 bytes before conversion, so an ESC from a server
    // reply reaches the terminal as the text "\x1b".
    return platform::Cp1252ToUtf8(EscapeControls(cp1252));
}

// Divides by 1024 until the value is below 1024 or the unit is TiB. For example, 307200 gives
// 300.0 KiB, and 1572871 passes 1536.0 KiB and ends as "1.5 MiB".
std::string HumanBytes(std::int64_t n) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(n);
    int u = 0;
    while (v >= 1024.0 && u < 4) {
        v /= 1024.0;
        ++u;
    }
    char buf[32];
    // Below 1024 the exact integer is printed, with no fraction.
    if (u == 0)
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

// A size key as shown: bytes in units, "?" when unknown.
std::string SizeText(const std::string& stored) {
    // Only an all-digit text counts as a size; empty or any other text shows as unknown.
    if (stored.empty() || stored.find_first_not_of("0123456789") != std::string::npos) return "?";
    return HumanBytes(std::stoll(stored));
}

std::string FileName(TJobItem& job) {
    const std::string url = job.ReadString(JobKey::URL);
    const auto slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    return name.empty() ? url : name;
}

// The job log's latest entry that tells why an attempt failed.
std::string LastReason(TJobItem& job) {
    // Walks from the newest entry down and takes the first server reply, or the first error whose
    // description is not "Fail"; with no such entry the result is "?".
    for (auto n = static_cast<int>(job.ReadInteger(JobKey::LogCount)); n >= 1; --n) {
        const std::string p = "Log" + std::to_string(n) + ".";
        const auto type = job.ReadInteger(p + "Type");
        if (type != ltServerReply &&
            (type != ltError || job.ReadString(p + "Description") == "Fail"))
            continue;
        return ReadLogEntry(job, n).Text;
    }
    return "?";
}

std::string Ratio(TJobItem& job) {
    const std::string r = job.ReadString(JobKey::DownloadRatio);
    return r.empty() ? "0%" : r;
}

} // namespace

std::string HeadlessProgressLine(TJobItem& job) {
    if (job.Downloader && job.Downloader->State == psWaitRetry) {
        // Rounds up to whole seconds, so a wait of 14500 ms shows as (14500 + 999) / 1000 = 15 s
        // and a 1 ms wait shows as 1 s, not 0.
        const std::int64_t seconds = (job.Downloader->RetryWaitMs() + 999) / 1000;
        std::string limit;
        // With AlwaysRetry on there is no limit, so the " of M" part is left out.
        if (!MainBool(SetKey::AlwaysRetry, false))
            limit = " of " + std::to_string(MainInt(SetKey::MaxRetries, 0));
        return Out(FileName(job)) + "  retry " + std::to_string(job.Downloader->RetryCount) +
               limit + " in " + std::to_string(seconds) + " s: " + Out(LastReason(job));
    }
    // An empty estimate shows as "?".
    const std::string left = job.ReadString(JobKey::DownloadEstimatedTime);
    return Out(FileName(job)) + "  " + SizeText(job.ReadString(JobKey::DownloadSize)) + "  " +
           Out(Ratio(job)) + "  " + HumanBytes(job.ReadInteger(JobKey::DownloadBPS)) + "/s  left " +
           Out(left.empty() ? "?" : left);
}

namespace {

// State of one run: the tracked jobs in the order first seen, the jobs already given a final line,
// and how many lines the terminal's progress block takes.
class HeadlessRun {
public:
    // Decided once, at start; output into a pipe or file never gets cursor codes.
    HeadlessRun() : tty_(::isatty(STDOUT_FILENO) == 1) {}

    void Track(TJobItem* job) {
        // The set rejects a job seen before, so tracked_ keeps each job once, in first-seen order.
        if (trackedSet_.insert(job).second) tracked_.push_back(job);
    }

    // URLs from outside: a URL already in the list makes no second job; the
    // user asked for it, so an unfinished listed job is wanted again. One
    // queue pass follows the whole list: a pass per URL made adding n URLs
    // cost n passes over a growing list.
    void AddURLs(const std::vector<std::string>& urls) {
        // Maps each listed URL to its job; emplace keeps the first job when two share a URL.
        std::unordered_map<std::string, TJobItem*> listed;
        for (TJobItem* job : JobManager->AllJobs())
            listed.emplace(job->ReadString(JobKey::URL), job);
        TJobList wanted;
        for (const std::string& url : urls) {
            const auto it = listed.find(url);
            TJobItem* job = it == listed.end() ? nullptr : it->second;
            if (!job) {
                auto fresh = JobManager->NewJob(url, "", "");
                job = fresh.get();
                JobManager->AppendJob(std::move(fresh));
                // Entered at once, so the same URL twice in `urls` yields one job.
                listed.emplace(url, job);
            }
            wanted.push_back(job);
            Track(job);
        }
        JobManager->StartJobs(wanted);
    }

    void OnJobEvent(TJobItem* job, std::uint8_t code) {
        if (code == ncAllDone) {
            // Raised inside the finishing job's own pulse: leave from the loop.
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            return;
        }
        if (!job) return;
        // A job that starts downloading after the start is tracked from its first event, so the
        // block and Finish include it.
        if (job->State == jsDownloading) Track(job);
        if (code == ncSucceeded || code == ncFailed) PrintFinal(job);
    }

    void Tick() {
        // Every tick rescans the whole list, so a downloading job is tracked even without an event
        // for it.
        for (std::size_t i = 0; i < JobManager->Count(); ++i)
            if (JobManager->Job(i)->State == jsDownloading) Track(JobManager->Job(i));
        if (tty_) {
            Redraw();
        } else if (++ticks_ % kPlainEveryTicks == 0) {
            for (TJobItem* job : tracked_)
                if (job->State == jsDownloading) std::printf("%s\n", ProgressLine(*job).c_str());
            std::fflush(stdout);
        }
    }

    // Final lines for the jobs not reported yet; the exit status of the run.
    int Finish(int stopSignal) {
        // Removes the progress block first, so the final lines are not mixed with stale progress.
        ClearBlock();
        bool allCompleted = true;
        for (TJobItem* job : tracked_) {
            // Counts every tracked job, including those already reported.
            if (!job->ReadBool(JobKey::Completed)) allCompleted = false;
            if (!finished_.count(job)) {
                // After a stop signal an unfinished job gets "stopped at <ratio>" instead of a
                // failure report; a job completed before the signal still gets its completed line.
                if (stopSignal && !job->ReadBool(JobKey::Completed))
                    PrintLine(FileName(*job) + "  stopped at " + Ratio(*job));
                else
                    PrintFinal(job);
            }
        }
        std::fflush(stdout);
        // A signal takes precedence over job results: SIGTERM, 15, gives 143.
        if (stopSignal) return 128 + stopSignal;
        // With no tracked job, allCompleted stays true and the status is 0.
        return allCompleted ? heCompleted : heFailed;
    }

private:
    static std::string ProgressLine(TJobItem& job) { return HeadlessProgressLine(job); }

    void PrintLine(const std::string& text) {
        ClearBlock();
        // Escaping happens here once, so callers pass raw names.
        std::printf("%s\n", Out(text).c_str());
        std::fflush(stdout);
    }

    void PrintFinal(TJobItem* job) {
        finished_.insert(job);
        const std::string name = FileName(*job);
        if (job->ReadBool(JobKey::Completed)) {
            // An empty or "0" content length falls back to the recorded download size; SizeText
            // shows anything that is not a number as "?".
            std::string size = job->ReadString(JobKey::ContentLength);
            if (size.empty() || size == "0") size = job->ReadString(JobKey::DownloadSize);
            PrintLine(name + "  " + SizeText(size) + "  completed  " +
                      job->ReadString(JobKey::DownloadTargetFileName));
            return;
        }
        PrintLine(name + "  failed");
        const auto count = static_cast<int>(job->ReadInteger(JobKey::LogCount));
        // At most the last kLogLinesShown entries are printed. With 25 entries n runs from 16 to
        // 25; with 3, from 1 to 3; with none the loop does not run.
        for (int n = std::max(1, count - kLogLinesShown + 1); n <= count; ++n) {
            const TLogEntry e = ReadLogEntry(*job, n);
            // The log goes to stderr while the "failed" line goes to stdout.
            std::fprintf(stderr, "  %s  %s\n", Out(e.Moment).c_str(), Out(e.Text).c_str());
        }
        std::fflush(stderr);
    }

    void ClearBlock() {
        // Does nothing on a pipe or when no lines are drawn.
        if (!tty_ || drawn_ == 0) return;
        // Moves the cursor up over the drawn lines, back to column 0, and erases to the end of the
        // screen.
        std::printf("\x1b[%dA\r\x1b[J", drawn_);
        drawn_ = 0;
    }

    void Redraw() {
        // 80 columns when the size cannot be read or ws_col is 0 or 1; otherwise one column is
        // kept free.
        int width = 80;
        winsize ws = {};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col - 1;
        ClearBlock();
        for (TJobItem* job : tracked_) {
            if (job->State != jsDownloading) continue;
            std::string line = ProgressLine(*job);
            if (static_cast<int>(line.size()) > width)
                line.resize(
                    static_cast<std::size_t>(width)); // no wrap, so the block can be redrawn
            std::printf("%s\n", line.c_str());
            // ClearBlock moves up exactly this many lines.
            ++drawn_;
        }
        std::fflush(stdout);
    }

    const bool tty_;
    int drawn_ = 0;
    long ticks_ = 0;
    std::vector<TJobItem*> tracked_;           // jobs are never removed during a run
    std::unordered_set<TJobItem*> trackedSet_; // tracked_, for an event's look-up
    // Jobs whose final line is printed; Finish skips them.
    std::set<TJobItem*> finished_;
};

} // namespace

int RunHeadless(const std::vector<std::string>& urls) {
    // Checked before any module starts. A held lock ends the run with 3 and opens nothing else.
    if (!LockSettingsInstance()) {
        std::fprintf(stderr, "velomar: another instance is using %s\n", SettingsFileName().c_str());
        return heBusy;
    }
    int stopSignal = 0;
    // Only the first signal's number is kept; each signal asks the loop to quit.
    const bool handled = platform::InstallStopSignals([&stopSignal](int sig) {
        if (!stopSignal) stopSignal = sig;
        QCoreApplication::quit();
    });
    if (!handled) {
        std::perror("velomar: pipe");
        return heFailed;
    }
    ::signal(SIGPIPE, SIG_IGN); // a closed stdout must not kill a download

    StartModules();
    LangManager->LoadCurrent();

    HeadlessRun run;
    // Jobs already downloading from the saved list are tracked first, so a run without URLs
    // reports what it resumes.
    for (std::size_t i = 0; i < JobManager->Count(); ++i)
        if (JobManager->Job(i)->State == jsDownloading) run.Track(JobManager->Job(i));
    // Set before AddURLs, so events from the jobs it starts reach the run.
    JobManager->OnChange = [&run](TJobItem* job, std::uint8_t code) { run.OnJobEvent(job, code); };
    run.AddURLs(urls);

    // When the manager is not active, the loop is never entered and Finish runs at once.
    if (JobManager->Active) {
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&run] { run.Tick(); });
        tick.start(kTickMs);
        QCoreApplication::exec();
    }

    // OnChange captures the local run by reference, so it is cleared before the function returns
    // and the manager can no longer call into it.
    const int status = run.Finish(stopSignal);
    JobManager->OnChange = nullptr;
    StopModules();
    return status;
}
