/*
 * Downloads over HTTP in two steps. A head request (HEAD, or a GET with "Range: bytes=0-" once
 * HEAD is refused or a restart asks for it) learns size, range support, validators and redirect.
 * Range engines then GET their byte spans and write the bodies at the offsets each answer proves.
 * Every socket moves through request, header, body and discard phases: EngineRead dispatches on
 * the phase, and ReadHeader hands a complete header to ProcessHeader (head engine) or
 * AcceptRangeAnswer (range engines). ReadBody frames the body by Content-Length, chunked coding or
 * connection close. Answers contradicting the head end the attempt through Restart, FailAttempt or
 * a startup with ranges refused, while TempInfo carries the head's results between phases.
 */
#include "engine/UnitDownloaderHTTP.h"
#include "storage/UnitKeys.h"

#include "engine/UnitEngineSettings.h"
#include "engine/UnitEngineUI.h"
#include "engine/UnitHTTPText.h"
#include "storage/UnitDownloadInfo.h"
#include "storage/UnitLogFiles.h"

#include <algorithm>

namespace {

// ASCII-only, independent of the locale; used for scheme checks and for the page scan in
// FindNewLink.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// "HTTP/" followed by a version, a blank and three digits.
bool ReadableStatusLine(const std::string& line) {
    // For "HTTP/1.1 200 OK" the blank is at 8, digits sit at 9-11 and position 12 is a blank, so
    // it passes. "HTTP/1.0 200" ending right after the digits also passes, but "HTTP/1.1 2000"
    // fails at position 12.
    const std::size_t blank = line.find(' ');
    if (line.compare(0, 5, "HTTP/") != 0 || blank == std::string::npos || line.size() < blank + 4)
        return false;
    for (std::size_t i = blank + 1; i < blank + 4; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return line.size() == blank + 4 || line[blank + 4] == ' ';
}

} // namespace

THTTPDownloaderSocket::THTTPDownloaderSocket(bool isRange) : TGenericDownloaderSocket(isRange) {}

// EngineClass makes every engine an HTTP socket. buffer_ is the shared scratch space for each
// ReceiveBuf of this downloader.
THTTPDownloader::THTTPDownloader(TDownloadInfo& job, TFinishEvent onFinish)
    : TDownloader(job, std::move(onFinish)) {
    EngineClass = [](bool isRange) -> std::unique_ptr<TGenericDownloaderSocket> {
        return std::make_unique<THTTPDownloaderSocket>(isRange);
    };
    buffer_.resize(kReadPiece);
}

// The protocol default must be set before the port, since DefaultPort reads it.
void THTTPDownloader::ParseURL() {
    TDownloader::ParseURL();
    if (TempInfo->Get("HostProtocol").empty()) TempInfo->Set("HostProtocol", "http");
    if (TempInfo->Get("HostPort").empty()) TempInfo->Set("HostPort", DefaultPort());
}

// Only a five-character protocol whose fifth letter is s counts, so "https" and "HTTPS" are
// secure; the first four letters are not looked at here.
bool THTTPDownloader::Secure() const {
    const std::string p = TempInfo->Get("HostProtocol");
    return p.size() == 5 && Lower(p[4]) == 's';
}

// Through a proxy, TLS is not started here even for https.
bool THTTPDownloader::UsesTls() const {
    return Secure() && !TempInfo->Is("ProxyEnabled", "Yes");
}

// Also decides whether Host carries the port.
std::string THTTPDownloader::DefaultPort() const {
    return Secure() ? "443" : "80";
}

// "HTTP", "Https" and "http" pass, while "httpx", "httpss" and "ftp" do not.
bool THTTPDownloader::SpeaksProtocol(const std::string& protocol) const {
    // Schemes are case-insensitive in a Location; the job's own URL was
    // checked for the exact "http://" or "https://" before this downloader
    // was made.
    const bool http = protocol.size() >= 4 && Lower(protocol[0]) == 'h' &&
                      Lower(protocol[1]) == 't' && Lower(protocol[2]) == 't' &&
                      Lower(protocol[3]) == 'p';
    return http && (protocol.size() == 4 || (protocol.size() == 5 && Lower(protocol[4]) == 's'));
}

// Every field that ReadHeader and ReadBody consult is reset, so nothing from an earlier request on
// this socket carries into the new one.
void THTTPDownloader::PrepareEngine(TGenericDownloaderSocket& base) {
    auto& e = static_cast<THTTPDownloaderSocket&>(base);
    TTempInfo& t = *TempInfo;
    e.HeaderText.clear();
    e.Received.clear();
    e.HeaderDone = false;
    e.RangeSent = false;
    e.Phase = hpRequest;
    e.Chunked = false;
    e.Decoder = http::TChunkedDecoder();
    e.BodyLeft = -1;
    e.BodyBytes = 0;
    e.WholeFile = false;
    std::string& r = e.Request;
    r.clear();
    r += e.IsRange || HeadByGet ? "GET" : "HEAD";
    // Through a proxy the target is the absolute Location; otherwise it is "/" followed by
    // HostFile, so an empty HostFile gives "HEAD / HTTP/1.0".
    r += t.Is("ProxyEnabled", "Yes") ? " " : " /";
    const std::string target = t.Get(t.Is("ProxyEnabled", "Yes") ? "Location" : "HostFile");
    // A fragment is never sent; what a request line cannot carry is escaped.
    r += http::EncodeTarget(target.substr(0, target.find('#')));
    r += " HTTP/1.0\r\n";
    r += "Accept: */*\r\n";
    r += "User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)\r\n";
    // The port belongs in Host unless it is the default one.
    r += "Host: " + t.Get("HostName");
    // With http, port 8080 gives "Host: name:8080" while port 80 gives just the name.
    if (const std::string port = t.Get("HostPort"); port != DefaultPort()) r += ":" + port;
    r += "\r\n";
    if (t.Is("Authenticate", "Yes"))
        r += "Authorization: Basic " +
             http::BasicCredentials(t.Get("Authentication.UserID"),
                                    t.Get("Authentication.UserPwd")) +
             "\r\n";
    // These are the head engine's values: it reads from byte 0 with no end and writes at offset 0.
    e.RangePos = 0;
    e.RangeEnd = -1;
    e.BodyOffset = 0;
    if (!e.IsRange && HeadByGet) {
        // A 206 answer to this proves that ranges are served.
        r += "Range: bytes=0-\r\n";
        e.RangeSent = true;
    }
    // A range end is sent only when the job knows both the end and a positive size. Otherwise
    // RangeEnd is -1 and the request is open-ended, "bytes=pos-", as with a missing
    // Content-Length.
    if (e.IsRange && e.RangeIndex > 0) {
        const TRangeKeys& k = RangeKeys(e.RangeIndex);
        const std::string pos = Info.ReadString(k.Position);
        const std::string end = Info.ReadString(k.End);
        e.RangePos = Info.ReadInteger(k.Position);
        e.RangeEnd = end.empty() || Info.ReadInteger(JobKey::DownloadContentLength) <= 0
                         ? -1
                         : Info.ReadInteger(k.End);
        // Without Accept-Ranges the range engine sends a plain GET and RangeSent stays false, so
        // AcceptRangeAnswer takes the 200 as the whole file.
        if (t.Is("Accept-Ranges", "Yes")) {
            r += "Range: bytes=" + pos + "-" + (e.RangeEnd >= 0 ? end : std::string()) + "\r\n";
            e.RangeSent = true;
            // The range only if the file is still the one the layout was
            // made for; a changed file comes back whole (200).
            const std::string etag = Info.ReadString(JobKey::DownloadETag);
            const std::string lastModified = Info.ReadString(JobKey::DownloadLastModified);
            // A weak ETag (starting "W/") is not used for If-Range; a strong one is preferred over
            // Last-Modified.
            if (!etag.empty() && etag.rfind("W/", 0) != 0)
                r += "If-Range: " + etag + "\r\n";
            else if (!lastModified.empty())
                r += "If-Range: " + lastModified + "\r\n";
        }
    }
    r += "\r\n";
}

// Only a socket still in the request phase moves on to the header phase, so a header already being
// read is left alone.
void THTTPDownloader::EngineWrite(TGenericDownloaderSocket& base) {
    auto& e = static_cast<THTTPDownloaderSocket&>(base);
    if (LogEnabled()) WriteLog("Request:\r\n" + e.Request);
    e.SendText(e.Request);
    if (e.Phase == hpRequest) e.Phase = hpHeader;
}

// Nothing is read unless bytes are waiting, and each phase handler reads at most that many.
void THTTPDownloader::EngineRead(TGenericDownloaderSocket& base) {
    auto& e = static_cast<THTTPDownloaderSocket&>(base);
    std::int64_t waiting = e.ReceiveLength();
    if (waiting <= 0) return;
    switch (e.Phase) {
    case hpRequest: // an answer before the request went out is still an answer
    case hpHeader:
        ReadHeader(e, waiting);
        break;
    case hpBody:
        ReadBody(e, waiting, 0);
        break;
    case hpDiscard:
        Discard(e, waiting);
        break;
    }
}

// term receives the length of the terminator FindHeaderEnd found, so end + term is the first body
// byte. The inner loop stops reading once a header end shows, leaving the rest of waiting for the
// body handlers. A header over kMaxHeader fails the attempt and moves the socket to discard.
void THTTPDownloader::ReadHeader(THTTPDownloaderSocket& e, std::int64_t waiting) {
    // Until the header is complete everything is kept.
    std::size_t term = 0;
    std::size_t end = std::string::npos;
    for (;;) {
        while (waiting > 0) {
            std::int64_t n = e.ReceiveBuf(
                buffer_.data(), std::min<std::int64_t>(waiting, std::int64_t(kReadPiece)));
            if (n <= 0) break;
            e.Received.append(buffer_.data(), static_cast<std::size_t>(n));
            waiting -= n;
            if (http::FindHeaderEnd(e.Received, term) != std::string::npos) break;
        }
        end = http::FindHeaderEnd(e.Received, term);
        if (end == std::string::npos) {
            if (e.Received.size() > kMaxHeader) {
                FailAttempt("The server's answer has no end of header");
                e.Received.clear();
                e.Phase = hpDiscard;
            }
            return;
        }
        // An interim answer (100 Continue and the like) precedes the real one.
        const http::THeaderFields interim(e.Received.substr(0, end));
        if (interim.StatusClass() != '1' || interim.StatusCode() == "101") break;
        e.Received.erase(0, end + term);
    }
    e.HeaderText.assign(e.Received, 0, end);
    e.HeaderDone = true;
    e.Received.erase(0, end + term);
    // The head engine's header goes to ProcessHeader. A head asked with GET closes its connection,
    // while a HEAD answer drains what is waiting.
    if (!e.IsRange) {
        e.Received.clear(); // a body after a head answer means nothing here
        e.Phase = hpDiscard;
        ProcessHeader();
        if (HeadByGet && e.Active())
            e.Close(); // the body is fetched by the range engines
        else
            Discard(e, waiting);
        return;
    }
    // A rejected answer has already recorded its outcome; the connection is closed so no more of
    // its body is read.
    if (!AcceptRangeAnswer(e)) {
        e.Received.clear();
        e.Phase = hpDiscard;
        e.Close();
        return;
    }
    e.Phase = hpBody;
    std::string first;
    // The swap moves the bytes received after the header, without a copy, into the first batch of
    // body.
    first.swap(e.Received); // body bytes that came with the header
    ReadBody(e, waiting, 0, first);
}

// The bytes read here are dropped; at most waiting bytes are read.
void THTTPDownloader::Discard(THTTPDownloaderSocket& e, std::int64_t waiting) {
    while (waiting > 0) {
        std::int64_t n =
            e.ReceiveBuf(buffer_.data(), std::min<std::int64_t>(waiting, std::int64_t(kReadPiece)));
        if (n <= 0) break;
        waiting -= n;
    }
}

// batch sums the bytes written during this call, and RecordReceived is told once at the end. first
// holds body bytes already received with the header.
void THTTPDownloader::ReadBody(THTTPDownloaderSocket& e, std::int64_t waiting, std::int64_t batch,
                               std::string_view first) {
    bool ended = false;  // the body ended as its framing says
    bool beyond = false; // the whole file turned out longer than the head said
    const std::int64_t size = Info.ReadInteger(JobKey::DownloadContentLength);
    // A whole file of unproved length is read to its end even when the last
    // range is full: more bytes would show that the head's size was wrong.
    const bool toTheEnd =
        e.WholeFile && size > 0 && e.RangeEnd == size - 1 && (e.Chunked || e.BodyLeft < 0);
    // The piece is clamped to the Content-Length still due, then decoded if chunked, then written.
    // The lambda returns false when a chunk is broken or the write fails.
    auto take = [&](std::string_view piece) -> bool {
        if (e.BodyLeft >= 0) {
            const std::int64_t n = std::min<std::int64_t>(e.BodyLeft, std::int64_t(piece.size()));
            piece = piece.substr(0, static_cast<std::size_t>(n)); // the rest is no body
            e.BodyLeft -= n;
            ended = e.BodyLeft == 0;
        }
        if (e.Chunked) {
            decoded_.clear();
            const auto result = e.Decoder.Feed(piece, decoded_);
            if (result == http::TChunkedDecoder::Bad) {
                FailAttempt("The server's chunked body is broken");
                return false;
            }
            ended = result == http::TChunkedDecoder::Done;
            piece = decoded_;
        }
        e.BodyBytes += std::int64_t(piece.size());
        std::int64_t w = WriteBody(e, piece.data(), piece.size());
        if (w < 0) return false;
        if (e.WholeFile && size > 0 && e.BodyOffset > size) beyond = true;
        batch += w;
        return true;
    };
    if (!first.empty() && !take(first)) {
        e.Phase = hpDiscard;
        return;
    }
    // Reading stops when the framing ends, when the file proves longer than the head said, or when
    // the range is filled (unless toTheEnd).
    while (waiting > 0 && !ended && !beyond && (!RangeFilled(e) || toTheEnd)) {
        std::int64_t n =
            e.ReceiveBuf(buffer_.data(), std::min<std::int64_t>(waiting, std::int64_t(kReadPiece)));
        if (n <= 0) break;
        waiting -= n;
        if (!take(std::string_view(buffer_.data(), static_cast<std::size_t>(n)))) {
            e.Phase = hpDiscard;
            return;
        }
    }
    // RecordReceived's answer, together with RangeFilled, decides below whether this connection is
    // finished.
    bool done = batch > 0 && RecordReceived(e.RangeIndex, batch);
    // A longer file means the layout is wrong: the attempt restarts with a GET head, and this
    // connection is dropped.
    if (beyond) {
        Restart("The server sent more bytes than its head answer gave as the file's size", true);
        e.Phase = hpDiscard;
        if (e.Active()) e.Close();
        return;
    }
    // BodyEnded may restart the attempt; if the attempt has then ended, the connection closes
    // without the checks below.
    if (ended) {
        BodyEnded(e);
        if (State == psStartup || State == psFail) {
            e.Phase = hpDiscard;
            if (e.Active()) e.Close();
            return;
        }
    }
    // Otherwise the socket stays in the body phase and the next EngineRead continues from here.
    if (ended || ((done || RangeFilled(e)) && !toTheEnd)) {
        e.Phase = hpDiscard;
        if (e.Active()) e.Close();
    }
}

// Example: the head said 5000 bytes but the chunks held 4990, so the attempt restarts with a GET
// head.
void THTTPDownloader::BodyEnded(THTTPDownloaderSocket& e) {
    // A whole file whose length only its end told: it must be the size the
    // layout was made for.
    const std::int64_t size = Info.ReadInteger(JobKey::DownloadContentLength);
    if (e.WholeFile && e.Chunked && size > 0 && e.BodyBytes != size)
        Restart("The file's chunked body holds " + std::to_string(e.BodyBytes) +
                    " bytes, not the " + std::to_string(size) + " of the head answer",
                true);
}

// Calls after the attempt has ended are ignored. The sixth restart fails the attempt instead,
// which bounds repeated restarts. byGet makes the next head a GET.
void THTTPDownloader::Restart(const std::string& why, bool byGet) {
    if (State == psStartup || State == psFail) return; // already ended
    if (++restarts_ > 5) {
        FailAttempt(why);
        return;
    }
    if (LogEnabled()) WriteLog("Attempt restarted: " + why);
    Info.AddLog(ltError, "Error", why);
    if (byGet) HeadByGet = true;
    SetState(psStartup);
}

// ETags are compared when both the stored and the received one exist; otherwise Last-Modified is
// compared. A missing validator on either side counts as unchanged.
bool THTTPDownloader::ChangedSince(const http::THeaderFields& h) {
    const std::string storedTag = Info.ReadString(JobKey::DownloadETag);
    const std::string storedDate = Info.ReadString(JobKey::DownloadLastModified);
    const std::string tag = h.Value("ETag");
    const std::string date = h.Value("Last-Modified");
    if (!storedTag.empty() && !tag.empty()) return tag != storedTag;
    return !storedDate.empty() && !date.empty() && date != storedDate;
}

// "identity" is dropped first. Any other coding list must be exactly "chunked", so "gzip, chunked"
// fails the attempt. A chunked body ignores Content-Length and runs to its last chunk.
bool THTTPDownloader::FrameBody(THTTPDownloaderSocket& e, const http::THeaderFields& h) {
    std::vector<std::string> codings = http::TransferCodings(h);
    codings.erase(std::remove(codings.begin(), codings.end(), "identity"), codings.end());
    if (!codings.empty()) {
        // The length comes from the coding; Content-Length means nothing then.
        if (codings.size() != 1 || codings.back() != "chunked") {
            FailAttempt("The server sent the file in a transfer coding that is not the file's "
                        "bytes: " +
                        h.Fields("Transfer-Encoding").front());
            return false;
        }
        e.Chunked = true;
        e.BodyLeft = -1;
        return true;
    }
    const http::TContentLength length = http::ContentLengthOf(h);
    if (length.kind == http::TContentLength::Conflicting) {
        FailAttempt("The server's answer gives two different sizes in its Content-Length fields");
        return false;
    }
    // An unreadable length leaves the body to end with the connection.
    e.BodyLeft = length.kind == http::TContentLength::Valid ? length.value : -1;
    return true;
}

// The checks run in order, and each rejection first records its outcome (restart, failure or
// ranges refused). true means the body may be written at e.BodyOffset.
bool THTTPDownloader::AcceptRangeAnswer(THTTPDownloaderSocket& e) {
    http::THeaderFields h(e.HeaderText);
    if (LogEnabled()) WriteLog("Header:\r\n" + e.HeaderText);
    // Another engine's answer already ended this attempt.
    if (State != psDownload) return false;
    const std::string code = h.StatusCode();
    const std::int64_t size = Info.ReadInteger(JobKey::DownloadContentLength);
    const auto range = http::ParseContentRange(h.Value("Content-Range"));
    // A redirect to this GET when the head (a HEAD) was not redirected: the attempt restarts with
    // the head asked by GET.
    if (h.StatusClass() == '3' && !h.Value("Location").empty() && !HeadByGet) {
        // The head answer was not a redirect: this server answers GET otherwise.
        Info.AddLog(ltServerReply, "", h.StatusLine());
        Restart("The server redirects GET but not HEAD; asking the head with GET", true);
        return false;
    }
    // A 416 for an open range from byte 0, with no Content-Range or a total of 0, means an empty
    // file. It is rejected without any failure.
    if (code == "416" && e.RangePos == 0 && e.RangeEnd < 0 && (!range || range->total == 0)) {
        return false; // nothing at all to fetch: an empty file
    }
    // A 416 naming a different total: the file changed size, and the attempt restarts keeping
    // HEAD.
    if (code == "416" && range && range->total >= 0 && range->total != size) {
        Restart("The file's size changed on the server", false);
        return false;
    }
    if (h.StatusClass() != '2') {
        Info.AddLog(ltServerReply, "", h.StatusLine());
        NoteRetryAfter(h);
        SetState(psFail);
        return false;
    }
    if (ChangedSince(h)) {
        Restart("The file changed on the server", true);
        return false;
    }
    if (!FrameBody(e, h)) return false;
    const bool partial = code == "206";
    // Example: position 70000 and "bytes 70000-204799/300000" give a count of 134800, which must
    // match Content-Length, so BodyOffset is 70000. A span starting earlier but covering the
    // position is also accepted. One starting after the position falls through to the
    // ignored-ranges path below.
    if (partial) {
        if (!range || range->first < 0) {
            // Without it, nothing tells where these bytes belong.
            Info.AddLog(ltServerReply, "", h.StatusLine());
            Info.AddLog(ltError, "Error",
                        "The server's partial answer does not say which bytes it holds; "
                        "fetching the whole file");
            RangesRefused = true;
            SetState(psStartup);
            return false;
        }
        if (range->total >= 0 && size > 0 && range->total != size) {
            Restart("The server gives the file " + std::to_string(range->total) +
                        " bytes, its head answer " + std::to_string(size),
                    true);
            return false;
        }
        const std::int64_t count = range->last - range->first + 1;
        if (!e.Chunked && e.BodyLeft >= 0 && e.BodyLeft != count) {
            FailAttempt("The server's partial answer is " + std::to_string(e.BodyLeft) +
                        " bytes long but says it holds " + std::to_string(count));
            return false;
        }
        // Without a stated length, the Content-Range count bounds the body.
        if (e.BodyLeft < 0 && !e.Chunked) e.BodyLeft = count;
        if (range->first == e.RangePos ||
            (range->first < e.RangePos && range->last >= e.RangePos)) {
            e.BodyOffset = range->first; // bytes before the position are skipped
            return true;
        }
    } else if (!e.RangeSent || e.RangePos == 0) {
        // The whole file from its first byte serves this range too.
        if (!e.Chunked && e.BodyLeft >= 0 && size > 0 && e.BodyLeft != size) {
            // A whole-file answer whose Content-Length differs from the head's size means the
            // layout is wrong.
            Restart("The server gives the file " + std::to_string(e.BodyLeft) +
                        " bytes, its head answer " + std::to_string(size),
                    true);
            return false;
        }
        // The body is written from 0, and WholeFile makes ReadBody watch for bytes past the head's
        // size.
        e.BodyOffset = 0;
        e.WholeFile = true;
        return true;
    }
    // The server announced ranges but does not honour them: its body belongs
    // at offset 0, not at this range. Start over without ranges.
    Info.AddLog(ltServerReply, "", h.StatusLine());
    Info.AddLog(ltError, "Error", "The server ignored the range request; fetching the whole file");
    // With RangesRefused set, the next head stores Accept-Ranges "No", so the next attempt's
    // engines send no Range.
    RangesRefused = true;
    SetState(psStartup);
    return false;
}

// Reads the head engine's header once per attempt; the ProccessHeadDone flag makes the second
// call, from CheckHead after ReadHeader, do nothing. Results go into TempInfo for the later steps.
void THTTPDownloader::ProcessHeader() {
    TTempInfo& t = *TempInfo;
    if (Engines.empty()) return;
    auto& e = static_cast<THTTPDownloaderSocket&>(*Engines.front());
    if (t.Is("ProccessHeadDone", "Yes") || e.HeaderText.empty()) return;
    if (LogEnabled()) WriteLog("Header:\r\n" + e.HeaderText);
    http::THeaderFields h(e.HeaderText);
    const char cls = h.StatusClass();
    const std::string code = h.StatusCode();
    const auto range = http::ParseContentRange(h.Value("Content-Range"));
    // Asked with GET for bytes 0-: an empty file has no byte 0.
    const bool empty = HeadByGet && code == "416" && (!range || range->total == 0);
    const http::TContentLength length = http::ContentLengthOf(h);
    t.Set("HeadStatus", code);
    // Failed head statuses are only logged. A 401 stores the realm, which makes CheckHead ask for
    // credentials.
    if (!empty && cls != '2' && cls != '3') {
        Info.AddLog(ltServerReply, "", h.StatusLine());
        NoteRetryAfter(h);
        if (code == "401") t.Set("BasicRealm", http::BasicRealmOf(h.Value("WWW-Authenticate")));
    } else if (length.kind == http::TContentLength::Conflicting) {
        Info.AddLog(ltServerReply, "", h.StatusLine());
        Info.AddLog(ltError, "Error",
                    "The server's answer gives two different sizes in its Content-Length fields");
    } else {
        t.Set("Download.HeadSuccess", "Yes");
        // A size of 0 means unknown.
        std::int64_t size = length.kind == http::TContentLength::Valid ? length.value : 0;
        bool ranges = h.Value("Accept-Ranges") == "bytes";
        if (!http::TransferCodings(h).empty()) size = 0; // the length is the coding's
        if (HeadByGet && code == "206") {
            // The size is the total of the range; an unknown total ("*") is no size.
            size = range && range->total > 0 ? range->total : 0;
            ranges = range.has_value();
        }
        if (empty) {
            size = 0;
            ranges = true;
        }
        t.SetInt("Content-Length", size);
        const std::string lastModified = h.Value("Last-Modified");
        t.Set("Last-Modified", lastModified);
        t.Set("ETag", h.Value("ETag"));
        // FileAge stays 0 unless Last-Modified is present and parses.
        std::uint32_t age = 0;
        if (h.Has("Last-Modified"))
            if (auto d = http::ParseHTTPDate(lastModified)) age = http::PackHTTPDate(*d);
        t.SetInt("FileAge", age); // an unreadable date counts as none
        t.Set("Accept-Ranges", ranges && !RangesRefused ? "Yes" : "No");
        const std::string location = h.Value("Location");
        t.Set("RedirLocation", location);
        t.Set("Redirect", location.empty() ? "No" : "Yes");
        // Brings the next pulse forward, so the head's result is handled without waiting a full
        // pulse period.
        if (Timer) Timer->FireSoon();
    }
    t.Set("ProccessHeadDone", "Yes");
}

// Only 503 and 429 are considered; the delay is taken relative to the current clock.
void THTTPDownloader::NoteRetryAfter(const http::THeaderFields& h) {
    const std::string code = h.StatusCode();
    if (code != "503" && code != "429") return;
    if (auto s = http::RetryAfterSeconds(h.Value("Retry-After"), platform::CurrentClock().Now()))
        AskedToWait(*s);
}

// When no realm is pending, a failed head connection is explained first: no answer, a header cut
// off, or an unreadable status line each fail the attempt. Then a 401 leads to credentials,
// success continues, and a refused HEAD leads to one more try with GET.
bool THTTPDownloader::CheckHead() {
    if (!Engines.empty() && TempInfo->Get("BasicRealm").empty()) {
        // The head engine's connection ended: say why when nothing usable came.
        const auto& e = static_cast<const THTTPDownloaderSocket&>(*Engines.front());
        if (!e.HeaderDone && e.Received.empty()) {
            FailAttempt("The server closed the connection without an answer");
            return false;
        }
        if (!e.HeaderDone) {
            FailAttempt("The server closed the connection in the middle of its header");
            return false;
        }
        const std::string line = e.HeaderText.substr(0, e.HeaderText.find("\r\n"));
        if (!ReadableStatusLine(line)) {
            FailAttempt("The server's answer has an unreadable header: " + line.substr(0, 200));
            return false;
        }
    }
    ProcessHeader();
    if (!TempInfo->Get("BasicRealm").empty()) {
        // Accepted credentials restart the attempt so the next request carries Authorization.
        if (AskCredentials()) {
            SetState(psStartup);
            return true;
        }
        return false;
    }
    if (TempInfo->Is("Download.HeadSuccess", "Yes")) return true;
    // Many servers refuse HEAD (405, 403, 501, even 400 or 404) yet serve
    // GET: ask again with GET. A busy server (503, 429) is asked later.
    static const char* const kRefusals[] = {"400", "403", "404", "405", "501"};
    const std::string code = TempInfo->Get("HeadStatus");
    const bool refused = std::any_of(std::begin(kRefusals), std::end(kRefusals),
                                     [&](const char* c) { return code == c; });
    // Since HeadByGet is then set, a second refusal returns false instead of looping.
    if (!HeadByGet && refused) {
        HeadByGet = true;
        if (LogEnabled()) WriteLog("The server refused HEAD; asking with GET");
        SetState(psGetHead);
        return true;
    }
    return false;
}

// alive_ is copied before the UI call. If this downloader has ended by the time the UI returns,
// the function returns without touching any member. A refusal sets NoRetry, so the job ends
// without WaitForRetry. The realm is removed either way, so CheckHead diagnoses the next head
// normally.
bool THTTPDownloader::AskCredentials() {
    std::string realm = TempInfo->Get("BasicRealm");
    std::string user = Info.ReadString(JobKey::AuthenticationUserID);
    std::string password = Info.ReadString(JobKey::AuthenticationUserPwd);
    std::shared_ptr<bool> alive = alive_;
    TEngineUI* ui = EngineUI();
    bool ok = ui && ui->AskCredentials(realm, user, password);
    if (!*alive) return false;
    if (ok) {
        Info.WriteBool(JobKey::UseCustomAuthentication, true);
        Info.WriteString(JobKey::AuthenticationUserID, user);
        Info.WriteString(JobKey::AuthenticationUserPwd, password);
    } else {
        NoRetry = true;
    }
    TempInfo->Remove("BasicRealm");
    return ok;
}

// true keeps the downloaded file as the result. false means the job's URL now points to a link
// found in the page and the attempt restarts. newLinks_ caps the chase at kMaxRedirects.
bool THTTPDownloader::AcceptDownload() {
    if (Info.ReadBool(JobKey::AvoidCheckForNewLink) ||
        !MainBool(SetKey::AggressiveCapturing, false))
        return true;
    // Pages that link to each other would be fetched in turn for ever.
    if (newLinks_ >= kMaxRedirects) return true;
    std::string link = FindNewLink();
    if (link.empty()) return true;
    ++newLinks_;
    Info.AddLog(ltInfo, "Redirect", link);
    Info.WriteString(JobKey::URL, link);
    SetState(psStartup);
    return false;
}

// Only a file whose first 2048 bytes, lowercased, contain "<html>" is scanned. The search for the
// name is case-sensitive. Example: URL …/dl/get.zip and the text href="mirror/get.zip": the quote
// before "mirror" gives "mirror/get.zip", which resolves to …/dl/mirror/get.zip and differs from
// the URL. A link that resolves back to the URL itself is skipped.
std::string THTTPDownloader::FindNewLink() {
    const std::string path = TargetPath();
    std::string head;
    if (!ReadFileBytes(path, head, 2048)) return {};
    std::transform(head.begin(), head.end(), head.begin(), Lower);
    if (head.find("<html>") == std::string::npos) return {};
    std::string page;
    if (!ReadFileBytes(path, page)) return {};
    const std::string url = Info.ReadString(JobKey::URL);
    // A URL ending in "/" gives an empty name, and then nothing is searched.
    const std::string name = url.substr(url.rfind('/') + 1);
    if (name.empty()) return {};
    const std::string needle = name + "\"";
    for (std::size_t at = page.find(needle); at != std::string::npos;
         at = page.find(needle, at + 1)) {
        // The search starts just before the match, so the quote found opens the attribute that
        // ends in the name; a match at the very start of the page has no such quote and is
        // skipped.
        std::size_t quote = page.rfind('"', at == 0 ? 0 : at - 1);
        if (at == 0 || quote == std::string::npos) continue;
        std::string candidate = page.substr(quote + 1, at - quote - 1) + name;
        candidate = http::EncodeURL(http::ResolveURL(url, candidate));
        if (candidate != url) return candidate;
    }
    return {};
}
