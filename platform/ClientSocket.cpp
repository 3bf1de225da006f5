/*
 * Implements a non-blocking TCP client, optionally wrapped in TLS, driven by the Qt event loop; it
 * reports to the owner through OnConnect, OnRead, OnWrite, OnDisconnect and OnError with
 * Winsock-style codes. Open resolves a host name unless it is numeric, and StartConnect starts a
 * connect whose completion arrives as writability in OnWritable. OnWritable then arms reading and
 * either starts the TLS handshake or calls ConnectionUp. OnReadable calls OnRead at most once
 * until the owner reads again (consumedSinceEvent_). Queued work captures generation_, which Open,
 * Close and EndByPeer bump, so work left from an earlier connection is dropped; alive_ lets code
 * running after a callback notice that the socket was deleted inside it.
 */
#include "platform/ClientSocket.h"

#include "platform/TlsSession.h"
#include "platform/WinsockErrors.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// One recv takes this much at most; the callers read it in small pieces.
constexpr std::size_t kChunk = 256 * 1024;

// A function-local static, created on first use and shared by every socket. When it is empty,
// RaiseError falls back to qWarning.
ClientSocket::UnhandledErrorReporter& Reporter() {
    static ClientSocket::UnhandledErrorReporter reporter;
    return reporter;
}

using Clock = std::chrono::steady_clock;

} // namespace

struct ClientSocket::Impl {
    QObject context; // receiver of queued calls and lookups; dropping it drops them
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    // Single-shot: on timeout it is re-armed for whatever part of the idle limit is still left.
    QTimer idleTimer;
    // Set by TouchActivity when the TCP connect completes, the connection comes up, or a recv
    // returns bytes.
    Clock::time_point lastActivity;
    // -1 when no lookup is wanted. Teardown sets it back without cancelling the lookup.
    int lookupId = -1;
    // Keeps ScheduleRead to at most one queued call at a time.
    bool readScheduled = false;
    // Received bytes [inBegin, inEnd); left uninitialised, since zeroing the
    // whole chunk cost more than a small answer's entire exchange.
    std::unique_ptr<char[]> in;
    // inBegin and inEnd are used only without TLS. FillBuffer runs only once the range is empty,
    // and it resets the range to [0, n).
    std::size_t inBegin = 0;
    std::size_t inEnd = 0;
    // TLS: the session from the end of the TCP connect on, the decrypted
    // bytes not read yet, and plaintext sent before the handshake was done.
    std::unique_ptr<TlsSession> tls;
    // Unread plaintext is plainIn from plainPos on. ReadTls empties it only once everything has
    // been read.
    std::string plainIn;
    std::size_t plainPos = 0;
    // Written into the TLS session in the same PumpTls step in which the session becomes Open.
    std::string plainOut;
    // Tells the writability event that completes the connect apart from later ones that only flush
    // output.
    bool tcpUp = false;
    bool netEnded = false; // the peer closed the TCP connection

    // Under TLS this counts decrypted bytes only, otherwise raw received bytes; for example
    // inBegin 10 and inEnd 100 give 90.
    std::size_t Buffered() const { return tls ? plainIn.size() - plainPos : inEnd - inBegin; }
};

// Replaces the reporter for all sockets, including sockets already open.
void ClientSocket::SetUnhandledErrorReporter(UnhandledErrorReporter reporter) {
    Reporter() = std::move(reporter);
}

// alive_ is a shared flag that callers hold as a weak_ptr around callbacks, to learn whether the
// owner deleted the socket inside one.
ClientSocket::ClientSocket() : alive_(std::make_shared<bool>(true)), impl_(new Impl) {
    impl_->idleTimer.setSingleShot(true);
    QObject::connect(&impl_->idleTimer, &QTimer::timeout, &impl_->context, [this] {
        if (!active_ || failed_ || idleMs_ <= 0) return;
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                          impl_->lastActivity);
        // With idleMs_ 5000 and 3000 ms since the last activity, the timer restarts for 2000 ms
        // instead of failing.
        if (idle.count() < idleMs_) {
            impl_->idleTimer.start(static_cast<int>(idleMs_ - idle.count()));
            return;
        }
        // A timeout before the connection is up counts as a connect error; after that it counts as
        // a receive error.
        RaiseError(connected_ ? SocketErrorEvent::Receive : SocketErrorEvent::Connect,
                   wsa::kTimedOut);
    });
}

