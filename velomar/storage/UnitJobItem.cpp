/*
 * TJobItem is a TDownloadInfo whose writes also tell the owner, through OnChange, when a watched
 * key changes. Its log additions are reported as ncLogAdded. SetState moves the job between
 * states: it destroys the downloader when leaving jsDownloading and asks the process-wide factory
 * for a new one when entering it. Each change is reported to the process-wide status reporter and
 * then to the owner. The destructor stops the job and erases its section unless the job is still
 * in the job list.
 */
#include "storage/UnitJobItem.h"
#include "storage/UnitKeys.h"

#include "engine/UnitDownloader.h"
#include "storage/UnitLogFiles.h"

#include <string_view>

namespace {

// Function-local statics are built on first use. SetDownloaderFactory and SetStatusReporter
// replace their contents, and an empty function means none is set.
TDownloaderFactory& Factory() {
    static TDownloaderFactory f;
    return f;
}
TStatusReporter& Reporter() {
    static TStatusReporter r;
    return r;
}

// A key is watched when it occurs anywhere in this text, compared exactly.
constexpr std::string_view kWatchedKeys =
    "PriorityDownload.Content-LengthDownload.RatioDownload.BPSDownload.ElapsedTime"
    "Download.EstimatedTimeDownload.SocketsDownload.URLDownload.Comment";

// A substring test over the concatenated text, not a match against whole names. "Download.URL" is
// found, and so is any fragment of a listed name, such as "Priority".
bool Watched(const std::string& key) {
    // An empty name is found nowhere, as a substring search for it reports.
    return !key.empty() && kWatchedKeys.find(key) != std::string_view::npos;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void SetDownloaderFactory(TDownloaderFactory factory) {
    Factory() = std::move(factory);
}
void SetStatusReporter(TStatusReporter reporter) {
    Reporter() = std::move(reporter);
}
// Does nothing while no reporter is set.
void NotifyStatus(int status, TJobItem& job) {
    if (Reporter()) Reporter()(status, job);
}

TJobItem::TJobItem(std::string section) : TDownloadInfo(std::move(section)) {}

TJobItem::~TJobItem() {
    // Set first, so the SetState below does not report a status for a job being destroyed.
    Destroying = true;
    SetState(jsStopped);
    // A job still in the job list keeps its section. Otherwise the section is erased, and any
    // exception is swallowed so it cannot leave the destructor.
    if (!ReadBool(JobKey::InJobList)) {
        try {
            if (SettingsFile) SettingsFile->EraseSection(Section);
        } catch (...) {
        }
    }
}

void TJobItem::WriteString(const std::string& key, const std::string& value) {
    // The base write comes first, so an OnChange handler that reads the key sees the new value.
    TDownloadInfo::WriteString(key, value);
    if (Watched(key)) NotifyOwner(ncChanged);
}

void TJobItem::WriteInteger(const std::string& key, std::int64_t value) {
    TDownloadInfo::WriteInteger(key, value);
    if (Watched(key)) NotifyOwner(ncChanged);
}

void TJobItem::WriteBool(const std::string& key, bool value) {
    TDownloadInfo::WriteBool(key, value);
    if (Watched(key)) NotifyOwner(ncChanged);
}

void TJobItem::DeleteKey(const std::string& key) {
    TDownloadInfo::DeleteKey(key);
    if (Watched(key)) NotifyOwner(ncChanged);
}

void TJobItem::AddLog(int type, const std::string& description, const std::string& info) {
    TDownloadInfo::AddLog(type, description, info);
    NotifyOwner(ncLogAdded);
}

void TJobItem::NotifyOwner(std::uint8_t code) {
    // A success or failure code records the outcome and clears the selection before the handler
    // runs, so the handler reads flags that already match the code.
    if (code == ncSucceeded || code == ncFailed) {
        WriteBool(JobKey::Completed, code == ncSucceeded);
        WriteBool(JobKey::Failed, code == ncFailed);
        WriteBool(JobKey::Selected, false);
    }
    if (OnChange) OnChange(this, code);
}

void TJobItem::SetState(int newState) {
    // Setting the current state again changes nothing and notifies no one.
    if (newState == State) return;
    if (State == jsDownloading) {
        // Null while it is torn down, so nothing reaches it through the item.
        std::unique_ptr<TDownloader> old = std::move(Downloader);
        old.reset();
    }
    if (newState == jsDownloading) {
        const std::string url = ReadString(JobKey::URL);
        if ((StartsWith(url, "http://") || StartsWith(url, "https://") ||
             StartsWith(url, "ftp://")) &&
            Factory())
            Downloader = Factory()(*this, url);
        // This covers an unknown scheme, a missing factory and a factory returning null. All three
        // log "UnknownProtocol", which raises ncLogAdded before the ncChanged below.
        if (!Downloader) {
            newState = jsStopped;
            WriteBool(JobKey::Selected, false);
            AddLog(ltError, "UnknownProtocol", "");
        }
    }
    // The reporter sees the final state, for example jsStopped after a failed start, while the
    // job's State still holds the old value. A failed start from jsStopped is still reported and
    // notified even though State does not change.
    if (!Destroying && !ReadBool(JobKey::AvoidNotify)) NotifyStatus(newState, *this);
    State = newState;
    NotifyOwner(ncChanged);
}
