// The multi-connection part of TDownloader: resume or reset, the range layout,
// the engines and the finished file.
#include "engine/UnitDownloader.h"
#include "storage/UnitKeys.h"

#include "engine/UnitEngineSettings.h"
#include "engine/UnitHTTPText.h"
#include "engine/UnitTargetFile.h"
#include "platform/DateTimeText.h"
#include "storage/UnitDownloadInfo.h"
#include "storage/UnitLogFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

const char* const kProgress = "progress";
const char* const kUncomplete = "uncomplete";
const char* const kComplete = "complete";

std::string TwoDigits(std::int64_t h, std::int64_t m, std::int64_t s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
    return buf;
}

// Other names tried before a download gives up finding a free one.
constexpr int kMaxNumbered = 999;

// Targets whose partial files running downloaders of this process hold: two
// jobs stored before names were chosen may still name the same one.
std::set<std::string>& HeldTargets() {
    static std::set<std::string> held;
    return held;
}

// Writes only when the value changed: these keys are rewritten every pulse.
void WriteIfChanged(TDownloadInfo& info, const std::string& key, const std::string& value) {
    if (info.ReadString(key) != value) info.WriteString(key, value);
}

} // namespace

// Builds and caches the four key names of range n on first need; ranges are numbered from 1, and
// an n below 1 is treated as 1. The cache grows with push_back, so a reference returned here is
// only good until a later call with a larger n adds keys.
const TDownloader::TRangeKeys& TDownloader::RangeKeys(int n) {
    if (n < 1) n = 1;
    while (static_cast<int>(rangeKeys_.size()) < n) {
        // For example, asking for range 3 with nothing cached builds the prefixes for 1, 2 and 3
        // in turn, each being DownloadRangesPrefix, the number and a dot, with Start, Position,
        // End and Status appended.
        std::string p = JobKey::DownloadRangesPrefix + std::to_string(rangeKeys_.size() + 1) + ".";
        rangeKeys_.push_back({p + "Start", p + "Position", p + "End", p + "Status"});
    }
    return rangeKeys_[static_cast<std::size_t>(n - 1)];
}

// Gives the stored target only when it was chosen for this same wanted path and is not empty. When
// the wanted path has changed (another SaveAs, directory or Location) or nothing was stored, the
// wanted path itself is returned.
std::string ChosenTarget(TDownloadInfo& job, const std::string& wanted) {
    if (job.ReadString(JobKey::DownloadTargetFor) != wanted) return wanted;
    const std::string chosen = job.ReadString(JobKey::DownloadTarget);
    return chosen.empty() ? wanted : chosen;
}

// The name is derived from the Location of the current response when there is one, otherwise from
// the job's URL. SaveAs and the download directory are passed along to TargetPathFor.
std::string TDownloader::WantedPath() {
    std::string loc = TempInfo ? TempInfo->Get("Location") : std::string();
    if (loc.empty()) loc = Info.ReadString(JobKey::URL);
    return TargetPathFor(Info.ReadString(JobKey::SaveAs), loc,
                         Info.ReadString(JobKey::DownloadDirectory));
}

std::string TDownloader::TargetPath() {
    return ChosenTarget(Info, WantedPath());
}

// Any earlier hold of this downloader is dropped first, so each downloader holds at most one
// target. Both keys are written only when they differ from what is stored.
void TDownloader::HoldTarget(const std::string& wanted, const std::string& target) {
    ReleaseTarget();
    HeldTargets().insert(target);
    heldTarget_ = target;
    if (Info.ReadString(JobKey::DownloadTarget) != target)
        Info.WriteString(JobKey::DownloadTarget, target);
    if (Info.ReadString(JobKey::DownloadTargetFor) != wanted)
        Info.WriteString(JobKey::DownloadTargetFor, wanted);
}

// Drops only this downloader's own hold; with nothing held it just leaves the name empty.
void TDownloader::ReleaseTarget() {
    if (!heldTarget_.empty()) HeldTargets().erase(heldTarget_);
    heldTarget_.clear();
}

