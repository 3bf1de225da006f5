#include "jobs/UnitJobManagement.h"

#include "jobs/UnitDefaultSettings.h"
#include "jobs/UnitJobFiles.h"
#include "storage/UnitKeys.h"
#include "storage/UnitLogFiles.h"

#include <algorithm>
#include <string>

TJobManager* JobManager = nullptr;

namespace {

std::string PositionKey(std::size_t i) {
    return "Job." + std::to_string(i);
}

} // namespace

TJobManager::~TJobManager() {
    // Freed jobs stop their downloads; nobody is told any more.
    OnChange = nullptr;
    for (auto& job : Items)
        job->OnChange = nullptr;
    while (!Items.empty())
        Items.pop_back();
}

int TJobManager::IndexOf(const TJobItem* job) const {
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (Items[i].get() == job) return static_cast<int>(i);
    return -1;
}

void TJobManager::SaveJobList() {
    // Only differences are written: the outcome is the same list of keys, and
    // a pass that changes nothing costs no write. Every write is on disk when
    // it returns (the settings file's journal), so no further flush is needed;
    // folding the file at every change would cost a rewrite per added job.
    const auto oldCount = SettingsFile->ReadInteger(Section::Main, SetKey::JobCount, 0);
    for (auto i = static_cast<std::int64_t>(Items.size()) + 1; i <= oldCount; ++i) {
        const std::string key = PositionKey(static_cast<std::size_t>(i));
        if (SettingsFile->ValueExists(Section::Main, key))
            SettingsFile->DeleteKey(Section::Main, key);
    }
    for (std::size_t i = 0; i < Items.size(); ++i) {
        const std::string key = PositionKey(i + 1);
        // A default no section name can be: an absent key reads as different.
        if (SettingsFile->ReadString(Section::Main, key, "\x01") != Items[i]->Section)
            SettingsFile->WriteString(Section::Main, key, Items[i]->Section);
    }
    const auto count = static_cast<std::int64_t>(Items.size());
    if (SettingsFile->ReadString(Section::Main, SetKey::JobCount, "") != std::to_string(count))
        SettingsFile->WriteInteger(Section::Main, SetKey::JobCount, count);
}

bool TJobManager::UpdateQueue() {
    const auto limit = SettingsFile->ReadInteger(Section::Main, SetKey::MaxDownloadingJobs, 1);

    // Index loops: a pass never adds or removes jobs, but the vector is not
    // touched through iterators while SetState runs foreign code. Priorities
    // are read once: nothing in a pass changes them, and the visits in
    // priority order would otherwise read every job nine times.
    std::vector<std::int64_t> priority(Items.size());
    for (std::size_t i = 0; i < Items.size(); ++i) {
        TJobItem* job = Items[i].get();
        priority[i] = job->ReadInteger(JobKey::Priority);
        if (priority[i] > 9)
            job->SetState(job->ReadBool(JobKey::Completed) ? jsCompleted : jsStopped);
    }

    std::int64_t n = 0;
    for (std::size_t i = 0; i < Items.size(); ++i) {
        TJobItem* job = Items[i].get();
        if (job->State == jsDownloading && job->ReadBool(JobKey::Selected) &&
            !job->ReadBool(JobKey::Completed))
            ++n;
    }

    for (int p = 1; p <= 9; ++p) {
        for (std::size_t i = 0; i < Items.size(); ++i) {
            if (priority[i] != p) continue;
            TJobItem* job = Items[i].get();
            if (job->ReadBool(JobKey::Completed)) {
                job->SetState(jsCompleted);
            } else if (job->ReadBool(JobKey::Selected)) {
                if (n < limit) {
                    job->OnChange = [this](TJobItem* sender, std::uint8_t code) {
                        JobChanged(sender, code);
                    };
                    const bool wasDownloading = job->State == jsDownloading;
                    job->SetState(jsDownloading);
                    if (!wasDownloading && job->State == jsDownloading) ++n;
                } else if (job->State != jsDownloading) {
                    job->SetState(jsWaiting);
                }
            } else {
                job->SetState(job->ReadBool(JobKey::Failed) ? jsFailed : jsStopped);
            }
        }
    }

    SaveJobList();

    // Active is settled before ncAllDone goes out, so a handler that runs a
    // pass of its own does not see the edge twice.
    const bool wasActive = Active;
    Active = n > 0;
    if (n == 0 && wasActive && OnChange) OnChange(nullptr, ncAllDone);
    return Active;
}

void TJobManager::JobChanged(TJobItem* sender, std::uint8_t code) {
    if (code == ncSucceeded || code == ncFailed) UpdateQueue();
    if (OnChange) OnChange(sender, code);
}