// alive_ is reset first so that any weak_ptr checked up the stack, after a callback that deleted
// the socket, already sees it as expired.
ClientSocket::~ClientSocket() {
    alive_.reset();
    Teardown();
}

// A negative value is clamped to 0, which disables the timeout. The change applies at once only
// while active and not failed; otherwise Open arms the timer.
void ClientSocket::SetInactivityTimeout(int ms) {
    idleMs_ = ms < 0 ? 0 : ms;
    if (!active_ || failed_) return;
    if (idleMs_ == 0)
        impl_->idleTimer.stop();
    else
        impl_->idleTimer.start(idleMs_);
}

void ClientSocket::TouchActivity() {
    impl_->lastActivity = Clock::now();
}

// Releases the descriptor, notifiers and TLS state, but leaves active_, failed_, generation_, the
// received-bytes range, outBuf_ and plainOut to its callers.
void ClientSocket::Teardown() {
    impl_->readNotifier.reset();
    impl_->writeNotifier.reset();
    impl_->idleTimer.stop();
    // A lookup in flight is not aborted (aborting leaks its callback in Qt);
    // its late answer finds another generation and is dropped.
    impl_->lookupId = -1;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    connected_ = false;
    impl_->tls.reset();
    impl_->plainIn.clear();
    impl_->plainPos = 0;
    impl_->tcpUp = false;
    impl_->netEnded = false;
}

// Does nothing when already active. It resets the per-connection state, bumps generation_, then
// connects to address_ if set, else to a numeric host, else looks the host up.
void ClientSocket::Open() {
    if (active_) return;
    active_ = true;
    connected_ = false;
    failed_ = false;
    ++generation_;
    impl_->inBegin = impl_->inEnd = 0;
    outBuf_.clear();
    impl_->plainOut.clear();
    tlsError_.clear();
    remoteAddress_.clear();
    consumedSinceEvent_ = true;
    TouchActivity();
    if (idleMs_ > 0) impl_->idleTimer.start(idleMs_);

    if (!address_.empty()) {
        StartConnect(address_);
        return;
    }
    if (host_.empty()) {
        // PostError queues the report, so OnError never runs inside the owner's Open call.
        PostError(SocketErrorEvent::Lookup, wsa::kHostNotFound);
        return;
    }
    // An IPv6 literal comes as it stands in an address: in brackets.
    std::string host = host_;
    // For example "[::1]" becomes "::1" for the numeric check.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    QHostAddress numeric;
    if (numeric.setAddress(QString::fromLatin1(host))) {
        StartConnect(host);
        return;
    }
    const auto gen = generation_;
    // The answer goes to the application object, not to this socket's own
    // context: Qt leaks a lookup's callback when its receiver dies first, and
    // sockets are often destroyed while they look up. The guard tells a late
    // answer that its socket is gone.
    QPointer<QObject> alive(&impl_->context);
    impl_->lookupId = QHostInfo::lookupHost(
        QString::fromLatin1(host_), QCoreApplication::instance(),
        [this, gen, alive](const QHostInfo& info) {
            // Drops an answer when the socket was deleted, an Open or Close changed the
            // generation, or the socket is inactive or failed.
            if (!alive || gen != generation_ || !active_ || failed_) return;
            impl_->lookupId = -1;
            if (info.error() != QHostInfo::NoError) {
                // HostNotFound maps to kHostNotFound; every other lookup error maps to kTryAgain.
                RaiseError(SocketErrorEvent::Lookup, info.error() == QHostInfo::HostNotFound
                                                         ? wsa::kHostNotFound
                                                         : wsa::kTryAgain);
                return;
            }
            // Takes the first IPv4 address, else the first address of any family. An answer with
            // no addresses gives kNoData.
            QString chosen;
            for (const auto& a : info.addresses())
                if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                    chosen = a.toString();
                    break;
                }
            if (chosen.isEmpty() && !info.addresses().isEmpty())
                chosen = info.addresses().first().toString();
            if (chosen.isEmpty()) {
                RaiseError(SocketErrorEvent::Lookup, wsa::kNoData);
                return;
            }
            StartConnect(chosen.toStdString());
        });
}

