#include "engine/UnitDownloaderFTP.h"

#include "engine/UnitEngineSettings.h"
#include "engine/UnitHTTPText.h"
#include "storage/UnitDownloadInfo.h"
#include "storage/UnitKeys.h"
#include "storage/UnitLogFiles.h"

#include <algorithm>

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Whether the authority of the address ("scheme://user:pwd@host/...") holds
// credentials: only those are written with percent escapes.
bool CredentialsInURL(const std::string& url) {
    std::size_t from = url.find("://");
    from = from == std::string::npos ? 0 : from + 3;
    std::size_t to = url.find_first_of("/?", from);
    std::size_t at = url.find('@', from);
    return at != std::string::npos && (to == std::string::npos || at < to);
}

bool IsIPv6(const std::string& address) {
    return address.find(':') != std::string::npos;
}

} // namespace

TFTPDownloaderSocket::TFTPDownloaderSocket(bool isRange) : TGenericDownloaderSocket(isRange) {}

TFTPDownloaderSocket::~TFTPDownloaderSocket() = default;

TFTPDownloader::TFTPDownloader(TDownloadInfo& job, TFinishEvent onFinish)
    : TDownloader(job, std::move(onFinish)) {
    EngineClass = [](bool isRange) -> std::unique_ptr<TGenericDownloaderSocket> {
        return std::make_unique<TFTPDownloaderSocket>(isRange);
    };
    buffer_.resize(kReadPiece);
}

TFTPDownloader::~TFTPDownloader() {
    // The data connections go before the engines: none may report into a
    // half-destroyed downloader.
    for (auto& e : Engines)
        static_cast<TFTPDownloaderSocket&>(*e).DataSocket.reset();
}

void TFTPDownloader::ParseURL() {
    TDownloader::ParseURL();
    TTempInfo& t = *TempInfo;
    if (t.Get("HostProtocol").empty()) t.Set("HostProtocol", "ftp");
    if (t.Get("HostPort").empty()) t.Set("HostPort", "21");
    if (!t.Is("Authenticate", "Yes")) {
        t.Set("Authenticate", "Yes");
        t.Set("Authentication.UserID", MainString(SetKey::AuthenticationUserID, ""));
        t.Set("Authentication.UserPwd", MainString(SetKey::AuthenticationUserPwd, ""));
    } else if (CredentialsInURL(t.Get("Location"))) {
        t.Set("Authentication.UserID", FtpDecode(t.Get("Authentication.UserID")));
        t.Set("Authentication.UserPwd", FtpDecode(t.Get("Authentication.UserPwd")));
    }
    // Every server refuses an empty USER; no user at all means an anonymous login.
    if (t.Get("Authentication.UserID").empty()) t.Set("Authentication.UserID", "anonymous");
    t.Set("HostFile", FtpDecode(t.Get("HostFile")));
}

bool TFTPDownloader::SpeaksProtocol(const std::string& protocol) const {
    return protocol.size() == 3 && Lower(protocol[0]) == 'f' && Lower(protocol[1]) == 't' &&
           Lower(protocol[2]) == 'p';
}

bool TFTPDownloader::CheckHead() {
    if (TempInfo->Is("Download.HeadSuccess", "Yes")) return true;
    // The head engine's control connection ended without a result and
    // without a refusing reply: nothing more will come.
    Info.AddLog(ltError, "Error", "The FTP server closed the connection before the head was read");
    return false;
}

void TFTPDownloader::PrepareEngine(TGenericDownloaderSocket& base) {
    auto& e = static_cast<TFTPDownloaderSocket&>(base);
    e.DataSocket.reset();
    e.FtpState = fsGreeting;
    e.Reply.Clear();
    e.ListReplied = false;
    e.ListClosed = false;
    e.RangePos = 0;
    e.RangeEnd = -1;
    if (e.IsRange && e.RangeIndex > 0) {
        const TRangeKeys& k = RangeKeys(e.RangeIndex);
        e.RangePos = Info.ReadInteger(k.Position);
        e.RangeEnd =
            Info.ReadString(k.End).empty() || Info.ReadInteger(JobKey::DownloadContentLength) <= 0
                ? -1
                : Info.ReadInteger(k.End);
    }
    // The transfer restarts at the range's position.
    e.BodyOffset = e.RangePos;
}

void TFTPDownloader::EngineWrite(TGenericDownloaderSocket&) {
    // Commands go out as replies arrive.
}

