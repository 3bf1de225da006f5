/*
 * Runs a scripted FTP server inside the test process. The constructor binds a loopback listener
 * and starts AcceptLoop on its own thread, and that loop hands each control connection to a Serve
 * thread. Serve copies the current FtpScript once, then reads command lines and answers them; each
 * PASV or EPSV opens a fresh passive listener that the next LIST or RETR accepts once. Commands
 * and descriptors are kept under mutex_ and the counters are atomics. Every wait checks stopping_,
 * so the destructor can shut sockets down and join every thread.
 */
#include "platform/testing/FtpFaultServer.h"

#include "platform/testing/FaultServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::testing {

namespace {

// Loops until all n bytes are out, because send may write fewer. MSG_NOSIGNAL turns a write to a
// closed peer into an error instead of SIGPIPE, so a client that hangs up only makes this return
// false.
bool SendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Binds port 0 so the kernel picks a free port, then reads that port back into `port` with
// getsockname. Returns the listener, or -1 with nothing left open. Used for the control listener
// and for every passive listener.
int ListenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 4) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Whether the peer of an accepted connection is a socket of this process:
// its local port is found in the kernel's table with an inode among our
// descriptors.
bool PeerInThisProcess(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) < 0) return false;
    const unsigned port = ntohs(peer.sin_port);
    std::set<std::string> inodes;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line); // titles
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
        if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >>
              inode))
            continue;
        // The local column holds address:port in hex, so a field ending in ":C350" matches peer
        // port 50000. Each match is stored in the "socket:[inode]" form that readlink gives for a
        // socket descriptor.
        const std::size_t colon = local.find(':');
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            inodes.insert("socket:[" + inode + "]");
    }
    DIR* d = opendir("/proc/self/fd");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        char target[256];
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (inodes.count(target)) found = true;
    }
    closedir(d);
    return found;
}

} // namespace

