/*
 * Drives one download job through a timer-driven state machine. Each Pulse stops the timer, runs
 * the Do function of the current State, and re-arms the timer only if that function returns true
 * and the downloader still exists. The states go from startup through the head request and wait
 * (following redirects), opening the target, downloading and finishing, to success or failure. A
 * failure either ends the job through OnFinish or waits in psWaitRetry and then starts over at
 * psStartup. TempInfo holds the per-attempt keys that these steps share, and Info holds what
 * outlives an attempt. Engines report back through EngineConnected, EngineDisconnected and
 * EngineError, and the shared alive_ flag lets every step detect that a callback destroyed the
 * downloader.
 */
#include "engine/UnitDownloader.h"
#include "storage/UnitKeys.h"

#include "engine/UnitEngineSettings.h"
#include "engine/UnitEngineUI.h"
#include "engine/UnitHTTPText.h"
#include "i18n/UnitLanguageManagement.h"
#include "platform/DateTimeText.h"
#include "platform/WinsockErrors.h"
#include "storage/UnitDownloadInfo.h"
#include "storage/UnitJobItem.h"
#include "storage/UnitLogFiles.h"

#include <algorithm>
#include <cerrno>

namespace {
// The counter is shared by every downloader, so engine names keep counting across jobs.
int engineCounter = 0;
} // namespace

std::function<void(const char*)> TDownloader::FinishProbe;

// The Logging setting is read anew on each call, so a change applies from the next log line.
bool LogEnabled() {
    return MainBool(SetKey::Logging, false);
}

TGenericDownloaderSocket::TGenericDownloaderSocket(bool isRange) : IsRange(isRange) {
    // The counter is incremented before use, so the first engine is named "Head-1" or "Range-1".
    EngineName = std::string(isRange ? "Range" : "Head") + "-" + std::to_string(++engineCounter);
}

TGenericDownloaderSocket::~TGenericDownloaderSocket() = default;

TDownloader::TDownloader(TDownloadInfo& job, TFinishEvent onFinish)
    : OnFinish(std::move(onFinish)), TargetStream(std::make_unique<TTargetFile>()), Info(job),
      TempInfo(std::make_unique<TTempInfo>()), alive_(std::make_shared<bool>(true)) {
    RetryCount = 0;
    // RetryTime is wall-clock seconds. retryAtMs_ is the monotonic deadline that DoWaitRetry
    // actually compares against, so a change of the system clock does not move the wait.
    RetryTime = platform::CurrentClock().Now();
    retryAtMs_ = NowMs();
    State = psStartup;
    NoRetry = false;
    Info.ClearLog();
    Info.AddLog(ltInfo, "StartUp", "");
    Timer = platform::MakeTimer();
    std::int64_t interval = MainInt(SetKey::PulseInterval, 100);
    // A negative PulseInterval is clamped to 0 before it is handed to the timer.
    Timer->SetInterval(interval < 0 ? 0 : static_cast<int>(interval));
    Timer->OnTimer = [this] { Pulse(); };
    Timer->FireSoon(); // the first step has nothing to wait for
    Timer->SetEnabled(true);
}

TDownloader::~TDownloader() {
    *alive_ = false;
    ReleaseTarget();
    for (auto& e : Engines)
        e->Close();
    TempInfo.reset();
    Timer.reset();
    Engines.clear();
    TargetStream.reset();
}

std::int64_t TDownloader::NowMs() const {
    return platform::CurrentClock().MonotonicMs();
}

void TDownloader::ReportStep(const char* text) {
    if (LogEnabled()) WriteLog(text);
}

void TDownloader::SetState(int value) {
    // For example, from psGetHead (1) kNextState moves to psWaitHead (2). Setting the state it
    // already has returns without bringing the pulse forward.
    int next = value == kNextState ? State + 1 : value;
    if (next == State) return;
    State = static_cast<std::uint8_t>(next);
    if (Timer) Timer->FireSoon(); // a new state runs at once, not a period later
}

void TDownloader::Finish(std::uint8_t code) {
    TFinishEvent f = OnFinish; // the receiver may destroy us, and OnFinish with us
    if (f) f(code);
}