std::string TFTPDownloader::CommandOf(const TFTPDownloaderSocket& e, std::uint8_t state) const {
    const TTempInfo& t = *TempInfo;
    const bool v6 = IsIPv6(e.RemoteAddress());
    switch (state) {
    case fsUser: {
        std::string c = "USER " + t.Get("Authentication.UserID");
        if (t.Is("ProxyEnabled", "Yes")) c += "@" + t.Get("HostName");
        return c;
    }
    case fsPass:
        return "PASS " + t.Get("Authentication.UserPwd");
    case fsQuit:
        return "QUIT";
    case fsRestZero:
        return "REST 0";
    case fsTypeA:
        return "TYPE A";
    case fsListPassive:
    case fsPassive:
        // PASV cannot name an IPv6 address.
        return v6 ? "EPSV" : "PASV";
    case fsList:
        return "LIST " + t.Get("HostFile");
    case fsTypeIRest:
    case fsTypeIHead:
    case fsTypeI:
        return "TYPE I";
    case fsSize:
        return "SIZE " + t.Get("HostFile");
    case fsRest:
        return "REST " + std::to_string(e.RangePos);
    case fsRetr:
        return "RETR " + t.Get("HostFile");
    default:
        return {};
    }
}

void TFTPDownloader::SendCommand(TFTPDownloaderSocket& e, std::uint8_t state) {
    const std::string command = CommandOf(e, state);
    if (!command.empty()) {
        if (LogEnabled())
            WriteLog(e.EngineName + " > " + (state == fsPass ? std::string("PASS ****") : command));
        e.SendText(command + "\r\n");
    }
    e.FtpState = state;
}

void TFTPDownloader::EngineRead(TGenericDownloaderSocket& base) {
    auto& e = static_cast<TFTPDownloaderSocket&>(base);
    const std::string text = e.ReceiveText();
    if (text.empty()) return;
    if (LogEnabled()) WriteLog(e.EngineName + " < " + text);
    const std::vector<std::string> replies = e.Reply.Feed(text);
    if (e.Reply.Overflow()) {
        e.FtpState = fsDone;
        FailAttempt("The FTP server sent a reply line without end");
        return;
    }
    if (replies.empty() && LogEnabled()) WriteLog("Wait next pack for completion...");
    for (const std::string& line : replies) {
        if (e.FtpState == fsDone) break;
        Judge(e, line);
    }
}

void TFTPDownloader::Judge(TFTPDownloaderSocket& e, const std::string& line) {
    const int code = FtpReplyCode(line);
    // A preliminary reply announces the final one.
    if (code < 200) return;
    switch (e.FtpState) {
    case fsGreeting:
        return OnGreeting(e, code, line);
    case fsUser:
        return OnUser(e, code, line);
    case fsPass:
        return OnPass(e, code, line);
    case fsRestZero:
        return OnRestZero(e, code, line);
    case fsTypeA:
        return OnTypeA(e, code, line);
    case fsListPassive:
    case fsPassive:
        return OnPassive(e, code, line);
    case fsList:
        return OnList(e, code, line);
    case fsTypeIRest:
        return OnTypeIRest(e, code, line);
    case fsTypeIHead:
        return OnTypeIHead(e, code, line);
    case fsSize:
        return OnSize(e, code, line);
    case fsTypeI:
        return OnTypeI(e, code, line);
    case fsRest:
        return OnRest(e, code, line);
    case fsRetr:
        return OnRetr(e, code, line);
    default: // QUIT sent, or nothing more to judge
        return;
    }
}

void TFTPDownloader::Refuse(TFTPDownloaderSocket& e, const std::string& line) {
    if (LogEnabled()) WriteLog(e.EngineName + ": refused in state " + std::to_string(e.FtpState));
    e.FtpState = fsDone;
    Info.AddLog(ltServerReply, "", line);
    SetState(psFail);
}

std::uint8_t TFTPDownloader::AfterLogin(const TFTPDownloaderSocket& e) const {
    return e.IsRange ? fsTypeI : fsTypeIRest;
}

void TFTPDownloader::OnGreeting(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 220)
        SendCommand(e, fsUser);
    else
        Refuse(e, line);
}

void TFTPDownloader::OnUser(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 331 || code == 220)
        SendCommand(e, fsPass);
    else if (code == 230)
        SendCommand(e, AfterLogin(e));
    else
        Refuse(e, line);
}