// Either reopens this job's partial file (target plus "._") or picks a free name and creates a new
// one. Only the second path sets Download.Reset, which makes ProcessHead lay the ranges out
// afresh.
void TDownloader::OpenTarget() {
    const std::string dir = Info.ReadString(JobKey::DownloadDirectory);
    if (!dir.empty() && !DirectoryExists(dir)) ForceDirectories(dir);
    TargetStream = std::make_unique<TTargetFile>();
    const std::string wanted = WantedPath();
    const std::string chosen = ChosenTarget(Info, wanted);
    ReleaseTarget(); // held by this downloader, it is no other job's
    // A job from before names were stored resumes the partial file its name
    // gives when it has a range layout for it; a new job never takes one over.
    const bool mine = Info.ReadString(JobKey::DownloadTargetFor) == wanted ||
                      (Info.ReadString(JobKey::DownloadTargetFor).empty() &&
                       !Info.ReadString(JobKey::DownloadRangesCount).empty());
    // The partial file is taken over only when no other running downloader of this process holds
    // it and it exists. If Open then fails, the target is not held and no other name is tried.
    if (mine && !HeldTargets().count(chosen) && FileExists(chosen + "._")) {
        if (TargetStream->Open(chosen + "._", false)) HoldTarget(wanted, chosen);
        return;
    }
    // From here on the partial file cannot be resumed, and ProcessHead starts from this reason.
    TempInfo->Set("Download.Reset", "Target File Not Found");
    // The finished file of this job's own earlier download may be replaced.
    const std::string finished = Info.ReadString(JobKey::DownloadTargetFileName);
    // Tries the wanted path, then NumberedPath(wanted, 1) up to 999. A name is skipped when
    // another downloader holds it or PathTaken reports it, unless it is this job's own finished
    // file. If every name is taken, nothing is created or held.
    for (int n = 0; n <= kMaxNumbered; ++n) {
        const std::string c = n == 0 ? wanted : NumberedPath(wanted, n);
        if (HeldTargets().count(c) || (c != finished && PathTaken(c))) continue;
        // Stored first: a stop right after the creation still finds the file.
        HoldTarget(wanted, c);
        if (TargetStream->Create(c + "._")) return;
        // A failed Create gives the hold back. Only EEXIST, a partial file that appeared under
        // this name, moves on to the next number; any other error ends the search.
        ReleaseTarget();
        if (TargetStream->Error() != EEXIST) return; // no name would help
    }
}

