#include "engine/UnitDownloaderFTPProxy.h"

#include "storage/UnitDownloadInfo.h"
#include "storage/UnitKeys.h"

TProxyFTPDownloader::TProxyFTPDownloader(TDownloadInfo& job, TFinishEvent onFinish)
    : THTTPDownloader(job, std::move(onFinish)) {}

bool TProxyFTPDownloader::SpeaksProtocol(const std::string& protocol) const {
    // OR with 0x20 folds ASCII letters to lower case, so "FTP" and "ftp" both match.
    return protocol.size() == 3 && (protocol[0] | 0x20) == 'f' && (protocol[1] | 0x20) == 't' &&
           (protocol[2] | 0x20) == 'p';
}

void TProxyFTPDownloader::PrepareEngine(TGenericDownloaderSocket& base) {
    auto& e = static_cast<THTTPDownloaderSocket&>(base);
    TTempInfo& t = *TempInfo;
    e.HeaderText.clear();
    e.Received.clear();
    e.HeaderDone = false;
    e.RangeSent = false;
    e.Phase = hpRequest;
    e.RangePos = 0;
    e.RangeEnd = -1;
    e.BodyOffset = 0;
    // The job's URL, unless the proxy sent us to another ftp:// address:
    // naming the URL again would only repeat the redirect.
    std::string url = Info.ReadString(JobKey::URL);
    if (const std::string& location = t.Get("Location"); !location.empty()) url = location;
    std::string& r = e.Request;
    r.clear();
    r += e.IsRange ? "GET " : "HEAD ";
    r += url;
    r += " HTTP/1.0\r\n";
    r += "User-Agent: scooter\r\n";
    // The port is always written as 21, whatever port the address names.
    r += "Host: " + t.Get("HostName") + ":21\r\n";
    if (e.IsRange) {
        r += "Proxy-Connection: Keep-Alive\r\n";
        if (e.RangeIndex > 0) {
            const TRangeKeys& k = RangeKeys(e.RangeIndex);
            const std::string end = Info.ReadString(k.End);
            e.RangePos = Info.ReadInteger(k.Position);
            // The end is left open (-1) when the range has no End key or the length is unknown, so
            // the Range reads "bytes=pos-".
            e.RangeEnd = end.empty() || Info.ReadInteger(JobKey::DownloadContentLength) <= 0
                             ? -1
                             : Info.ReadInteger(k.End);
            if (t.Is("Accept-Ranges", "Yes")) {
                r += "Range: bytes=" + Info.ReadString(k.Position) + "-" +
                     (e.RangeEnd >= 0 ? end : std::string()) + "\r\n";
                e.RangeSent = true;
            }
        }
    }
    r += "\r\n";
}