void TFTPDownloader::OnPass(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 230 || code == 202)
        SendCommand(e, AfterLogin(e));
    else
        Refuse(e, line);
}

void TFTPDownloader::OnRestZero(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 350)
        SendCommand(e, fsTypeA);
    else
        Refuse(e, line);
}

void TFTPDownloader::OnTypeA(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 200)
        SendCommand(e, fsListPassive);
    else
        Refuse(e, line);
}

void TFTPDownloader::OnPassive(TFTPDownloaderSocket& e, int code, const std::string& line) {
    const bool v6 = IsIPv6(e.RemoteAddress());
    if ((!v6 && code == 227) || (v6 && code == 229))
        OpenDataConnection(e, line.size() > 4 ? line.substr(4) : std::string(), code);
    else
        Refuse(e, line);
}

void TFTPDownloader::OnList(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code != 226 && code != 250) {
        Refuse(e, line);
        return;
    }
    e.ListReplied = true;
    // The listing may still be on its way on the data connection.
    if (e.ListClosed) ListingDone(e);
}

void TFTPDownloader::ListingDone(TFTPDownloaderSocket& e) {
    if (e.FtpState == fsList) SendCommand(e, fsTypeIHead);
}

void TFTPDownloader::OnTypeIRest(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 200)
        SendCommand(e, fsRestZero);
    else
        Refuse(e, line);
}

void TFTPDownloader::OnTypeIHead(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 200)
        SendCommand(e, fsSize);
    else
        Refuse(e, line);
}

void TFTPDownloader::OnSize(TFTPDownloaderSocket& e, int code, const std::string& line) {
    TTempInfo& t = *TempInfo;
    // Any other answer, or a size we cannot read, leaves the size unknown.
    std::int64_t size = 0;
    if (code == 213 && line.size() > 4)
        size = http::ParseDecimal(line.substr(4, line.find_last_not_of(' ') - 3)).value_or(0);
    t.SetInt("Content-Length", size);
    t.Set("Accept-Ranges", "Yes"); // the REST 0 exchange proved it
    if (t.Get("Last-Modified").empty()) t.Set("Last-Modified", "Unknown");
    t.Set("Download.HeadSuccess", "Yes");
    if (Timer) Timer->FireSoon();
    SendCommand(e, fsQuit);
}

void TFTPDownloader::OnTypeI(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 200)
        SendCommand(e, fsPassive);
    else
        Refuse(e, line);
}

void TFTPDownloader::OnRest(TFTPDownloaderSocket& e, int code, const std::string& line) {
    if (code == 350)
        SendCommand(e, fsRetr);
    else
        Refuse(e, line);
}

void TFTPDownloader::OnRetr(TFTPDownloaderSocket& e, int code, const std::string& line) {
    // A permanent refusal (no such file, no permission) is final for this
    // attempt; a transient one ends with the data connection.
    if (code >= 500 && !RangeFilled(e)) {
        CloseData(e);
        Refuse(e, line);
    }
}

void TFTPDownloader::OpenDataConnection(TFTPDownloaderSocket& e, const std::string& text,
                                        int code) {
    // The data connection goes to the control connection's peer: a reply
    // naming another host would aim our connection anywhere.
    const std::string peer = e.RemoteAddress();
    int port = 0;
    if (code == 229) {
        if (!ParseExtendedPassiveReply(text, port)) {
            Refuse(e, std::to_string(code) + " " + text);
            return;
        }
    } else {
        TPassiveAddress named;
        if (!ParsePassiveReply(text, named)) {
            Refuse(e, std::to_string(code) + " " + text);
            return;
        }
        port = named.Port;
        if (named.Address != peer) {
            Info.AddLog(ltInfo, "Connect",
                        peer + ":" + std::to_string(port) + " (the server named " + named.Address +
                            ")");
            if (LogEnabled()) WriteLog("PASV named " + named.Address + ", connecting to " + peer);
        }
    }
    if (LogEnabled()) WriteLog("TransferPort: " + std::to_string(port));
    e.DataSocket.reset();
    e.DataSocket = std::make_unique<TFTPDataSocket>();
    TFTPDataSocket& d = *e.DataSocket;
    d.ControlEngine = &e;
    d.SetAddress(peer);
    d.SetHost(peer);
    d.SetPort(port);
    auto self = [](platform::ClientSocket& s) -> TFTPDataSocket& {
        return static_cast<TFTPDataSocket&>(s);
    };
    d.OnRead = [this, self](platform::ClientSocket& s) { DataRead(self(s)); };
    d.OnWrite = [this, self](platform::ClientSocket& s) { DataWrite(self(s)); };
    d.OnConnect = [this, self](platform::ClientSocket& s) { DataConnected(self(s)); };
    d.OnDisconnect = [this, self](platform::ClientSocket& s) { DataDisconnected(self(s)); };
    d.OnError = [this, self](platform::ClientSocket& s, platform::SocketErrorEvent, int& c) {
        EngineError(*self(s).ControlEngine, c);
    };
    d.Open();
}