// Decides whether the stored range layout is resumed or reset by comparing this response's headers
// with the stored ones. A non-empty reason means reset. The reason is left in Download.Reset,
// where AssignRange reads it.
void TDownloader::ProcessHead() {
    TTempInfo& t = *TempInfo;
    std::string reason = t.Get("Download.Reset");
    if (t.Get("Last-Modified") != Info.ReadString(JobKey::DownloadLastModified))
        reason = "Modified";
    else if (t.Get("Content-Length") != Info.ReadString(JobKey::DownloadContentLength))
        reason = "Modified";
    else if (const std::string tag = Info.ReadString(JobKey::DownloadETag);
             !tag.empty() && t.Get("ETag") != tag)
        reason = "Modified";
    // Progress without its layout (a stop between clearing the keys and the
    // rename, by an earlier version) cannot be resumed: its ranges would be
    // a byte long.
    if (reason.empty() && (Info.ReadInteger(JobKey::DownloadRangeSize) < 1 ||
                           Info.ReadInteger(JobKey::DownloadSockets) < 1))
        reason = "Progress Lost";
    // Later checks override earlier ones. An outside reset request beats missing range support,
    // which beats Modified, Progress Lost or the reason OpenTarget left.
    if (!t.Is("Accept-Ranges", "Yes")) reason = "Ranges Not Accepted By Server";
    std::string outside = Info.ReadString(JobKey::DownloadReset);
    if (!outside.empty()) {
        reason = outside;
        // The outside request is used once; clearing it keeps the next start from resetting again.
        Info.WriteString(JobKey::DownloadReset, "");
    }
    t.Set("Download.Reset", reason);

    // On resume the layout is left untouched, and the bytes already on disk count as saved unless
    // AvoidNotify is set.
    if (reason.empty()) {
        if (!Info.ReadBool(JobKey::AvoidNotify))
            AddStat(SetKey::BytesSaved, Info.ReadInteger(JobKey::DownloadDownloadedSize));
        return;
    }

    // A job's first reset is logged as "Normal Startup"; later ones are logged with their reason.
    Info.WriteString(JobKey::DownloadLastReset, Info.ReadString(JobKey::DownloadLastReset).empty()
                                                    ? "Normal Startup"
                                                    : reason);
    // A missing or negative Content-Length is treated as 0, an unknown size, which AssignRange
    // serves as one open-ended range.
    std::int64_t size = t.GetInt("Content-Length");
    if (size < 0) size = 0;
    std::int64_t engines = 1;
    std::int64_t rangeSize = size;
    // Without range support, one engine fetches the whole file as a single range. With it, the
    // range size is size divided by Sockets, bounded by the scheme's MinRangeSize and
    // MaxRangeSize. A max of 0 or less means size. The max is applied last, so it wins over the
    // min. Example: 1000000 bytes and 4 sockets with no limits give 250000-byte ranges.
    if (t.Is("Accept-Ranges", "Yes")) {
        const std::string scheme = t.Get("HostProtocol");
        std::int64_t min = MainInt(scheme + ".MinRangeSize", 0);
        std::int64_t max = MainInt(scheme + ".MaxRangeSize", 0);
        if (max <= 0) max = size;
        engines = std::clamp<std::int64_t>(Info.ReadInteger(JobKey::Sockets), 1, kMaxEngines);
        rangeSize = size / engines;
        if (rangeSize < min) rangeSize = min;
        if (rangeSize > max) rangeSize = max;
    }
    if (rangeSize < 1) rangeSize = 1; // a range must advance
    Info.WriteString(JobKey::DownloadLastModified, t.Get("Last-Modified"));
    Info.WriteString(JobKey::DownloadETag, t.Get("ETag"));
    Info.WriteInteger(JobKey::DownloadContentLength, size);
    Info.WriteInteger(JobKey::DownloadDownloadedSize, 0);
    Info.WriteInteger(JobKey::DownloadSockets, engines);
    Info.WriteInteger(JobKey::DownloadRangeSize, rangeSize);
    // The count and next start go back to 0, so AssignRange cuts ranges from the start. Old range
    // keys are not deleted here, but with a count of 0 none of them is read.
    Info.WriteInteger(JobKey::DownloadRangesCount, 0);
    Info.WriteInteger(JobKey::DownloadNextRangeStart, 0);
    if (size > 0)
        Info.WriteInteger(JobKey::DownloadSize, size);
    else
        Info.WriteString(JobKey::DownloadSize, "?");
    Info.WriteString(JobKey::DownloadRatio, "");

    // Stale bytes of an earlier, longer file must not stay behind the new end.
    if (TargetStream->Size() > size) TargetStream->Truncate(size);
    // A size the disk cannot hold ends here, before a sparse file of that
    // size is made or a byte is fetched.
    const std::int64_t have = TargetStream->Size();
    const std::int64_t room = FreeSpace(TargetPath() + "._");
    // A negative room means FreeSpace could not tell, and the check is skipped. Example: a 500 MB
    // file with 200 MB already on disk needs 300 MB, so 250 MB free fails. NoRetry is set because
    // the next attempt would meet the same disk.
    if (room >= 0 && size - std::max<std::int64_t>(have, 0) > room) {
        NoRetry = true;
        FailAttempt("Not enough free disk space: the file has " + std::to_string(size) +
                    " bytes, the disk " + std::to_string(room) + " free");
        return;
    }
    // Writing one byte at size-1 makes the file its full length at once. AllocFileSize is on
    // unless set otherwise.
    if (MainBool(SetKey::AllocFileSize, true) && size > 0) {
        if (LogEnabled()) WriteLog("Allocating File Size: " + std::to_string(size));
        TargetStream->WriteAt(size - 1, "A", 1);
    }
}

