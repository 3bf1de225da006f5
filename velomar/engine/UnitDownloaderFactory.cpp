#include "engine/UnitDownloaderFactory.h"

#include "engine/UnitDownloaderFTP.h"
#include "engine/UnitDownloaderFTPProxy.h"
#include "engine/UnitDownloaderHTTP.h"
#include "engine/UnitEngineSettings.h"
#include "storage/UnitJobItem.h"
#include "storage/UnitKeys.h"

namespace {

template <class T> std::unique_ptr<TDownloader> Make(TJobItem& job) {
    TJobItem* item = &job;
    // The finish callback holds a pointer to the job and reports its code to the job's owner.
    auto d = std::make_unique<T>(job, [item](std::uint8_t code) { item->NotifyOwner(code); });
    if (job.OnContent) {
        TContentEvent content = job.OnContent;
        d->OnContent = [content](const std::vector<std::string>& lines) { content(lines); };
    }
    return d;
}

} // namespace

void InstallDownloaders() {
    SetDownloaderFactory([](TJobItem& job, const std::string& url) -> std::unique_ptr<TDownloader> {
        // The prefix comparisons are case-sensitive.
        if (url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0)
            return Make<THTTPDownloader>(job);
        if (url.compare(0, 6, "ftp://") == 0) {
            if (MainBool(SetKey::FTPProxyEnabled, false)) return Make<TProxyFTPDownloader>(job);
            return Make<TFTPDownloader>(job);
        }
        return nullptr;
    });
}
