/*
 * A scriptable HTTP server on loopback for tests. The constructor binds a port chosen by the
 * kernel and starts an accept thread, and each accepted socket gets a worker running Serve. Serve
 * reads one request head, records it, looks up the FaultRoute for the target (exact first, then
 * without the query) and writes a response shaped by that route: silence, raw bytes, other
 * statuses, Basic auth, ranges, chunking, delays, an early close or a reset. mutex_ guards the
 * routes, the requests, the GET counts, the open sockets and the workers. stopping_ ends workers
 * and pauses. RawExchange sends a request byte for byte and collects the reply.
 */
#include "platform/testing/FaultServer.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::testing {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative char values.
std::string Lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Swaps the case of each letter, so "Content-Length" becomes "cONTENT-lENGTH"; used for
// oddCaseHeaders.
std::string Inverted(std::string s) {
    for (auto& c : s) {
        auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    return s;
}

// Codes not listed get the phrase "Status".
const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Requested Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE. Returns false on error or a zero-byte send.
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

// "bytes=a-b" or "bytes=a-"; false when absent or not of that form.
bool ParseRange(const std::string& v, std::int64_t& first, std::int64_t& last) {
    const std::string p = "bytes=";
    if (v.compare(0, p.size(), p) != 0) return false;
    auto dash = v.find('-', p.size());
    if (dash == std::string::npos || dash == p.size()) return false;
    try {
        first = std::stoll(v.substr(p.size(), dash - p.size()));
        last = dash + 1 < v.size() ? std::stoll(v.substr(dash + 1)) : -1;
    } catch (...) {
        return false;
    }
    return first >= 0;
}

} // namespace

// The byte depends only on its offset, so any range of a generated body can be rebuilt alone, and
// a client's resumed download can be compared with PatternBytes over the same offsets.
char PatternByte(std::int64_t offset) {
    auto x = static_cast<std::uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
    return static_cast<char>((x >> 56) ^ (x >> 29));
}

std::string PatternBytes(std::int64_t offset, std::int64_t count) {
    // A negative count gives an empty string.
    std::string s(static_cast<std::size_t>(count < 0 ? 0 : count), '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = PatternByte(offset + std::int64_t(i));
    return s;
}

// Skips the request line and compares each header line's name without regard to case; the first
// match wins and leading spaces are dropped. For example, "range:  bytes=0-" gives "bytes=0-". The
// last line has no CRLF after it, so `end` becomes npos and ends the loop.
std::string ReceivedRequest::Header(const std::string& name) const {
    const std::string want = Lower(name) + ":";
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        pos += 2;
        auto end = head.find("\r\n", pos);
        std::string line =
            head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (Lower(line.substr(0, want.size())) == want) {
            auto v = line.substr(want.size());
            auto b = v.find_first_not_of(' ');
            return b == std::string::npos ? std::string() : v.substr(b);
        }
        pos = end;
    }
    return {};
}