// A range is written once its position has passed its end; Start 0 End 99 is written when Position
// reaches 100. A range with no End key, or a file of unknown size, never counts as written here.
bool TDownloader::RangeWritten(const TRangeKeys& k) {
    const std::string end = Info.ReadString(k.End);
    return !end.empty() && Info.ReadInteger(JobKey::DownloadContentLength) > 0 &&
           Info.ReadInteger(k.Position) > Info.ReadInteger(k.End);
}

// Runs when no engine is busy. Each range still marked progress is marked complete if all its
// bytes arrived, or uncomplete so that another connection takes it. Returns true only when none
// had to be handed back.
bool TDownloader::ReleaseProgressRanges() {
    bool found = false;
    std::int64_t count = Info.ReadInteger(JobKey::DownloadRangesCount);
    for (int n = 1; n <= count; ++n) {
        const TRangeKeys& k = RangeKeys(n);
        if (Info.ReadString(k.Status) != kProgress) continue;
        if (RangeWritten(k)) { // the program stopped before it could mark it
            Info.WriteString(k.Status, kComplete);
            continue;
        }
        Info.WriteString(k.Status, kUncomplete);
        found = true;
    }
    return !found;
}

// With AvoidHead no request is made: success is recorded with Content-Length 0, so ProcessHead
// sees an unknown size. Otherwise one engine is created, kept in Engines and opened for the head
// request.
void TDownloader::StartHead() {
    if (Info.ReadBool(JobKey::AvoidHead)) {
        TempInfo->Set("Download.HeadSuccess", "Yes");
        TempInfo->Set("Content-Length", "0");
        SetState(kNextState);
        return;
    }
    Engines.push_back(EngineClass(false));
    TGenericDownloaderSocket& e = *Engines.back();
    ConfigureEngine(e);
    PrepareEngine(e);
    SetState(kNextState);
    e.Busy = true;
    e.LastActivityMs = NowMs();
    e.ConnectionBytes = 0;
    e.Open(); // failures arrive as the error event
}

// One engine per stored DownloadSockets, clamped to 1..kMaxEngines, so a stored 0 still gets one.
// The engines are only configured; Step opens each one once AssignRange gives it a range.
void TDownloader::CreateEngines() {
    std::int64_t n =
        std::clamp<std::int64_t>(Info.ReadInteger(JobKey::DownloadSockets), 1, kMaxEngines);
    for (std::int64_t i = 0; i < n; ++i) {
        Engines.push_back(EngineClass(true));
        ConfigureEngine(*Engines.back());
    }
}

// Host and port come from TempInfo. Every socket event calls back into this downloader through the
// captured this, so the downloader must outlive its engines' events. The self helper casts back to
// TGenericDownloaderSocket, which holds because only such sockets are wired here.
void TDownloader::ConfigureEngine(TGenericDownloaderSocket& engine) {
    engine.Owner = this;
    engine.SetHost(TempInfo->Get("ConnectionHost"));
    engine.SetPort(static_cast<int>(TempInfo->GetInt("ConnectionPort")));
    engine.SetTls(UsesTls());
    auto self = [](platform::ClientSocket& s) -> TGenericDownloaderSocket& {
        return static_cast<TGenericDownloaderSocket&>(s);
    };
    engine.OnConnect = [this, self](platform::ClientSocket& s) { EngineConnected(self(s)); };
    engine.OnDisconnect = [this, self](platform::ClientSocket& s) { EngineDisconnected(self(s)); };
    engine.OnWrite = [this, self](platform::ClientSocket& s) { EngineWrite(self(s)); };
    // The activity time is refreshed before the data is handled, so the connection's idle time
    // counts from its latest read.
    engine.OnRead = [this, self](platform::ClientSocket& s) {
        self(s).LastActivityMs = NowMs();
        EngineRead(self(s));
    };
    engine.OnError = [this, self](platform::ClientSocket& s, platform::SocketErrorEvent,
                                  int& code) { EngineError(self(s), code); };
}

