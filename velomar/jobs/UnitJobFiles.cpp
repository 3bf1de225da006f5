/*
 * Finds where a job's target file lives on disk and deletes the complete and partial files on
 * request, logging the outcome of each deletion.
 */
#include "jobs/UnitJobFiles.h"
#include "storage/UnitKeys.h"

#include "engine/UnitDownloader.h"
#include "engine/UnitTargetFile.h"
#include "storage/UnitJobItem.h"
#include "storage/UnitLogFiles.h"

std::string JobTargetFileName(TJobItem& job) {
    std::string name = job.ReadString(JobKey::DownloadTargetFileName);
    if (!name.empty()) return name;
    // A live downloader's own target path takes precedence over the path computed from the job's
    // keys.
    if (job.Downloader) return job.Downloader->TargetPath();
    // As the engine names it when no redirection gave another location.
    return ChosenTarget(job,
                        TargetPathFor(job.ReadString(JobKey::SaveAs), job.ReadString(JobKey::URL),
                                      job.ReadString(JobKey::DownloadDirectory)));
}

void DeleteJobFiles(TJobItem& job, bool deleteFile, bool deletePartialFile) {
    const std::string name = JobTargetFileName(job);
    WriteLog("Deleting JobFileName=" + name);
    if (deleteFile)
        WriteLog(DeleteFileAt(name) ? "Complete deleted." : "Complete deletion failed.");
    // The partial file is the target path with "._" appended; the two deletions run independently,
    // so one failing does not skip the other.
    if (deletePartialFile)
        WriteLog(DeleteFileAt(name + "._") ? "Partial deleted." : "Partial deletion failed.");
}