void TJobManager::StartJobs(const TJobList& jobs) {
    for (TJobItem* job : jobs)
        if (!job->ReadBool(JobKey::Completed)) job->WriteBool(JobKey::Selected, true);
    UpdateQueue();
}

void TJobManager::StopJobs(const TJobList& jobs) {
    for (TJobItem* job : jobs)
        if (job->ReadBool(JobKey::Selected)) {
            job->AddLog(ltError, "Stop", "");
            job->WriteBool(JobKey::Selected, false);
        }
    UpdateQueue();
}

void TJobManager::RestartJobs(const TJobList& jobs) {
    for (TJobItem* job : jobs) {
        job->WriteString(JobKey::DownloadReset, "Manually Restarted");
        job->WriteBool(JobKey::Completed, false);
        job->WriteBool(JobKey::Selected, true);
    }
    UpdateQueue();
}

void TJobManager::SetPriority(const TJobList& jobs, int priority) {
    for (TJobItem* job : jobs)
        job->WriteInteger(JobKey::Priority, priority);
    UpdateQueue();
}

void TJobManager::DeleteJobs(const TJobList& jobs, bool deleteFile, bool deletePartialFile) {
    for (TJobItem* job : jobs) {
        if (IndexOf(job) < 0) continue; // listed twice, or not ours
        DeleteJobFiles(*job, deleteFile, deletePartialFile);
        RemoveJob(job);
    }
    UpdateQueue();
}

TJobList TJobManager::AllJobs() const {
    TJobList all;
    all.reserve(Items.size());
    for (const auto& job : Items)
        all.push_back(job.get());
    return all;
}

std::unique_ptr<TJobItem> TJobManager::NewJob(const std::string& url, const std::string& comment,
                                              const std::string& referer) {
    auto job = std::make_unique<TJobItem>(SettingsFile->NewSectionNumber());
    job->WriteInteger(JobKey::Priority, 3);
    job->WriteInteger(JobKey::Sockets,
                      SettingsFile->ReadInteger(Section::Main, SetKey::Sockets, 1));
    job->WriteBool(JobKey::Selected,
                   SettingsFile->ReadBool(Section::Main, SetKey::DownloadImmediately, false));
    job->WriteString(JobKey::DownloadDirectory,
                     SettingsFile->ReadString(Section::Main, SetKey::DownloadDirectory, ""));
    job->WriteString(JobKey::URL, url);
    job->WriteString(JobKey::Comment, comment);
    job->WriteString(JobKey::Referer, referer);
    return job;
}

int TJobManager::AppendJob(std::unique_ptr<TJobItem> job) {
    TJobItem* item = job.get();
    Items.push_back(std::move(job));
    item->WriteBool(JobKey::InJobList, true);
    NotifyStatus(0, *item);
    return static_cast<int>(Items.size()) - 1;
}

void TJobManager::RemoveJob(TJobItem* job) {
    const int index = IndexOf(job);
    if (index < 0) return;
    NotifyStatus(kStatusRemoved, *job);
    const std::string section = job->Section;
    std::unique_ptr<TJobItem> owned = std::move(Items[static_cast<std::size_t>(index)]);
    Items.erase(Items.begin() + index);
    // The download is stopped before the section goes: a stopping downloader
    // still writes its range keys, which must not bring the section back.
    owned->OnChange = nullptr;
    owned.reset();
    SettingsFile->EraseSection(section);
}

bool TJobManager::HasURL(const std::string& url) const {
    return std::any_of(Items.begin(), Items.end(),
                       [&](const auto& job) { return job->ReadString(JobKey::URL) == url; });
}

void LoadJobs() {
    JobManager = new TJobManager;
    const auto n = SettingsFile->ReadInteger(Section::Main, SetKey::JobCount, 0);
    for (std::int64_t i = 1; i <= n; ++i) {
        auto job = std::make_unique<TJobItem>(
            SettingsFile->ReadString(Section::Main, PositionKey(static_cast<std::size_t>(i)), ""));
        job->ClearLog();
        JobManager->AppendJob(std::move(job));
    }
    JobManager->UpdateQueue();
}

void StartJobManagement() {
    SettingsFile = new TDownloaderINIFile(SettingsFileName());
    InstallDefaults();
    WriteLog("Session Started.");
    LoadJobs();
}

void StopJobManagement() {
    if (JobManager) JobManager->SaveJobList();
    WriteLog("Session Finished.");
    delete JobManager;
    JobManager = nullptr;
    delete SettingsFile;
    SettingsFile = nullptr;
}