// One pulse. A connection that is still open but no longer busy is closed. Each idle engine asks
// AssignRange for work and is opened on the range it gets. If no engine is busy or got work,
// ranges left in progress are released. The download moves on only when none had to be released;
// otherwise the timer is asked to pulse soon.
void TDownloader::Step() {
    bool allIdle = true;
    for (std::size_t i = 0; i < Engines.size(); ++i) {
        TGenericDownloaderSocket& e = *Engines[i];
        if (e.Active() && !e.Busy) e.Close();
        if (e.Busy) {
            allIdle = false;
        } else if (AssignRange(e) > 0) {
            allIdle = false;
            PrepareEngine(e);
            e.Busy = true;
            e.LastActivityMs = NowMs();
            e.ConnectionBytes = 0;
            e.Open();
        }
    }
    UpdateStatistics();
    if (allIdle) {
        if (ReleaseProgressRanges())
            SetState(kNextState);
        else if (Timer)
            Timer->FireSoon(); // released ranges go out on the next pulse, at once
    }
}

// Returns the 1-based range given to the engine, or 0 when there is nothing to do. Unknown size:
// one open-ended range 1, handed out once per TempInfo through RangeRequested. Known size: the
// first uncomplete range is taken again. Failing that, a new range is cut at NextRangeStart and
// stored in the first complete slot, or in a new slot when none is complete.
int TDownloader::AssignRange(TGenericDownloaderSocket& engine) {
    TTempInfo& t = *TempInfo;
    const std::int64_t size = Info.ReadInteger(JobKey::DownloadContentLength);
    if (size == 0) {
        if (t.Is("RangeRequested", "Yes")) return 0;
        const TRangeKeys& k = RangeKeys(1);
        // Only a resumed layout keeps its position; after a reset an old
        // position belongs to another file.
        if (!t.Is("Accept-Ranges", "Yes") || !t.Get("Download.Reset").empty() ||
            Info.ReadString(k.Position).empty())
            Info.WriteInteger(k.Position, 0);
        Info.WriteInteger(JobKey::DownloadRangesCount, 1);
        Info.WriteInteger(k.Start, 0);
        Info.DeleteKey(k.End); // no end: the range ends when its connection closes
        Info.WriteString(k.Status, kProgress);
        t.Set("RangeRequested", "Yes");
        engine.RangeIndex = 1;
        return 1;
    }
    std::int64_t count = Info.ReadInteger(JobKey::DownloadRangesCount);
    int n = 0;
    for (int i = 1; i <= count && n == 0; ++i)
        if (Info.ReadString(RangeKeys(i).Status) == kUncomplete) n = i;
    std::int64_t next = Info.ReadInteger(JobKey::DownloadNextRangeStart);
    // Example: size 1000, RangeSize 300 and next 900 give end min(1199, 999) = 999. Next becomes
    // 1000, so no further range is cut.
    if (n == 0 && next < size) {
        int m = 0;
        for (int i = 1; i <= count && m == 0; ++i)
            if (Info.ReadString(RangeKeys(i).Status) == kComplete) m = i;
        if (m == 0) {
            m = static_cast<int>(count + 1);
            Info.WriteInteger(JobKey::DownloadRangesCount, m);
        }
        std::int64_t rangeSize =
            std::max<std::int64_t>(1, Info.ReadInteger(JobKey::DownloadRangeSize));
        std::int64_t end = std::min(next + rangeSize - 1, size - 1);
        const TRangeKeys& k = RangeKeys(m);
        Info.WriteInteger(k.Start, next);
        Info.WriteInteger(k.Position, next);
        Info.WriteInteger(k.End, end);
        // Claimed before the layout moves on: a stop between the two writes
        // then fetches the range twice instead of never.
        Info.WriteString(k.Status, kProgress);
        Info.WriteInteger(JobKey::DownloadNextRangeStart, end + 1);
        n = m;
    } else if (n > 0) {
        // An uncomplete range keeps its Start, End and Position, so its fetch continues where it
        // stopped.
        Info.WriteString(RangeKeys(n).Status, kProgress);
    }
    engine.RangeIndex = n;
    return n;
}