// Accepts IPv4 or IPv6 text, with brackets stripped. Every failure goes through PostError, so it
// is reported from the event loop, not from this call.
void ClientSocket::StartConnect(const std::string& numericAddress) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    std::string addr = numericAddress;
    if (addr.size() > 2 && addr.front() == '[' && addr.back() == ']')
        addr = addr.substr(1, addr.size() - 2);
    if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port_));
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port_));
        len = sizeof(sockaddr_in6);
    } else {
        PostError(SocketErrorEvent::Connect, wsa::kInvalidArgument);
        return;
    }
    // Port 0, negative ports and ports above 65535 are refused, even though an address was already
    // filled in above.
    if (port_ <= 0 || port_ > 65535) {
        PostError(SocketErrorEvent::Connect, wsa::kAddressNotAvailable);
        return;
    }
    // Kept as the TLS server name when there is no host_.
    remoteAddress_ = addr;
    fd_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        PostError(SocketErrorEvent::Connect, wsa::FromErrno(errno));
        return;
    }
    int rc;
    // connect is retried on EINTR. EINPROGRESS is the normal answer for a non-blocking socket, not
    // an error.
    do {
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno != EINPROGRESS) {
        PostError(SocketErrorEvent::Connect, wsa::FromErrno(errno));
        return;
    }
    // Completion (immediate or not) is reported by writability, from the loop.
    impl_->writeNotifier = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    QObject::connect(impl_->writeNotifier.get(), &QSocketNotifier::activated, &impl_->context,
                     [this] { OnWritable(); });
}

// Fails the socket at once but delivers OnError later from the loop, and only if the generation is
// unchanged and the socket is still active.
void ClientSocket::PostError(SocketErrorEvent event, int code) {
    Teardown();
    failed_ = true;
    const auto gen = generation_;
    QMetaObject::invokeMethod(
        &impl_->context,
        [this, gen, event, code] {
            if (gen == generation_ && active_) RaiseError(event, code);
        },
        Qt::QueuedConnection);
}

// Reports synchronously. handled starts as code, and only a nonzero value left after OnError
// reaches the reporter or qWarning and then closes the socket.
void ClientSocket::RaiseError(SocketErrorEvent event, int code) {
    Teardown();
    failed_ = true;
    std::weak_ptr<bool> alive = alive_;
    const auto gen = generation_;
    int handled = code;
    if (auto h = OnError) h(*this, event, handled);
    // Stops here if OnError deleted the socket, because nothing of this object may be touched
    // afterwards.
    if (alive.expired() || handled == 0) return;
    if (auto& report = Reporter())
        report(handled, wsa::Describe(handled));
    else
        qWarning("Asynchronous socket error %d: %s", handled, wsa::Describe(handled).c_str());
    // Skipped when OnError already reopened or closed the socket. Otherwise Close runs, because
    // active_ is still true, and Close fires OnDisconnect.
    if (gen == generation_) Close();
}

// Does nothing when inactive. Bumping generation_ makes queued errors, reads and late lookups of
// this connection drop themselves before OnDisconnect runs.
void ClientSocket::Close() {
    if (!active_) return;
    Teardown();
    active_ = false;
    failed_ = false;
    ++generation_;
    impl_->inBegin = impl_->inEnd = 0;
    outBuf_.clear();
    impl_->plainOut.clear();
    if (auto h = OnDisconnect) h(*this);
}