void TDownloader::Pulse() {
    // The timer stays off while a step runs, so a modal prompt inside the step cannot start
    // another Pulse.
    Timer->SetEnabled(false);
    // A local copy keeps the flag readable even after the member alive_ has been destroyed
    // together with the downloader.
    std::shared_ptr<bool> alive = alive_;
    bool keep = true;
    switch (State) {
    case psStartup:
        keep = DoStartup();
        break;
    case psGetHead:
        keep = DoGetHead();
        break;
    case psWaitHead:
        keep = DoWaitHead();
        break;
    case psProcessHead:
        keep = DoProcessHead();
        break;
    case psDownload:
        keep = DoDownload();
        break;
    case psFinish:
        keep = DoFinish();
        break;
    case psSuccess:
        keep = DoSuccess();
        break;
    case psFail:
        keep = DoFail();
        break;
    case psWaitRetry:
        keep = DoWaitRetry();
        break;
    default:
        // An unknown state stops the pulse for good.
        keep = false;
        break;
    }
    // Once the downloader is destroyed no member may be touched, including Timer.
    if (!*alive) return;
    if (keep && Timer) Timer->SetEnabled(true);
}

void TDownloader::DropEngines() {
    for (auto& e : Engines)
        e->Close();
    Engines.clear();
}

bool TDownloader::DoStartup() {
    ReportStep("Pulse: startup");
    // A fresh TempInfo drops every key of the previous attempt, such as credentials parsed from
    // the URL or a redirect target, and Location starts again from the job's URL.
    TempInfo = std::make_unique<TTempInfo>();
    TempInfo->Set("SessionDownloadedBytes", "0");
    TempInfo->Set("InstantDownloadedBytes", "0");
    TempInfo->Set("LastTime", "0");
    TempInfo->Set("Download.BPS.Minor", "0");
    TempInfo->Set("Location", Info.ReadString(JobKey::URL));
    Info.WriteInteger(JobKey::DownloadBPS, 0);
    Info.WriteBool(JobKey::Failed, false);
    DropEngines();
    // Both counters apply to one attempt, so each retry again allows kMaxRedirects redirects and
    // five empty closes.
    redirects_ = 0;
    emptyCloses_ = 0;
    SetState(kNextState);
    return true;
}

bool TDownloader::DoGetHead() {
    ReportStep("Pulse: getHead");
    DropEngines(); // a head asked again (with GET) replaces the first
    ParseURL();
    // The check runs after ParseURL on every head, because a redirect may have moved Location to
    // another scheme.
    if (!SpeaksProtocol(TempInfo->Get("HostProtocol"))) {
        // Fetching it over this protocol would reach the wrong service, and
        // trying again cannot help.
        Info.AddLog(ltError, "UnknownProtocol", TempInfo->Get("Location"));
        NoRetry = true;
        SetState(psFail);
        return true;
    }
    SetupConnection();
    if (http::HasControlChars(TempInfo->Get("Location"))) {
        // Such an address would smuggle text into the request; it will not
        // change by itself, so trying again cannot help.
        NoRetry = true;
        FailAttempt("Bad URL: it holds control characters");
        return true;
    }
    Info.AddLog(ltInfo, "Connect",
                TempInfo->Get("ConnectionHost") + ":" + TempInfo->Get("ConnectionPort"));
    // DoWaitHead keeps waiting until this key reads Yes.
    TempInfo->Set("Download.HeadSuccess", "No");
    // The parser state of an earlier head (before a redirect) must not carry over.
    TempInfo->Remove("ProccessHeadDone");
    TempInfo->Remove("Redirect");
    TempInfo->Remove("RedirLocation");
    TempInfo->Remove("BasicRealm");
    StartHead();
    return true;
}

bool TDownloader::DoWaitHead() {
    if (CheckInactivity()) return true;
    // While the head has not succeeded, the attempt fails if no engine is left. Once the head
    // engine is idle, CheckHead decides whether to keep waiting (true, the base answer) or to
    // fail.
    if (!TempInfo->Is("Download.HeadSuccess", "Yes")) {
        if (Engines.empty()) {
            SetState(psFail);
        } else if (!Engines.front()->Busy) {
            std::shared_ptr<bool> alive = alive_;
            bool ok = CheckHead(); // may show a modal prompt
            // Returns false because the prompt may have let the job be removed; Pulse then touches
            // nothing.
            if (!*alive) return false;
            if (!ok) SetState(psFail);
        }
        return true;
    }
    // The head is complete, so its engines are closed before a redirect is followed or the ranges
    // are laid out.
    DropEngines();
    ReportStep("Pulse: checkRedirection");
    if (TempInfo->Is("Redirect", "Yes")) {
        // A relative RedirLocation is resolved against the current Location, and the result is
        // encoded before it is logged and fetched.
        std::string target = http::EncodeURL(
            http::ResolveURL(TempInfo->Get("Location"), TempInfo->Get("RedirLocation")));
        // The 21st redirect of one attempt fails that attempt. The count goes back to zero only in
        // DoStartup.
        if (++redirects_ > kMaxRedirects) {
            FailAttempt("Too many redirects, the last to " + target);
            return true;
        }
        Info.AddLog(ltInfo, "Redirect", target);
        TempInfo->Set("Location", target);
        // Returning to psGetHead parses the new Location, so the host, port, path and credentials
        // all follow the redirect.
        SetState(psGetHead);
    } else {
        SetState(kNextState);
    }
    return true;
}