// Moves the range's stored position and the job's byte counters on by count. Returns true only
// when this batch completes a range that has an end, which it also marks complete. Example: range
// 0..99 at position 90 plus 10 bytes reaches 100 > 99, so it is complete.
bool TDownloader::RecordReceived(int range, std::int64_t count) {
    // Runs for every batch: its key names are built once.
    static const std::string kDownloadedSize = JobKey::DownloadDownloadedSize;
    static const std::string kContentLength = JobKey::DownloadContentLength;
    static const std::string kAvoidNotify = "AvoidNotify";
    static const std::string kBytesDownloaded = "BytesDownloaded";
    const TRangeKeys& k = RangeKeys(range);
    std::int64_t pos = Info.ReadInteger(k.Position);
    if (LogEnabled())
        WriteLog("writing " + std::to_string(range) + " at " + std::to_string(pos) + ": " +
                 std::to_string(count) + " bytes...");
    pos += count;
    Info.WriteInteger(k.Position, pos);
    Info.WriteInteger(kDownloadedSize, Info.ReadInteger(kDownloadedSize) + count);
    TempInfo->AddInt("SessionDownloadedBytes", count);
    TempInfo->AddInt("InstantDownloadedBytes", count);
    if (!Info.ReadBool(kAvoidNotify)) AddStat(kBytesDownloaded, count);
    // The open range of a file of unknown size ends with its connection; a
    // range 0..0 (a one-byte file) does have an end.
    const std::string end = Info.ReadString(k.End);
    if (end.empty() || Info.ReadInteger(kContentLength) <= 0) return false;
    if (pos > Info.ReadInteger(k.End)) {
        Info.WriteString(k.Status, kComplete);
        return true;
    }
    return false;
}

// Writes one batch of a connection's body into the file at the range's position. Returns the bytes
// written, 0 when none are taken, and -1 after the attempt has failed. BodyOffset is the file
// offset of the batch's first byte.
std::int64_t TDownloader::WriteBody(TGenericDownloaderSocket& e, const char* data,
                                    std::size_t count) {
    // Once the attempt failed, late bytes of other connections are dropped
    // unseen: they would only bury its reason under later complaints.
    if (State == psFail) return -1;
    std::int64_t off = e.BodyOffset;
    e.BodyOffset += static_cast<std::int64_t>(count);
    // Bytes before the range's position are already in the file.
    if (off < e.RangePos) {
        std::int64_t skip = std::min<std::int64_t>(e.RangePos - off, std::int64_t(count));
        data += skip;
        count -= static_cast<std::size_t>(skip);
        off += skip;
    }
    if (count == 0) return 0;
    // An offset past RangePos would leave unwritten bytes between them.
    if (off != e.RangePos) { // a hole would be left: refuse the data
        FailAttempt("The server sent data out of place");
        return -1;
    }
    // A negative RangeEnd means the range is open-ended. Otherwise bytes past the end are dropped:
    // RangePos 990, RangeEnd 999 and 50 bytes write 10.
    if (e.RangeEnd >= 0) {
        std::int64_t room = e.RangeEnd - e.RangePos + 1;
        if (room <= 0) return 0;
        if (std::int64_t(count) > room) count = static_cast<std::size_t>(room);
    }
    if (!TargetStream || !TargetStream->WriteAt(e.RangePos, data, count)) {
        FailAttempt("Cannot write to " + TargetPath() +
                    "._: " + SystemReason(TargetStream ? TargetStream->Error() : EBADF));
        return -1;
    }
    e.RangePos += static_cast<std::int64_t>(count);
    e.ConnectionBytes += static_cast<std::int64_t>(count);
    return static_cast<std::int64_t>(count);
}

