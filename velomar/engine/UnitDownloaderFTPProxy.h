#pragma once
// "ftp://" jobs fetched through an HTTP proxy that speaks FTP: an HTTP
// downloader whose requests name the ftp:// address.
#include "engine/UnitDownloaderHTTP.h"

class TProxyFTPDownloader : public THTTPDownloader {
public:
    TProxyFTPDownloader(TDownloadInfo& job, TFinishEvent onFinish);

    void PrepareEngine(TGenericDownloaderSocket& engine) override;
    // Only ftp:// addresses: a redirect to another scheme cannot be fetched
    // with this request.
    bool SpeaksProtocol(const std::string& protocol) const override;
};