FtpFaultServer::FtpFaultServer(FtpScript script) : script_(std::move(script)) {
    listenFd_ = ListenLoopback(port_);
    if (listenFd_ < 0) throw std::runtime_error("FtpFaultServer: cannot listen");
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FtpFaultServer::~FtpFaultServer() {
    // Setting this first makes Pause, acceptData and the serve loops give up. The shutdown then
    // makes the blocked accept4 fail, so AcceptLoop returns.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    // Connections are shut down under the lock so that blocked recv calls return. The threads are
    // joined outside the lock, because each Serve takes mutex_ on its way out and would wait
    // forever.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
}

std::string FtpFaultServer::Url(const std::string& path, const std::string& credentials) const {
    return "ftp://" + credentials + "127.0.0.1:" + std::to_string(port_) + path;
}

void FtpFaultServer::SetScript(FtpScript script) {
    // Only connections accepted afterwards see the new script.
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

std::vector<std::string> FtpFaultServer::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void FtpFaultServer::AcceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Interrupted or aborted accepts are retried. Any other error, such as the one after
            // the destructor's shutdown, ends the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // shut down
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the lock, so a connection that arrives during shutdown is closed rather
        // than given a worker.
        if (stopping_) {
            ::close(fd);
            return;
        }
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool FtpFaultServer::Pause(int ms) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in steps of at most 10 ms so a stop is noticed quickly. Returns false while stopping,
    // and callers treat that as a failed write.
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    return !stopping_;
}

bool FtpFaultServer::Reply(int fd, const std::string& text, const FtpScript& s) {
    if (s.replyWrites == "bytes") {
        for (char c : text) {
            if (!SendAll(fd, &c, 1) || !Pause(1)) return false;
        }
        return true;
    }
    if (s.replyWrites == "split" && text.size() > 1) {
        // Example: "220 ready\r\n" has 11 bytes, so it goes as 5 bytes, a 30 ms pause, then 6
        // bytes. A one-byte text goes whole.
        const std::size_t half = text.size() / 2;
        return SendAll(fd, text.data(), half) && Pause(30) &&
               SendAll(fd, text.data() + half, text.size() - half);
    }
    return SendAll(fd, text.data(), text.size());
}

void FtpFaultServer::Serve(int fd) {
    ++connections_;
    if (PeerInThisProcess(fd)) ++ownConnections_;
    // Copied once under the lock, so a SetScript call made during this connection does not change
    // it.
    FtpScript s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = script_;
    }
    // Lines sent through here get CR LF appended. The greeting goes to Reply directly, so its text
    // must carry its own line ends.
    auto reply = [&](const std::string& line) { return Reply(fd, line + "\r\n", s); };
    int pasvFd = -1;
    // Offset from the last REST. The next RETR uses it, then it is reset to 0.
    std::int64_t restAt = 0;
    std::string user;
    bool ok = Reply(fd, s.greeting, s) && !s.closeAfterGreeting;

    // Waits for the client's data connection on the passive listener.
    auto acceptData = [&]() -> int {
        if (pasvFd < 0) return -1;
        pollfd p{pasvFd, POLLIN, 0};
        // Waits about 10 s at most (1000 polls of 10 ms). The listener is closed after this single
        // attempt, so each PASV or EPSV serves one transfer.
        for (int i = 0; i < 1000 && !stopping_; ++i)
            if (::poll(&p, 1, 10) > 0) break;
        int d = (p.revents & POLLIN) ? ::accept4(pasvFd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(pasvFd);
        pasvFd = -1;
        if (d >= 0) ++dataConnections_;
        return d;
    };

    std::string in;
    while (ok && !stopping_) {
        // Commands end at LF, and a trailing CR is stripped below, so lines ending in CR LF or in
        // bare LF both work. Bytes are read until a full line is buffered; a closed or failed read
        // ends the session.
        std::size_t nl = in.find('\n');
        if (nl == std::string::npos) {
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        std::string line = in.substr(0, nl);
        in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(line);
        }
        const std::string verb = line.substr(0, line.find(' '));
        const std::string arg =
            line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        if (verb == "USER") {
            user = arg;
            // With an empty script user, any name is accepted. PASS checks the name remembered
            // from the last USER together with the password.
            ok = reply(s.user.empty() || arg == s.user ? "331 Password required"
                                                       : "530 No such user");
        } else if (verb == "PASS") {
            ok = reply(s.user.empty() || (user == s.user && arg == s.password)
                           ? "230 Logged in"
                           : "530 Login incorrect.");
        } else if (verb == "TYPE") {
            ok = reply("200 Type set");
        } else if (verb == "REST") {
            if (s.refuseRest) {
                ok = reply("502 REST not implemented");
            } else {
                restAt = std::stoll(arg.empty() ? "0" : arg);
                ok = reply("350 Restarting at " + std::to_string(restAt));
            }
        } else if (verb == "CWD" || verb == "MDTM" || verb == "PWD") {
            // What a proxy asks on its way to the file.
            ok = reply(verb == "CWD"   ? "250 OK"
                       : verb == "PWD" ? "257 \"/\""
                                       : "213 20200101000000");
        } else if (verb == "EPSV" && arg == "ALL") {
            // This test must come before the general PASV/EPSV branch, which would otherwise open
            // a listener for "EPSV ALL".
            ok = reply("200 EPSV ALL ok");
        } else if (verb == "PASV" || verb == "EPSV") {
            if (pasvFd >= 0) ::close(pasvFd);
            int port = 0;
            pasvFd = ListenLoopback(port);
            // The 227 form sends the port as two bytes, so port 50000 appears as 195,80 (195*256 +
            // 80). pasvHost is sent as it stands.
            if (verb == "EPSV")
                ok = reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
            else if (s.pasvWithoutParentheses)
                ok = reply("227 Entering Passive Mode " + s.pasvHost + "," +
                           std::to_string(port / 256) + "," + std::to_string(port % 256));
            else
                ok = reply("227 Entering Passive Mode (" + s.pasvHost + "," +
                           std::to_string(port / 256) + "," + std::to_string(port % 256) + ").");
        } else if (verb == "SIZE") {
            ok = reply(s.sizeReply.empty() ? "213 " + std::to_string(s.size) : s.sizeReply);
        } else if (verb == "LIST") {
            int d = acceptData();
            if (d < 0) {
                ok = reply("425 No data connection");
                continue;
            }
            std::string text = s.listing.empty()
                                   ? "-rw-r--r--   1 ftp ftp " + std::to_string(s.size) +
                                         " Jan 01  2020 " + arg + "\r\n"
                                   : s.listing;
            // The listing goes through Reply, so replyWrites also decides how it is written on the
            // data connection.
            ok = reply("150 Here comes the listing") && Reply(d, text, s);
            ::close(d);
            ok = ok && reply("226 Directory send OK");
        } else if (verb == "RETR") {
            int d = acceptData();
            if (d < 0) {
                ok = reply("425 No data connection");
                continue;
            }
            ok = reply("150 Opening BINARY mode data connection");
            bool complete = true;
            // Sends nothing until poll reports the client writing, hanging up, or the server
            // stopping. This case always ends with 426.
            if (s.dataStall) {
                pollfd p{d, POLLIN, 0};
                while (!stopping_ && ::poll(&p, 1, 10) == 0) {
                }
                complete = false;
            } else {
                std::int64_t sent = 0;
                // Sends PatternBytes from restAt up to size, at most chunk bytes per write.
                // Example: after REST 40000 with size 100000, one 60000-byte piece is sent.
                for (std::int64_t off = restAt; off < s.size && ok;) {
                    std::int64_t n = std::min(s.chunk, s.size - off);
                    // `sent` counts bytes on this connection, not file offsets. With
                    // dataCloseAfter 1000, the first write is 1000 bytes, the next n is 0, and the
                    // reply is 426.
                    if (s.dataCloseAfter >= 0) n = std::min(n, s.dataCloseAfter - sent);
                    if (n <= 0) {
                        complete = false;
                        break;
                    }
                    const std::string piece = PatternBytes(off, n);
                    if (!SendAll(d, piece.data(), piece.size())) {
                        complete = false; // the client closed it
                        break;
                    }
                    off += n;
                    sent += n;
                    if (s.delayMs > 0 && !Pause(s.delayMs)) break;
                }
            }
            ::close(d);
            // The restart offset applies to one RETR only.
            restAt = 0;
            ok = ok && reply(complete ? "226 Transfer complete" : "426 Transfer aborted");
        } else if (verb == "QUIT") {
            reply("221 Goodbye");
            break;
        } else {
            ok = reply("502 Command not implemented");
        }
    }
    if (pasvFd >= 0) ::close(pasvFd);
    ::shutdown(fd, SHUT_RDWR);
    // The slot is set to -1 before close, under the lock, so the destructor never shuts down this
    // descriptor number after it has been reused.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& f : openFds_)
        if (f == fd) f = -1;
    ::close(fd);
}

} // namespace platform::testing