bool TDownloader::DoProcessHead() {
    ReportStep("Pulse: proccessHead");
    OpenTarget();
    if (!TargetStream->IsOpen()) {
        const int error = TargetStream->Error();
        // A folder that cannot be written stays so until the user acts.
        if (error == EACCES || error == EPERM || error == EROFS || error == ENOTDIR ||
            error == EISDIR || error == ENAMETOOLONG || error == ELOOP)
            NoRetry = true;
        // The partial file is the target path with "._" appended.
        FailAttempt("Cannot open " + TargetPath() + "._: " + SystemReason(error));
        return true;
    }
    ProcessHead();
    // ProcessHead reports a failure only by moving the state away, for example through
    // FailAttempt.
    if (State != psProcessHead) return true; // the attempt failed
    ReleaseProgressRanges();
    CreateEngines();
    Info.AddLog(ltInfo, "Download", "");
    TempInfo->Set("StartTime", platform::DateTimeToText(platform::CurrentClock().Now()));
    SetState(kNextState);
    return true;
}

bool TDownloader::DoDownload() {
    // An engine that timed out has already moved the attempt to psFail, so Step is skipped on that
    // pulse.
    if (CheckInactivity()) return true;
    Step();
    return true;
}

bool TDownloader::DoFinish() {
    ReportStep("Pulse: finishDownload");
    Probe("finish");
    DropEngines();
    Probe("closed");
    // The progress keys go only once the file has its name: a stop before
    // that finds every range complete and finishes again, where a layout
    // without keys would be fetched anew a byte at a time.
    FinishFile();
    // FailAttempt inside FinishFile changes the state, and the progress keys then stay for the
    // next attempt.
    if (State != psFinish) return true;
    ClearProgressKeys();
    Probe("cleared");
    SetState(kNextState);
    return true;
}

bool TDownloader::DoSuccess() {
    std::shared_ptr<bool> alive = alive_;
    // AcceptDownload may run code that destroys the downloader, so liveness is checked before
    // anything else.
    bool accepted = AcceptDownload();
    if (!*alive) return false;
    if (!accepted) return true; // a new attempt for another address was set up
    if (!Info.ReadBool(JobKey::AvoidNotify)) {
        std::string url = Info.ReadString(JobKey::URL);
        // The completion notice may destroy the downloader, so liveness is checked again before
        // the statistics are updated.
        if (TEngineUI* ui = EngineUI()) ui->DownloadComplete(url);
        if (!*alive) return false;
        AddStat(SetKey::FilesDownloaded, 1);
        AddHistory(url, Info.ReadInteger(JobKey::ContentLength));
    }
    ReportStep("Pulse: success");
    Info.AddLog(ltSuccess, "Success", "");
    Finish(ncSucceeded);
    // False stops the pulse, because the receiver of Finish may already have destroyed this
    // object.
    return false;
}

bool TDownloader::DoFail() {
    ReportStep("Pulse: fail");
    Info.AddLog(ltError, "Fail", "");
    // The failure is final when the attempt or the job forbids retries. Otherwise, unless
    // AlwaysRetry is on, it is final once RetryCount reaches MaxRetries. With MaxRetries 3, the
    // failures at RetryCount 0, 1 and 2 retry and the fourth is final; the default of 0 makes the
    // first failure final.
    bool final = NoRetry || Info.ReadBool(JobKey::AvoidRetry);
    if (!final && !MainBool(SetKey::AlwaysRetry, false))
        final = MainInt(SetKey::MaxRetries, 0) <= RetryCount;
    const std::int64_t asked = retryAfterS_;
    // The value is read and reset here, so a Retry-After applies only to the attempt that received
    // it.
    retryAfterS_ = -1;
    // A requested wait longer than kMaxRetryAfterS (86400 s) ends the job instead of delaying it.
    if (!final && asked > kMaxRetryAfterS) {
        Info.AddLog(ltError, "Error",
                    "The server asks not to be asked again for " + std::to_string(asked) + " s");
        final = true;
    }
    if (final) {
        Finish(ncFailed);
        return false;
    }
    // The retry keeps nothing from this attempt: it gets a fresh TempInfo and target stream and no
    // engines.
    TempInfo = std::make_unique<TTempInfo>();
    DropEngines();
    TargetStream = std::make_unique<TTargetFile>();
    RetryCount += 1;
    // RetryDelay is clamped to the range 0 to 59 s and then raised to the server's request. For
    // example, RetryDelay 120 becomes 59, and a Retry-After of 300 raises it to 300, so retryAtMs_
    // is now + 300000.
    std::int64_t delay = MainInt(SetKey::RetryDelay, 0);
    if (delay < 0) delay = 0;
    if (delay > 59) delay = 59;
    if (asked > delay) delay = asked;
    RetryTime = platform::CurrentClock().Now() + delay;
    retryAtMs_ = NowMs() + delay * 1000;
    Info.AddLog(ltInfo, "WaitForRetry", std::to_string(RetryCount));
    SetState(psWaitRetry);
    return true;
}