// The first writability after a connect carries its result in SO_ERROR. Later writability only
// resumes output that FlushOut left behind on EAGAIN.
void ClientSocket::OnWritable() {
    if (fd_ < 0) return;
    if (!impl_->tcpUp) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
        if (err != 0) {
            RaiseError(SocketErrorEvent::Connect, wsa::FromErrno(err));
            return;
        }
        impl_->tcpUp = true;
        TouchActivity();
        // The write notifier stays off until FlushOut meets EAGAIN, so writability does not fire
        // while there is nothing to send.
        impl_->writeNotifier->setEnabled(false);
        impl_->readNotifier = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(impl_->readNotifier.get(), &QSocketNotifier::activated, &impl_->context,
                         [this] { OnReadable(); });
        if (tls_) {
            // The server name is host_, or the numeric address when connecting to an address
            // directly.
            impl_->tls = std::make_unique<TlsSession>(host_.empty() ? remoteAddress_ : host_);
            PumpTls(); // sends the client's hello; the answer comes as readability
            return;
        }
        ConnectionUp();
        return;
    }
    FlushOut();
}

// The connection can carry the owner's bytes: TCP is up (and TLS verified).
void ClientSocket::ConnectionUp() {
    // Output queued before the connect is sent first, then OnConnect runs. OnWrite follows only if
    // OnConnect left the same connection still up.
    connected_ = true;
    TouchActivity();
    if (!outBuf_.empty()) {
        FlushOut(); // bytes queued while connecting
        if (failed_) return;
    }
    std::weak_ptr<bool> alive = alive_;
    const auto gen = generation_;
    if (auto h = OnConnect) h(*this);
    if (alive.expired() || gen != generation_ || !connected_) return;
    if (auto h = OnWrite) h(*this);
}

// Moves the TLS session on with what was fed to it, sends what it produced,
// and finishes the connection when the handshake completes. False when the
// socket failed, closed or was deleted meanwhile.
bool ClientSocket::PumpTls() {
    // wasOpen separates handshake failures, reported as Connect, from failures on an open session,
    // reported as Receive.
    TlsSession& tls = *impl_->tls;
    const bool wasOpen = tls.GetState() == TlsSession::State::Open;
    tls.Advance(impl_->plainIn);
    // Plaintext parked during the handshake is written as the session opens, so it leaves in the
    // same flush as the handshake's last output.
    if (!wasOpen && tls.GetState() == TlsSession::State::Open && !impl_->plainOut.empty()) {
        tls.Write(impl_->plainOut.data(), impl_->plainOut.size());
        impl_->plainOut.clear();
    }
    tls.TakeNetwork(outBuf_);
    if (!outBuf_.empty()) FlushOut();
    // FlushOut may have failed the socket through PostError.
    if (failed_) return false;
    if (tls.GetState() == TlsSession::State::Failed) {
        tlsError_ = tls.ErrorText();
        RaiseError(wasOpen ? SocketErrorEvent::Receive : SocketErrorEvent::Connect,
                   tls.ErrorCode());
        return false;
    }
    if (!wasOpen && tls.GetState() == TlsSession::State::Open) {
        std::weak_ptr<bool> alive = alive_;
        const auto gen = generation_;
        ConnectionUp();
        // ConnectionUp runs owner callbacks, so the result tells the caller whether this socket
        // and connection still exist.
        return !alive.expired() && gen == generation_ && !failed_;
    }
    return true;
}

