#pragma once
// Our own FTP server (passive mode only) for the faults that real servers
// will not produce. It listens on 127.0.0.1 (a free port) and runs on threads
// of its own (one accepting, one per control connection), so a test may run
// its event loop as it likes while the server answers. It serves one file of
// generated content (PatternBytes) under any path; every command received is
// recorded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

struct FtpScript {
    std::int64_t size = 100000;             // bytes of the file (PatternBytes(0, size))
    std::string greeting = "220 ready\r\n"; // sent as it stands (may be several lines)
    bool closeAfterGreeting = false;
    // Credentials the server accepts; empty user: any login.
    std::string user, password;
    std::string listing;     // the listing text; empty: one line naming the file and its size
    std::string sizeReply;   // the answer to SIZE; empty: "213 <size>"
    bool refuseRest = false; // REST answers "502 REST not implemented"
    // Reply writing: "whole", "split" (two writes), "bytes" (one write per byte).
    std::string replyWrites = "whole";
    std::string pasvHost = "127,0,0,1"; // the address named in the 227 reply
    bool pasvWithoutParentheses = false;
    std::int64_t dataCloseAfter = -1; // the data connection closes after this many bytes
    bool dataStall = false;           // the data connection sends nothing and stays open
    std::int64_t chunk = 64 * 1024;   // bytes per data write
    int delayMs = 0;                  // pause between data writes
};

class FtpFaultServer {
public:
    explicit FtpFaultServer(FtpScript script = {});
    ~FtpFaultServer();
    FtpFaultServer(const FtpFaultServer&) = delete;
    FtpFaultServer& operator=(const FtpFaultServer&) = delete;

    int Port() const { return port_; }
    // "ftp://" + credentials + "127.0.0.1:<port>" + path
    std::string Url(const std::string& path, const std::string& credentials = "") const;
    void SetScript(FtpScript script);

    // Every command line received, in arrival order, without its CR LF.
    std::vector<std::string> Commands() const;
    int Connections() const { return connections_; }
    // Control connections whose client is a socket of this (the test's) process.
    int OwnConnections() const { return ownConnections_; }
    // Data connections accepted.
    int DataConnections() const { return dataConnections_; }

private:
    void AcceptLoop();
    void Serve(int fd);
    bool Reply(int fd, const std::string& text, const FtpScript& s);
    bool Pause(int ms) const;

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> ownConnections_{0};
    std::atomic<int> dataConnections_{0};
    mutable std::mutex mutex_;
    FtpScript script_;
    std::vector<std::string> commands_;
    std::vector<int> openFds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace platform::testing