std::int64_t TDownloader::RetryWaitMs() const {
    // The result is 0 outside psWaitRetry and once the deadline has passed; it is never negative.
    return State == psWaitRetry ? std::max<std::int64_t>(0, retryAtMs_ - NowMs()) : 0;
}

void TDownloader::AskedToWait(std::int64_t seconds) {
    // Keeps the longest wait requested during this attempt; -1 means none was requested.
    if (seconds > retryAfterS_) retryAfterS_ = seconds;
}

bool TDownloader::DoWaitRetry() {
    // The retry restarts at psStartup, not psGetHead, so TempInfo and the counters are rebuilt.
    if (NowMs() >= retryAtMs_) SetState(psStartup);
    return true;
}

bool TDownloader::CheckInactivity() {
    std::int64_t now = NowMs();
    for (auto& e : Engines) {
        // Only the first engine over the limit is failed on a pulse, and that alone moves the
        // whole attempt to psFail. For example, LastActivityMs 1000 at now 61000 reaches the 60000
        // ms limit.
        if (e->Busy && e->Active() && now - e->LastActivityMs >= kInactivityMs) {
            // EngineError takes the code by reference and zeroes it, so a local variable is
            // passed.
            int code = platform::wsa::kTimedOut;
            EngineError(*e, code);
            return true;
        }
    }
    return false;
}

void TDownloader::FailAttempt(const std::string& info) {
    if (LogEnabled()) WriteLog("Attempt failed: " + info);
    Info.AddLog(ltError, "Error", info);
    SetState(psFail);
}

void TDownloader::ParseURL() {
    TTempInfo& t = *TempInfo;
    std::string s = t.Get("Location");
    std::size_t b = s.find_first_not_of(" \t");
    std::size_t e = s.find_last_not_of(" \t");
    // Surrounding spaces and tabs are trimmed, and a Location that is only blanks becomes empty.
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    t.Set("HostProtocol", "");
    // Without "://", HostProtocol stays empty and the whole text is treated as host and path.
    if (std::size_t p = s.find("://"); p != std::string::npos) {
        t.Set("HostProtocol", s.substr(0, p));
        s = s.substr(p + 3);
    }
    // An address without a path after its host fetches "/".
    std::string host, file;
    std::size_t slash = s.find('/');
    std::size_t query = s.find('?');
    // The path starts at the first '/' unless a '?' comes earlier, and HostFile never includes the
    // leading slash. For example, "h:8080/a/b?q" gives host "h:8080" and file "a/b?q", while "h?x"
    // gives host "h" and file "?x".
    if (slash != std::string::npos && (query == std::string::npos || slash < query)) {
        host = s.substr(0, slash);
        file = s.substr(slash + 1);
    } else if (query != std::string::npos) {
        host = s.substr(0, query);
        file = s.substr(query);
    } else {
        host = s;
    }
    // Credentials before the first '@' take precedence over the job's custom authentication, and
    // without a ':' the password is empty. For example, "u:p@h" gives user "u", password "p" and
    // host "h".
    if (std::size_t at = host.find('@'); at != std::string::npos) {
        std::string cred = host.substr(0, at);
        host = host.substr(at + 1);
        t.Set("Authenticate", "Yes");
        if (std::size_t c = cred.find(':'); c != std::string::npos) {
            t.Set("Authentication.UserID", cred.substr(0, c));
            t.Set("Authentication.UserPwd", cred.substr(c + 1));
        } else {
            t.Set("Authentication.UserID", cred);
            t.Set("Authentication.UserPwd", "");
        }
    } else if (Info.ReadBool(JobKey::UseCustomAuthentication)) {
        t.Set("Authenticate", "Yes");
        t.Set("Authentication.UserID", Info.ReadString(JobKey::AuthenticationUserID));
        t.Set("Authentication.UserPwd", Info.ReadString(JobKey::AuthenticationUserPwd));
    }
    t.Set("HostPort", "");
    // A bracketed IPv6 literal holds colons of its own.
    const std::size_t close = host.rfind(']');
    const bool bracketed = !host.empty() && host[0] == '[' && close != std::string::npos;
    // For "[::1]:8080" the search starts at the closing bracket, so HostPort is "8080" and
    // HostName keeps "[::1]" with its brackets. Without a port, HostPort stays empty.
    if (std::size_t c = host.find(':', bracketed ? close : 0); c != std::string::npos) {
        t.Set("HostPort", host.substr(c + 1));
        host = host.substr(0, c);
    }
    t.Set("HostName", host);
    t.Set("HostFile", file.substr(0, file.find('#'))); // a fragment is never sent
}