// Takes the ciphertext the kernel holds (one piece) into the TLS session.
// False when nothing new could be read or the socket ended meanwhile.
bool ClientSocket::ReadTls() {
    // n == 0 only marks netEnded. OnReadable ends the connection once no plaintext is left.
    if (fd_ < 0 || !impl_->tcpUp || impl_->netEnded) return false;
    // The buffer is allocated on the first read and reused afterwards.
    if (!impl_->in) impl_->in = std::make_unique_for_overwrite<char[]>(kChunk);
    ssize_t n;
    do {
        // A piece leaves room for a partial record held from before.
        n = ::recv(fd_, impl_->in.get(), kChunk / 2, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // EAGAIN just means nothing to read. Other errors are raised at once, which may run
        // OnError and close or delete the socket.
        if (errno != EAGAIN) RaiseError(SocketErrorEvent::Receive, wsa::FromErrno(errno));
        return false;
    }
    if (n == 0) {
        impl_->netEnded = true;
        return false;
    }
    TouchActivity();
    if (impl_->plainPos > 0 && impl_->plainPos == impl_->plainIn.size()) {
        impl_->plainIn.clear();
        impl_->plainPos = 0;
    }
    impl_->tls->FeedNetwork(impl_->in.get(), static_cast<std::size_t>(n));
    return PumpTls();
}

// Unlike Close it does not check active_, leaves failed_ alone and keeps the received-bytes range,
// then fires OnDisconnect.
void ClientSocket::EndByPeer() {
    // Orderly close by the peer, every byte read.
    Teardown();
    active_ = false;
    ++generation_;
    outBuf_.clear();
    impl_->plainOut.clear();
    if (auto h = OnDisconnect) h(*this);
}

// Sends until the queue is empty, dropping the sent prefix after each partial send. On EAGAIN it
// arms the write notifier, and OnWritable resumes. A send returning 0 counts as EPIPE, and
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void ClientSocket::FlushOut() {
    while (!outBuf_.empty() && fd_ >= 0) {
        ssize_t n = ::send(fd_, outBuf_.data(), outBuf_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            outBuf_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            impl_->writeNotifier->setEnabled(true);
            return;
        }
        PostError(SocketErrorEvent::Send, wsa::FromErrno(n < 0 ? errno : EPIPE));
        return;
    }
    if (impl_->writeNotifier) impl_->writeNotifier->setEnabled(false);
}

// Returns the count accepted, not the count sent. It returns 0 when inactive, failed, or given
// count <= 0. Plain data queued before the connect is flushed by ConnectionUp; TLS plaintext waits
// in plainOut until the handshake finishes.
std::int64_t ClientSocket::SendBuf(const void* data, std::int64_t count) {
    if (!active_ || failed_ || count <= 0) return 0;
    const auto* bytes = static_cast<const char*>(data);
    if (!tls_) {
        outBuf_.append(bytes, static_cast<std::size_t>(count));
        if (connected_) FlushOut();
        return count;
    }
    if (!connected_) {
        impl_->plainOut.append(bytes, static_cast<std::size_t>(count));
        return count;
    }
    impl_->tls->Write(bytes, static_cast<std::size_t>(count));
    impl_->tls->TakeNetwork(outBuf_);
    FlushOut();
    return count;
}

// Counts queued wire bytes plus plaintext still waiting for the handshake.
std::int64_t ClientSocket::SendPending() const {
    return static_cast<std::int64_t>(outBuf_.size() + impl_->plainOut.size());
}

std::int64_t ClientSocket::SendText(const std::string& data) {
    return SendBuf(data.data(), static_cast<std::int64_t>(data.size()));
}

// Without TLS this adds the kernel's FIONREAD count once connected; for example 90 buffered and
// 500 in the kernel give 590. Under TLS it counts decrypted bytes only.
std::int64_t ClientSocket::ReceiveLength() const {
    std::int64_t n = static_cast<std::int64_t>(impl_->Buffered());
    if (tls_) return n; // what the kernel holds is not plaintext yet
    int kernel = 0;
    if (fd_ >= 0 && connected_ && ioctl(fd_, FIONREAD, &kernel) == 0 && kernel > 0) n += kernel;
    return n;
}

// Called only when the buffer is empty, so the range is replaced, not appended. A recv of 0
// returns false without ending the connection; OnReadable's peek detects the close.
bool ClientSocket::FillBuffer() {
    if (fd_ < 0 || !connected_) return false;
    if (!impl_->in) impl_->in = std::make_unique_for_overwrite<char[]>(kChunk);
    ssize_t n;
    do {
        n = ::recv(fd_, impl_->in.get(), kChunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        impl_->inBegin = 0;
        impl_->inEnd = static_cast<std::size_t>(n);
        TouchActivity();
        return true;
    }
    // The kernel reports an error only once: keep it for the event loop.
    if (n < 0 && errno != EAGAIN) PostError(SocketErrorEvent::Receive, wsa::FromErrno(errno));
    return false;
}

std::int64_t ClientSocket::ReceiveBuf(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // The first read after an OnRead re-enables the read notifier that OnReadable may have turned
    // off.
    if (!consumedSinceEvent_) {
        consumedSinceEvent_ = true;
        if (impl_->readNotifier) impl_->readNotifier->setEnabled(true);
    }
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    if (tls_) {
        std::weak_ptr<bool> alive = alive_;
        while (done < count) {
            // ReadTls can raise an error and run callbacks that delete the socket, so its result
            // is checked before impl_ is touched again.
            if (impl_->Buffered() == 0 && (!connected_ || !ReadTls() || alive.expired())) break;
            const std::size_t take =
                std::min<std::size_t>(impl_->Buffered(), static_cast<std::size_t>(count - done));
            std::memcpy(out + done, impl_->plainIn.data() + impl_->plainPos, take);
            impl_->plainPos += take;
            done += static_cast<std::int64_t>(take);
        }
        return done;
    }
    while (done < count) {
        if (impl_->Buffered() == 0 && !FillBuffer()) break;
        std::size_t take =
            std::min<std::size_t>(impl_->Buffered(), static_cast<std::size_t>(count - done));
        std::memcpy(out + done, impl_->in.get() + impl_->inBegin, take);
        impl_->inBegin += take;
        done += static_cast<std::int64_t>(take);
    }
    return done;
}

// Reads in rounds sized by ReceiveLength and shrinks the string to what actually arrived. A short
// round ends the loop, so a partial answer is returned as it stands.
std::string ClientSocket::ReceiveText() {
    std::string text;
    for (;;) {
        std::int64_t n = ReceiveLength();
        if (n <= 0) break;
        std::size_t old = text.size();
        text.resize(old + static_cast<std::size_t>(n));
        std::int64_t got = ReceiveBuf(text.data() + old, n);
        text.resize(old + static_cast<std::size_t>(got));
        if (got < n) break;
    }
    return text;
}

// At most one call is queued. It runs OnReadable later only for the same connection, while active,
// not failed, and with bytes still buffered.
void ClientSocket::ScheduleRead() {
    if (impl_->readScheduled) return;
    impl_->readScheduled = true;
    const auto gen = generation_;
    QMetaObject::invokeMethod(
        &impl_->context,
        [this, gen] {
            impl_->readScheduled = false;
            if (gen == generation_ && active_ && !failed_ && impl_->Buffered() > 0) OnReadable();
        },
        Qt::QueuedConnection);
}

void ClientSocket::OnReadable() {
    // OnRead was not answered with a read. Turning the notifier off stops the loop from repeating
    // readability until ReceiveBuf turns it back on.
    if (!consumedSinceEvent_) {
        // The last read event was left unanswered: wait for a read call.
        if (impl_->readNotifier) impl_->readNotifier->setEnabled(false);
        return;
    }
    // With nothing decrypted, ciphertext is pulled first. If that yields no plaintext, the
    // connection ends only when the peer closed TCP or the TLS session closed; otherwise it waits
    // for more.
    if (impl_->tls && impl_->Buffered() == 0) {
        std::weak_ptr<bool> alive = alive_;
        const auto gen = generation_;
        const bool more = ReadTls();
        if (alive.expired() || gen != generation_ || failed_ || !active_) return;
        if (!more && impl_->Buffered() == 0) {
            const bool closed = impl_->tls->GetState() == TlsSession::State::Closed;
            if (impl_->netEnded || closed) EndByPeer();
            return;
        }
        if (!connected_) return; // still shaking hands
    }
    if (ReceiveLength() > 0) {
        consumedSinceEvent_ = false;
        std::weak_ptr<bool> alive = alive_;
        const auto gen = generation_;
        if (auto h = OnRead) h(*this);
        if (alive.expired() || gen != generation_ || failed_) return;
        // Bytes already in the user-space buffer bring no new readability from the kernel. When
        // OnRead read only part of them, a queued call reports the rest.
        if (impl_->Buffered() > 0 && consumedSinceEvent_) ScheduleRead();
        return;
    }
    if (fd_ < 0) return;
    char c;
    // With nothing to read, a one-byte peek tells a spurious wakeup from an orderly close by the
    // peer, which recv reports as 0.
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return;
    if (n < 0) {
        RaiseError(SocketErrorEvent::Receive, wsa::FromErrno(errno));
        return;
    }
    EndByPeer();
}

} // namespace platform