// Refreshes the ratio, elapsed time, speed and estimate shown for the job, once per pulse.
void TDownloader::UpdateStatistics() {
    TTempInfo& t = *TempInfo;
    const std::int64_t C = Info.ReadInteger(JobKey::DownloadContentLength);
    const std::int64_t D = Info.ReadInteger(JobKey::DownloadDownloadedSize);
    // For an unknown size the ratio is the byte count. Otherwise it is floored: 999 of 1000 bytes
    // shows "99%", so "100%" appears only when all bytes are in.
    if (C < 1) {
        WriteIfChanged(Info, JobKey::DownloadRatio, std::to_string(D));
    } else {
        auto pct = static_cast<std::int64_t>(std::floor(double(D) / double(C) * 100.0));
        WriteIfChanged(Info, JobKey::DownloadRatio, std::to_string(pct) + "%");
    }
    std::int64_t S = 0;
    if (auto start = platform::TextToDateTime(t.Get("StartTime")))
        S = std::max<std::int64_t>(0, platform::CurrentClock().Now() - *start);
    // Whole elapsed seconds; hours go past 23 rather than wrapping.
    WriteIfChanged(Info, JobKey::DownloadElapsedTime, TwoDigits(S / 3600, S / 60 % 60, S % 60));

    const std::int64_t I = t.GetInt("InstantDownloadedBytes");
    const std::int64_t last = t.GetInt("LastTime");
    // The speed is measured over windows longer than 2 seconds, as the bytes of the window divided
    // by its length. A reading lower than the stored speed is ignored up to three windows in a
    // row; a fourth is stored. A reading that is not lower is stored at once. Either way the
    // window starts over.
    if (S != 0 && S - last > 2) {
        std::int64_t rate = I / (S - last);
        t.SetInt("LastTime", S);
        t.SetInt("InstantDownloadedBytes", 0);
        std::int64_t minor = t.GetInt("Download.BPS.Minor");
        if (rate < Info.ReadInteger(JobKey::DownloadBPS) && minor < 3) {
            t.SetInt("Download.BPS.Minor", minor + 1);
        } else {
            Info.WriteInteger(JobKey::DownloadBPS, rate);
            t.SetInt("Download.BPS.Minor", 0);
        }
    }
    const std::int64_t G = t.GetInt("SessionDownloadedBytes");
    // The estimate is unknown when nothing is left or nothing came in this session.
    if (C - D < 1 || G < 1) {
        WriteIfChanged(Info, JobKey::DownloadEstimatedTime, "?");
        return;
    }
    // The remaining bytes at this session's average rate, rounded up. Example: 1000 total, 400
    // done, 300 this session in 60 s gives 600/300×60 = 120 s, shown as "00:02:00".
    auto left = static_cast<std::int64_t>(std::ceil(double(C - D) / double(G) * double(S)));
    WriteIfChanged(Info, JobKey::DownloadEstimatedTime,
                   TwoDigits(left / 3600, left / 60 % 60, left % 60));
}

