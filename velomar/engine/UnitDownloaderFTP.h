#pragma once
// The downloader for "ftp://" jobs: each engine runs one FTP control
// connection as a state machine driven by the server's replies and opens a
// passive data connection for the listing (head engine) or its range.
#include "engine/UnitDownloader.h"
#include "platform/ClientSocket.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The command last sent on a control connection; each reply is judged
// against it. The numbers are stored nowhere but kept for the debug log.
enum TFtpState : std::uint8_t {
    fsGreeting = 0, // connected, waiting for 220
    fsUser = 1,
    fsPass = 2,
    fsQuit = 3,
    fsRestZero = 4, // head: proves restartable transfers
    fsTypeA = 5,
    fsListPassive = 6,
    fsList = 7,
    fsTypeIRest = 8, // head: binary first, since some servers refuse REST in ASCII mode
    fsTypeIHead = 9,
    fsSize = 10,
    fsTypeI = 11,
    fsPassive = 12,
    fsRest = 13,
    fsRetr = 14,
    fsDone = 15 // nothing more is sent or judged
};

// Splits the control connection's text into replies. Only the last line of a
// reply counts ("ddd text"); the lines of a multi-line reply ("ddd-" up to
// "ddd ") and an incomplete last line are kept until the rest arrives, so a
// reply cut anywhere between reads is judged once.
class TFtpReplyParser {
public:
    // Longest incomplete text kept; a server sending more without a line end
    // is broken.
    static constexpr std::size_t kMaxPending = 64 * 1024;

    // The final lines of the replies completed by `data`, in order.
    std::vector<std::string> Feed(std::string_view data);
    void Clear();
    bool Overflow() const { return overflow_; }
    // Text kept from earlier reads because its line was not complete.
    const std::string& PendingReply() const { return pending_; }

private:
    std::string pending_;
    std::string multiCode_; // code of the multi-line reply being read
    bool overflow_ = false;
};

// "ddd" of a reply line, or -1 when the line does not start with three digits.
int FtpReplyCode(std::string_view line);

// Host numbers and port of a 227 reply text ("... (h1,h2,h3,h4,p1,p2)").
struct TPassiveAddress {
    std::string Address; // dotted, as named by the server
    int Port = 0;
};
bool ParsePassiveReply(std::string_view text, TPassiveAddress& out);
// Port of a 229 reply text ("... (|||port|)").
bool ParseExtendedPassiveReply(std::string_view text, int& port);

// Percent escapes decoded; an escape of a control byte stays as written, so
// a decoded name can never end a command line early.
std::string FtpDecode(std::string_view text);

class TFTPDownloaderSocket;

class TFTPDataSocket : public platform::ClientSocket {
public:
    TFTPDownloaderSocket* ControlEngine = nullptr; // not owned
    std::string Listing;                           // listing text received so far
};

class TFTPDownloaderSocket : public TGenericDownloaderSocket {
public:
    explicit TFTPDownloaderSocket(bool isRange);
    ~TFTPDownloaderSocket() override;

    std::uint8_t FtpState = fsGreeting;
    std::unique_ptr<TFTPDataSocket> DataSocket;
    TFtpReplyParser Reply;
    // The listing: 226 arrived / its data connection ended.
    bool ListReplied = false;
    bool ListClosed = false;
};

class TFTPDownloader : public TDownloader {
public:
    // Piece size of data reads and file writes.
    static constexpr std::size_t kReadPiece = 64 * 1024;

    TFTPDownloader(TDownloadInfo& job, TFinishEvent onFinish);
    ~TFTPDownloader() override;

    void ParseURL() override;
    bool CheckHead() override;
    void PrepareEngine(TGenericDownloaderSocket& engine) override;
    void EngineRead(TGenericDownloaderSocket& engine) override;
    void EngineWrite(TGenericDownloaderSocket& engine) override;
    bool SpeaksProtocol(const std::string& protocol) const override;

    void SendCommand(TFTPDownloaderSocket& engine, std::uint8_t state);
    // The command text of a state ("" for states that send none).
    std::string CommandOf(const TFTPDownloaderSocket& engine, std::uint8_t state) const;
    void OpenDataConnection(TFTPDownloaderSocket& engine, const std::string& text, int code);

    void DataRead(TFTPDataSocket& data);
    void DataWrite(TFTPDataSocket& data);
    void DataConnected(TFTPDataSocket& data);
    void DataDisconnected(TFTPDataSocket& data);

private:
    // One reply line judged against the engine's state.
    void Judge(TFTPDownloaderSocket& engine, const std::string& line);
    void Refuse(TFTPDownloaderSocket& engine, const std::string& line);
    // After the login: the head engine proves REST, a range engine goes binary.
    std::uint8_t AfterLogin(const TFTPDownloaderSocket& engine) const;
    void CloseData(TFTPDownloaderSocket& engine);
    void ListingDone(TFTPDownloaderSocket& engine);

    void OnGreeting(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnUser(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnPass(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnRestZero(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnTypeA(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnPassive(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnList(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnTypeIRest(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnTypeIHead(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnSize(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnTypeI(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnRest(TFTPDownloaderSocket& e, int code, const std::string& line);
    void OnRetr(TFTPDownloaderSocket& e, int code, const std::string& line);

    std::string buffer_; // reusable read buffer shared by the data connections
};