void TFTPDownloader::CloseData(TFTPDownloaderSocket& e) {
    if (e.DataSocket && e.DataSocket->Active()) e.DataSocket->Close();
}

void TFTPDownloader::DataConnected(TFTPDataSocket& d) {
    if (LogEnabled()) WriteLog("TransferSocketConnect");
    d.ControlEngine->LastActivityMs = NowMs();
}

void TFTPDownloader::DataWrite(TFTPDataSocket& d) {
    if (LogEnabled()) WriteLog("TransferSocketWrite");
    TFTPDownloaderSocket& e = *d.ControlEngine;
    if (e.FtpState == fsPassive)
        SendCommand(e, fsRest);
    else if (e.FtpState == fsListPassive)
        SendCommand(e, fsList);
}

void TFTPDownloader::DataRead(TFTPDataSocket& d) {
    TFTPDownloaderSocket& e = *d.ControlEngine;
    e.LastActivityMs = NowMs();
    std::int64_t waiting = d.ReceiveLength();
    if (waiting <= 0) return;
    if (e.FtpState == fsRetr && !RangeFilled(e)) {
        std::int64_t batch = 0;
        while (waiting > 0 && !RangeFilled(e)) {
            std::int64_t n = d.ReceiveBuf(
                buffer_.data(), std::min<std::int64_t>(waiting, std::int64_t(kReadPiece)));
            if (n <= 0) break;
            waiting -= n;
            std::int64_t w = WriteBody(e, buffer_.data(), static_cast<std::size_t>(n));
            if (w < 0) { // the attempt has failed
                e.FtpState = fsDone;
                CloseData(e);
                return;
            }
            batch += w;
        }
        bool done = batch > 0 && RecordReceived(e.RangeIndex, batch);
        if (done || RangeFilled(e)) {
            // Nothing after the range's end is wanted, however much the server sends.
            e.FtpState = fsDone;
            CloseData(e);
        }
        return;
    }
    if (e.FtpState == fsList && d.Listing.find('\n') == std::string::npos) {
        std::string piece = d.ReceiveText();
        d.Listing += piece.substr(0, TFtpReplyParser::kMaxPending -
                                         std::min(d.Listing.size(), TFtpReplyParser::kMaxPending));
        std::size_t nl = d.Listing.find('\n');
        if (nl != std::string::npos) {
            // The first complete line is the file's: later pieces are other lines.
            std::string first = d.Listing.substr(0, nl);
            if (!first.empty() && first.back() == '\r') first.pop_back();
            if (LogEnabled()) WriteLog("Listing: " + first);
            TempInfo->Set("Last-Modified", first);
        }
        return;
    }
    while (waiting > 0) { // nothing to keep; the data must still be read
        std::int64_t n =
            d.ReceiveBuf(buffer_.data(), std::min<std::int64_t>(waiting, std::int64_t(kReadPiece)));
        if (n <= 0) break;
        waiting -= n;
    }
}

void TFTPDownloader::DataDisconnected(TFTPDataSocket& d) {
    if (LogEnabled()) WriteLog("TransferSocketDisconnect");
    TFTPDownloaderSocket& e = *d.ControlEngine;
    if (e.IsRange) {
        if (e.FtpState == fsRetr) e.FtpState = fsDone; // the rest is the server's 226
        EngineDisconnected(e); // clears Busy; the next Step closes the control connection
        return;
    }
    if (e.FtpState == fsList) {
        // A listing without a line end: its whole text is the line.
        if (TempInfo->Get("Last-Modified").empty() && !d.Listing.empty()) {
            std::string first = d.Listing;
            while (!first.empty() && (first.back() == '\r' || first.back() == '\n'))
                first.pop_back();
            TempInfo->Set("Last-Modified", first);
        }
        e.ListClosed = true;
        if (e.ListReplied) ListingDone(e);
    }
}
