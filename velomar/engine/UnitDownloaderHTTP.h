#pragma once
// The downloader for "http://" jobs and its HTTP/1.0 engine: HEAD on the head
// engine, ranged GETs on the range engines, Basic authentication and the
// check of a finished page for a link to the real file.
#include "engine/UnitDownloader.h"
#include "engine/UnitHTTPText.h"

#include <string>

// Where an engine's exchange stands; each phase has its reader.
enum THTTPPhase : std::uint8_t {
    hpRequest, // prepared, the request not yet sent
    hpHeader,  // sent; collecting the header
    hpBody,    // a range engine writing its body
    hpDiscard  // nothing more to use from this connection
};

class THTTPDownloaderSocket : public TGenericDownloaderSocket {
public:
    explicit THTTPDownloaderSocket(bool isRange);

    std::string Request;    // rebuilt by PrepareEngine
    std::string HeaderText; // status line and header lines
    std::string Received;   // bytes not yet consumed (the header while it is incomplete)
    bool HeaderDone = false;
    bool RangeSent = false; // the request carried a Range header
    THTTPPhase Phase = hpRequest;
    // Framing of the answer's body: chunked, or a count of bytes still to
    // come (-1: until the connection closes).
    bool Chunked = false;
    http::TChunkedDecoder Decoder;
    std::int64_t BodyLeft = -1;
    std::int64_t BodyBytes = 0; // body bytes of the answer read so far
    // The answer holds the whole file from its first byte.
    bool WholeFile = false;
};

class THTTPDownloader : public TDownloader {
public:
    // Largest header we wait for before giving up on a server.
    static constexpr std::size_t kMaxHeader = 64 * 1024;
    // Piece size of socket reads and file writes.
    static constexpr std::size_t kReadPiece = 64 * 1024;

    THTTPDownloader(TDownloadInfo& job, TFinishEvent onFinish);

    void ParseURL() override;
    bool CheckHead() override;
    bool AcceptDownload() override;
    void PrepareEngine(TGenericDownloaderSocket& engine) override;
    void EngineRead(TGenericDownloaderSocket& engine) override;
    void EngineWrite(TGenericDownloaderSocket& engine) override;
    bool SpeaksProtocol(const std::string& protocol) const override;
    // https straight to the server; through a proxy the request names the
    // address and the proxy connection stays plain.
    bool UsesTls() const override;

    // The address is https.
    bool Secure() const;
    // "443" for https, "80" for http.
    std::string DefaultPort() const;

    void ProcessHeader();
    // The head phase asks with GET (the head answer being the header of a
    // GET for the whole file) instead of HEAD: after a server refused HEAD
    // or answered it otherwise than GET.
    bool HeadByGet = false;
    bool AskCredentials();
    std::string FindNewLink();

private:
    // Checks the status of a range answer; false when its body must not be
    // written (the attempt has then been failed or restarted).
    bool AcceptRangeAnswer(THTTPDownloaderSocket& engine);
    // A 503 or 429 with Retry-After sets the least wait before the next retry.
    void NoteRetryAfter(const http::THeaderFields& h);
    // Sets the engine's body framing from its header; false (with a log
    // entry) when the body cannot be read as the file's bytes.
    bool FrameBody(THTTPDownloaderSocket& engine, const http::THeaderFields& h);
    // The answer's Last-Modified or ETag differ from the stored ones.
    bool ChangedSince(const http::THeaderFields& h);
    // Ends the attempt and starts a new one, asking the head with GET when
    // `byGet`; fails the attempt once this has happened too often.
    void Restart(const std::string& why, bool byGet);
    // The body is complete as its framing says; checks what it proved.
    void BodyEnded(THTTPDownloaderSocket& engine);
    void ReadHeader(THTTPDownloaderSocket& engine, std::int64_t waiting);
    void Discard(THTTPDownloaderSocket& engine, std::int64_t waiting);
    // Reads up to `waiting` bytes into the range; `batch` bytes were already
    // written in this event. One RecordReceived accounts the whole event.
    // `first` holds body bytes that came with the header.
    void ReadBody(THTTPDownloaderSocket& engine, std::int64_t waiting, std::int64_t batch,
                  std::string_view first = {});

    std::string buffer_;  // reusable read buffer shared by the engines
    std::string decoded_; // chunked data of one read
    int restarts_ = 0;    // attempts restarted because an answer contradicted the head
    int newLinks_ = 0;    // finished pages replaced by a link they hold
};