// Removes the resume layout of a finished download. A job ContentLength of 0 is filled in with the
// downloaded size. The range keys are deleted before the count, because the count is what finds
// them.
void TDownloader::ClearProgressKeys() {
    if (Info.ReadInteger(JobKey::ContentLength) == 0)
        Info.WriteInteger(JobKey::ContentLength, Info.ReadInteger(JobKey::DownloadDownloadedSize));
    Info.DeleteKey("Download.DownloadedSize");
    Probe("clearing");
    Info.DeleteKey("Download.Sockets");
    Info.DeleteKey("Download.RangeSize");
    Info.DeleteKey("Download.NextRangeStart");
    Probe("cleared layout");
    std::int64_t count = Info.ReadInteger(JobKey::DownloadRangesCount);
    for (int n = 1; n <= count; ++n) {
        const TRangeKeys& k = RangeKeys(n);
        Info.DeleteKey(k.Start);
        Info.DeleteKey(k.Position);
        Info.DeleteKey(k.End);
        Info.DeleteKey(k.Status);
    }
    Info.DeleteKey("Download.Ranges.Count");
    Info.DeleteKey("Download.EstimatedTime");
}

// Moves the partial file to its final name. If the chosen name has been taken by anything other
// than this job's earlier file, numbered names from WantedPath are tried. A numbered name that
// another downloader holds, or that has its own partial file, falls back to the chosen name, so
// the search goes on to the next number.
void TDownloader::FinishFile() {
    const std::string chosen = TargetPath();
    const std::string part = chosen + "._";
    std::string target = chosen;
    // Only this job's own earlier file is replaced; anything that took the
    // name since the partial file was made keeps it.
    const bool replaceable = Info.ReadString(JobKey::DownloadTargetFileName) == chosen;
    for (int n = 1; n <= kMaxNumbered && PathTaken(target) && !replaceable; ++n) {
        target = NumberedPath(WantedPath(), n);
        if (HeldTargets().count(target) || PathTaken(target + "._")) target = chosen;
    }
    // Stored before the delete and rename, so a later run finds this name as the job's own
    // finished file, which OpenTarget and this method allow to be replaced.
    Info.WriteString(JobKey::DownloadTargetFileName, target);
    Probe("named");
    if (replaceable && FileExists(target)) DeleteFileAt(target);
    Probe("deleted");
    TargetStream->Close();
    const std::string age = TempInfo->Get("FileAge");
    // The file is dated from FileAge when the response gave one, otherwise with the current time.
    // If unpacking fails, the date is left as it is.
    std::uint32_t packed = age.empty() ? http::PackUnixTime(platform::CurrentClock().Now())
                                       : static_cast<std::uint32_t>(TempInfo->GetInt("FileAge"));
    if (auto when = http::UnpackFileDate(packed)) SetFileTime(part, *when);
    Probe("dated");
    if (!RenameFile(part, target)) {
        // Asking the server again cannot help (a folder of that name, say).
        const int err = errno;
        NoRetry = true;
        FailAttempt("Cannot rename " + part + " to " + target + ": " + std::strerror(err));
        return;
    }
    Probe("renamed");
    // A numbered final name is held and stored as this job's target, so that another job in this
    // process does not pick it.
    if (target != chosen) HoldTarget(WantedPath(), target);
    // The finished file is passed on as lines split at LF, with a trailing CR removed. A last line
    // without LF is included, and a final LF adds no empty line. Example: "a\r\nb" gives "a" and
    // "b".
    if (OnContent) {
        std::string text;
        if (ReadFileBytes(target, text)) {
            std::vector<std::string> lines;
            std::size_t start = 0;
            while (start < text.size()) {
                std::size_t nl = text.find('\n', start);
                std::size_t stop = nl == std::string::npos ? text.size() : nl;
                std::size_t lineEnd = (stop > start && text[stop - 1] == '\r') ? stop - 1 : stop;
                lines.push_back(text.substr(start, lineEnd - start));
                start = stop + 1;
            }
            TContentLines content = OnContent;
            content(lines);
        }
    }
    // With AvoidSaveActive on (the default) an AvoidSave job keeps no file; it is deleted after
    // OnContent has seen it.
    if (MainBool(SetKey::AvoidSaveActive, true) && Info.ReadBool(JobKey::AvoidSave))
        DeleteFileAt(target);
}
