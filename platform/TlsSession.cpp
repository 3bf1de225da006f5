/*
 * Runs an OpenSSL client session over two memory BIOs, so OpenSSL never touches the socket.
 * FeedNetwork adds ciphertext from the network. Advance runs the handshake and then drains the
 * decrypted records. Write encrypts plaintext, and TakeNetwork empties whatever OpenSSL queued for
 * the wire. Advance and Write only queue ciphertext in toNet, so the caller must call TakeNetwork
 * after them to send it. Each SSL_CTX comes from a cache kept for the whole process and keyed by
 * the certificate environment variables. Any hard OpenSSL error moves the session to Failed for
 * good, with a wsa code and a text set by Fail.
 */
#include "platform/TlsSession.h"

#include "platform/WinsockErrors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <map>
#include <utility>

namespace platform {

namespace {

// One context per certificate store: loading the system's store costs
// milliseconds, too much for each connection, while tests point SSL_CERT_FILE
// at an authority of their own between connections.
SSL_CTX* ContextForStore() {
    // Both variables are read on every call, so a test that changes SSL_CERT_FILE between
    // connections gets a different cached context.
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    // OpenSSL first, so that its clean-up at exit runs after the contexts go.
    [[maybe_unused]] static const bool initialised = OPENSSL_init_ssl(0, nullptr) == 1;
    // Deleter that releases each cached context with SSL_CTX_free when the static map is
    // destroyed.
    struct Free {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    // Entries are never removed, so each distinct pair of variables costs one context for the rest
    // of the process.
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<SSL_CTX, Free>> contexts;
    // An unset variable keys as an empty string. For example, SSL_CERT_FILE set to a path and no
    // SSL_CERT_DIR gives the key (path, "").
    auto key = std::make_pair(std::string(file ? file : ""), std::string(dir ? dir : ""));
    if (auto it = contexts.find(key); it != contexts.end()) return it->second.get();
    // A context that could not be created is not cached, so a later call tries again; the nullptr
    // makes the constructor report kTlsFailed.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // With no callback, any chain or host error aborts the handshake, and SSL_get_verify_result
    // keeps the reason for Fail.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    contexts.emplace(key, std::unique_ptr<SSL_CTX, Free>(ctx));
    return ctx;
}

// Numeric means IPv4 or IPv6 text that inet_pton accepts; the 16-byte buffer holds either binary
// form. The constructor strips brackets before this check.
bool IsNumeric(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Example: an expired certificate maps to kTlsCertificateDate. Any result not listed here, such as
// a revoked certificate, falls to the generic kTlsCertificate.
int CodeForVerifyResult(long v) {
    switch (v) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return wsa::kTlsCertificateDate;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return wsa::kTlsCertificateHost;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return wsa::kTlsUnknownIssuer;
    default:
        return wsa::kTlsCertificate;
    }
}

} // namespace

// SSL_set_bio hands both BIOs to ssl, so SSL_free releases them and they must not be freed
// separately.
struct TlsSession::Impl {
    SSL* ssl = nullptr;
    BIO* fromNet = nullptr; // owned by ssl
    BIO* toNet = nullptr;   // owned by ssl
    ~Impl() {
        if (ssl) SSL_free(ssl);
    }
};

// Example: "[::1]" becomes "::1". The size check leaves "[]" unchanged.
TlsSession::TlsSession(const std::string& hostIn) : d(new Impl) {
    std::string host = hostIn;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    SSL_CTX* ctx = ContextForStore();
    d->ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!d->ssl) {
        state_ = State::Failed;
        errorCode_ = wsa::kTlsFailed;
        errorText_ = "cannot create a TLS session";
        return;
    }
    d->fromNet = BIO_new(BIO_s_mem());
    d->toNet = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(d->fromNet, -1); // empty means "wait", not end of stream
    SSL_set_bio(d->ssl, d->fromNet, d->toNet);
    // Client role, so the first SSL_do_handshake queues the ClientHello in toNet.
    SSL_set_connect_state(d->ssl);
    // An address is checked against the certificate's IP entries and is not sent as SNI. A name is
    // sent as SNI and matched with partial wildcards such as "f*.example" refused.
    if (IsNumeric(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(d->ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(d->ssl, host.c_str());
        SSL_set_hostflags(d->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(d->ssl, host.c_str());
    }
}

TlsSession::~TlsSession() = default;

void TlsSession::FeedNetwork(const char* data, std::size_t size) {
    // Bytes that arrive after a failure are dropped.
    if (state_ == State::Failed || size == 0) return;
    BIO_write(d->fromNet, data, static_cast<int>(size));
}

// A certificate verification result takes precedence over the OpenSSL error queue, so a rejected
// chain reports its specific code and not kTlsFailed.
void TlsSession::Fail(int sslResult) {
    state_ = State::Failed;
    const long verify = SSL_get_verify_result(d->ssl);
    if (verify != X509_V_OK) {
        errorCode_ = CodeForVerifyResult(verify);
        errorText_ = X509_verify_cert_error_string(verify);
    } else {
        errorCode_ = wsa::kTlsFailed;
        const unsigned long e = ERR_peek_last_error();
        char buf[256] = "TLS failure";
        if (e) ERR_error_string_n(e, buf, sizeof buf);
        errorText_ = buf;
        // An SSL_ERROR_SYSCALL with an empty error queue carries no OpenSSL reason, so a fixed
        // text replaces the default.
        if (SSL_get_error(d->ssl, sslResult) == SSL_ERROR_SYSCALL && !e)
            errorText_ = "the connection ended during the TLS handshake";
    }
    ERR_clear_error();
}

TlsSession::State TlsSession::Advance(std::string& plain) {
    // SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE means more ciphertext is needed. The state stays
    // Handshake until the caller sends what TakeNetwork yields and feeds the reply.
    if (state_ == State::Handshake) {
        ERR_clear_error();
        const int r = SSL_do_handshake(d->ssl);
        if (r != 1) {
            const int e = SSL_get_error(d->ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) Fail(r);
            return state_;
        }
        // The call falls through to reading, so application data that came with the last handshake
        // flight is delivered in this same call.
        state_ = State::Open;
    }
    if (state_ != State::Open) return state_;
    char buf[16384];
    // Drains every complete record. Example: 40000 buffered plaintext bytes arrive as 16384, 16384
    // and 7232, and then SSL_ERROR_WANT_READ ends the loop with the state still Open.
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(d->ssl, buf, sizeof buf);
        if (n > 0) {
            plain.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        const int e = SSL_get_error(d->ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        // Data appended before the close_notify is kept in `plain`.
        if (e == SSL_ERROR_ZERO_RETURN) {
            state_ = State::Closed; // the server's close_notify
            break;
        }
        Fail(n);
        break;
    }
    return state_;
}

// Chunks are capped at 1 MiB so the int cast cannot overflow; for example, 3 MiB + 5 bytes takes
// four SSL_write calls. The output BIO is memory and grows as needed, so a non-positive result is
// treated as failure and not retried.
void TlsSession::Write(const char* data, std::size_t size) {
    if (state_ != State::Open) return;
    while (size > 0) {
        ERR_clear_error();
        const int n =
            SSL_write(d->ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n <= 0) {
            Fail(n);
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Copies everything pending and then resets the BIO, so the same bytes are never taken twice. If
// nothing is pending, `out` is left unchanged.
void TlsSession::TakeNetwork(std::string& out) {
    char* p = nullptr;
    const long n = BIO_get_mem_data(d->toNet, &p);
    if (n <= 0) return;
    out.append(p, static_cast<std::size_t>(n));
    (void)BIO_reset(d->toNet);
}

} // namespace platform