// The port in both address structs is zero, so the kernel picks one, and getsockname writes it
// back into the same struct. Throws if the socket cannot be created, bound or listened on.
FaultServer::FaultServer(bool ipv6) : ipv6_(ipv6) {
    listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("FaultServer: socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    sockaddr* addr = ipv6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a);
    socklen_t len = ipv6 ? sizeof a6 : sizeof a;
    if (::bind(listenFd_, addr, len) < 0 || ::listen(listenFd_, 64) < 0 ||
        getsockname(listenFd_, addr, &len) < 0) {
        ::close(listenFd_);
        throw std::runtime_error("FaultServer: cannot listen");
    }
    port_ = ntohs(ipv6 ? a6.sin6_port : a.sin_port);
    // Starts only after port_ is set, because workers build URLs from it.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// stopping_ is set first, so AcceptLoop closes any socket it still gets. Shutting down the
// listening socket makes the blocked accept4 fail and the loop return. Then every open client
// socket is shut down so blocked workers see an end of file.
FaultServer::~FaultServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
        // Workers are joined outside the lock because each worker's finish takes mutex_.
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
}

std::string FaultServer::Url(const std::string& path) const {
    return (ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void FaultServer::Route(const std::string& path, FaultRoute route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(route);
}

// Each path answers 302 with the other's absolute URL, so a client that follows redirects goes
// round forever.
void FaultServer::RedirectLoop(const std::string& a, const std::string& b) {
    FaultRoute ra;
    ra.status = 302;
    ra.location = Url(b);
    FaultRoute rb;
    rb.status = 302;
    rb.location = Url(a);
    Route(a, ra);
    Route(b, rb);
}

std::vector<ReceivedRequest> FaultServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// "/f?x=1" counts for path "/f" as well as for "/f?x=1".
std::vector<ReceivedRequest> FaultServer::RequestsFor(const std::string& path) const {
    std::vector<ReceivedRequest> out;
    for (auto& r : Requests())
        if (r.target == path || r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
}

// The check of stopping_ and the push are under the same lock, so no worker is added after the
// destructor has taken workers_.
void FaultServer::AcceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // shut down
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

// Sleeps in steps of at most 10 ms so a stop is noticed quickly; returns false when the server is
// stopping.
bool FaultServer::Pause(int ms) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    return !stopping_;
}

void FaultServer::Serve(int fd) {
    // A reset sets a zero linger so close sends RST instead of FIN; otherwise only the write side
    // is shut. The socket leaves openFds_ under the lock before close, so the destructor never
    // shuts down a reused descriptor number.
    auto finish = [&](bool reset) {
        if (reset) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
            ::shutdown(fd, SHUT_WR);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(openFds_, fd);
        ::close(fd);
    };

    // The request head.
    std::string in;
    std::size_t end = std::string::npos;
    // Reads until the blank line, up to 64 KiB, polling every 50 ms so stopping_ is checked. If
    // the head is incomplete or the peer closes, the socket is closed with no reply and nothing is
    // recorded.
    while (!stopping_ && (end = in.find("\r\n\r\n")) == std::string::npos && in.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos) return finish(false);

    ReceivedRequest req;
    req.head = in.substr(0, end);
    req.requestLine = req.head.substr(0, req.head.find("\r\n"));
    // For "GET /a?b HTTP/1.1", sp1 follows the method and sp2 precedes the version, giving the
    // target "/a?b". A line with a single space leaves the target empty.
    auto sp1 = req.requestLine.find(' ');
    auto sp2 = req.requestLine.rfind(' ');
    req.method = req.requestLine.substr(0, sp1);
    if (sp1 != std::string::npos && sp2 > sp1)
        req.target = req.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);

    FaultRoute route;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req);
        auto it = routes_.find(req.target);
        if (it == routes_.end()) it = routes_.find(req.target.substr(0, req.target.find('?')));
        if (it != routes_.end()) {
            route = it->second;
            found = true;
            // Only GETs advance the count kept under the matched route's key; other methods just
            // read it. With switchAfter 2, the first two GETs get the route and the third gets
            // *after. A HEAD after two GETs reads 2 and still gets the route.
            int gets = req.method == "GET" ? ++gets_[it->first] : gets_[it->first];
            if (route.after && route.switchAfter >= 0 && gets > route.switchAfter)
                route = *route.after;
        }
    }
    // An unknown path gets a 404 with a fixed body and no Accept-Ranges.
    if (!found) {
        route = FaultRoute{};
        route.status = 404;
        route.body = "<html>Not Found</html>";
        route.acceptRanges = false;
    }

    // Reads and drops input until the client closes or the server stops.
    if (route.silent) {
        // Says nothing until the client gives up or the server stops.
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char c;
                if (::recv(fd, &c, 1, 0) <= 0) break;
            }
        }
        return finish(false);
    }

    // The route's bytes are the whole reply, with no status line or headers added.
    if (route.rawOnly) {
        SendAll(fd, route.raw.data(), route.raw.size());
        return finish(false);
    }

    int status = route.status;
    // headStatus applies to HEAD only and getLocation to GET only, so HEAD and GET on the same
    // route can disagree.
    if (req.method == "HEAD" && route.headStatus) status = route.headStatus;
    if (req.method == "GET" && !route.getLocation.empty()) {
        status = 302;
        route.location = route.getLocation;
    }
    bool authorised = true;
    // Only the exact header "Basic " plus base64 of user:password passes; anything else gets a 401
    // with a challenge, whatever the route's status.
    if (!route.realm.empty()) {
        QByteArray cred = QByteArray::fromStdString(route.user + ":" + route.password).toBase64();
        authorised = req.Header("Authorization") == "Basic " + cred.toStdString();
    }

    std::int64_t size = route.Size();
    std::int64_t first = 0, last = size - 1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string fixedBody;
    bool patternBody = false;
    if (!authorised) {
        status = 401;
        headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + route.realm + "\"");
        fixedBody = "<html>Unauthorized</html>";
    } else if (status / 100 != 2) {
        fixedBody =
            route.body.empty() ? std::string("<html>") + Reason(status) + "</html>" : route.body;
    } else {
        std::int64_t f = 0, l = -1;
        // A range of another version of the file is not served: the whole
        // file is.
        const std::string ifRange = req.Header("If-Range");
        // A validator that matches neither the ETag nor Last-Modified means the whole file is sent
        // with the route's status. ignoreIfRange serves the range anyway.
        const bool sameFile = ifRange.empty() || route.ignoreIfRange || ifRange == route.etag ||
                              ifRange == route.lastModified;
        if (route.honourRanges && sameFile && ParseRange(req.Header("Range"), f, l)) {
            if (f >= size) {
                status = 416;
                headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                first = 0;
                last = -1;
            } else {
                status = 206;
                first = route.partialWithoutRange ? 0 : f;
                last = (l < 0 || l >= size || route.partialWithoutRange) ? size - 1 : l;
                if (!route.partialWithoutRange)
                    headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                              std::to_string(last) + "/" +
                                                              std::to_string(size));
            }
        }
        // An empty route.body means the body is generated by PatternBytes at absolute offsets.
        patternBody = route.body.empty();
    }
    // For 2xx or generated bodies the length is the size of the range; otherwise it is the size of
    // the fixed body.
    std::int64_t length =
        patternBody || status / 100 == 2 ? last - first + 1 : std::int64_t(fixedBody.size());
    if (status / 100 == 2 && !patternBody) fixedBody = route.body.substr(first, length);
    // The first that applies wins: chunked (2xx only), then headLength for HEAD, then the
    // contentLength flag. If none applies no length is sent, and under HTTP/1.0 the body ends when
    // the connection closes.
    if (route.chunked && status / 100 == 2) {
        headers.emplace_back("Transfer-Encoding", "chunked");
    } else if (req.method == "HEAD" && route.headLength >= 0) {
        headers.emplace_back("Content-Length", std::to_string(route.headLength));
    } else if (route.contentLength) {
        headers.emplace_back("Content-Length", std::to_string(length));
    }
    if (!route.etag.empty()) headers.emplace_back("ETag", route.etag);
    if (route.acceptRanges) headers.emplace_back("Accept-Ranges", "bytes");
    if (!route.lastModified.empty()) headers.emplace_back("Last-Modified", route.lastModified);
    if (!route.location.empty()) headers.emplace_back("Location", route.location);
    headers.emplace_back("Content-Type", "application/octet-stream");
    // The route's own headers come last, so they can duplicate headers already set.
    for (auto& h : route.headers)
        headers.push_back(h);

    const std::string eol = route.bareLF ? "\n" : "\r\n";
    // An optional interim "100 Continue" comes first. The final status line is always HTTP/1.0.
    // rawHeaders goes in as given before the blank line, so it must carry its own line ends.
    std::string head = route.interim ? "HTTP/1.1 100 Continue" + eol + eol : std::string();
    head += "HTTP/1.0 " + std::to_string(status) + " " + Reason(status) + eol;
    for (auto& [name, value] : headers)
        head += (route.oddCaseHeaders ? Inverted(name) : name) + ": " + value + eol;
    head += route.rawHeaders;
    head += eol;
    if (!SendAll(fd, head.data(), head.size())) return finish(false);
    if (req.method == "HEAD") return finish(false);

    std::int64_t sent = 0;
    // Pieces are 64 KiB unless the route sets a size. closeAfter and resetAfter count body bytes,
    // not chunk framing. For example, a length of 1000 with closeAfter 300 sends 300 bytes, after
    // which n becomes 0 and the connection closes normally.
    const std::int64_t chunk = route.chunk > 0 ? route.chunk : 64 * 1024;
    while (sent < length && !stopping_) {
        std::int64_t n = std::min(chunk, length - sent);
        if (route.closeAfter >= 0) n = std::min(n, route.closeAfter - sent);
        if (route.resetAfter >= 0) n = std::min(n, route.resetAfter - sent);
        if (n <= 0) break;
        std::string piece = patternBody ? PatternBytes(first + sent, n)
                                        : fixedBody.substr(static_cast<std::size_t>(sent), n);
        if (route.chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
            piece = size + piece + "\r\n";
            // The closing zero chunk goes only with a piece that completes the body, so a body cut
            // short ends without it.
            if (sent + n >= length) piece += "0\r\n\r\n";
        }
        if (!SendAll(fd, piece.data(), piece.size())) return finish(false);
        sent += n;
        // The delay falls between pieces, not after the last one; a stop during the pause ends the
        // body.
        if (route.delayMs > 0 && sent < length && !Pause(route.delayMs)) break;
    }
    // An empty chunked body still needs its terminating zero chunk.
    if (route.chunked && length == 0 && req.method != "HEAD") SendAll(fd, "0\r\n\r\n", 5);
    // Resets only once resetAfter body bytes have been sent. The 20 ms pause lets them reach the
    // client before the RST, which could make them be dropped.
    if (route.resetAfter >= 0 && sent >= route.resetAfter) {
        // Let the bytes reach the client before the reset overtakes them.
        Pause(20);
        return finish(true);
    }
    finish(false);
}

// IPv4 loopback only. Returns everything received until the peer closes or the timeout passes, and
// an empty string if the connection or the send fails.
std::string RawExchange(int port, const std::string& request, int timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        SendAll(fd, request.data(), request.size())) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The deadline bounds the total wait even when the server never answers.
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

} // namespace platform::testing