void TDownloader::SetupConnection() {
    TTempInfo& t = *TempInfo;
    const std::string p = t.Get("HostProtocol");
    // Proxy settings are looked up per scheme, as in "http.ProxyEnabled". With a proxy the
    // connection goes to the proxy's host and port; otherwise it goes to the URL's host and port,
    // which may be empty.
    if (MainBool(p + ".ProxyEnabled", false)) {
        t.Set("ProxyEnabled", "Yes");
        t.Set("ConnectionHost", MainString(p + ".ProxyHost", ""));
        t.Set("ConnectionPort", MainString(p + ".ProxyPort", "0"));
    } else {
        t.Set("ProxyEnabled", "No");
        t.Set("ConnectionHost", t.Get("HostName"));
        t.Set("ConnectionPort", t.Get("HostPort"));
    }
    if (LogEnabled()) {
        TTempInfo shown = t; // the debug log never shows a password
        if (!shown.Get("Authentication.UserPwd").empty())
            shown.Set("Authentication.UserPwd", "****");
        WriteLog("TempInfo:\r\n" + shown.Text());
    }
}

// The base slots accept everything; descendants override them to inspect the head, confirm the
// result or restrict schemes.
bool TDownloader::CheckHead() {
    return true;
}
bool TDownloader::AcceptDownload() {
    return true;
}
bool TDownloader::SpeaksProtocol(const std::string&) const {
    return true;
}

void TDownloader::EngineConnected(TGenericDownloaderSocket& engine) {
    ReportStep("Connected");
    engine.LastActivityMs = NowMs();
    // Only the head engine's connection goes into the job log, so range connections do not repeat
    // the entry.
    if (!engine.IsRange) Info.AddLog(ltSuccess, "Connected", "");
}

void TDownloader::EngineDisconnected(TGenericDownloaderSocket& engine) {
    ReportStep("Disconnected");
    bool wasBusy = engine.Busy;
    engine.Busy = false;
    // Counts range connections that closed before filling their range without delivering a single
    // byte. Five such closes in a row fail the attempt, and any close that brought data resets the
    // count.
    if (wasBusy && engine.IsRange && State == psDownload && !RangeFilled(engine)) {
        // A server that keeps closing range connections before sending anything
        // would otherwise be asked again for ever.
        if (engine.ConnectionBytes == 0) {
            if (++emptyCloses_ >= 5) FailAttempt("The server closed the connection without data");
        } else {
            emptyCloses_ = 0;
        }
    }
    if (Timer) Timer->FireSoon(); // an idle engine may take work at once
}

void TDownloader::EngineError(TGenericDownloaderSocket& engine, int& errorCode) {
    const std::string code = std::to_string(errorCode);
    if (LogEnabled()) WriteLog("OnSocketError " + engine.EngineName + ": " + code);
    // A refused certificate says why, in OpenSSL's words.
    const std::string reason = engine.TlsErrorText();
    // A code that has its own translated log text gets that entry, with the TLS reason as detail.
    // Any other code logs its number, followed by the reason when there is one.
    if (!LangText("DownloadLog.Error." + code).empty())
        Info.AddLog(ltError, "Error." + code, reason);
    else
        Info.AddLog(ltError, "Error", reason.empty() ? code : code + ": " + reason);
    // A certificate that does not verify will not verify on the next try.
    using namespace platform::wsa;
    if (errorCode == kTlsCertificateDate || errorCode == kTlsCertificateHost ||
        errorCode == kTlsUnknownIssuer || errorCode == kTlsCertificate)
        NoRetry = true;
    errorCode = 0;
    // Any engine error fails the whole attempt, not just this engine.
    SetState(psFail);
}
