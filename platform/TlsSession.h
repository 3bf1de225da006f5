#pragma once
// A TLS client over memory buffers, for the client socket: the socket moves
// ciphertext between the network and the session, the session turns it into
// plaintext and back. TLS 1.2 and 1.3 with OpenSSL; the server's certificate
// is verified against the system's store (SSL_CERT_FILE and SSL_CERT_DIR
// honoured, as OpenSSL does) and against the host name or IP address the
// connection was meant for. There is no way to turn verification off.
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class TlsSession {
public:
    enum class State { Handshake, Open, Closed, Failed };

    // `host` is the name (sent as SNI) or numeric address the certificate must
    // match; brackets around an IPv6 address are allowed.
    explicit TlsSession(const std::string& host);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Ciphertext that arrived from the network.
    void FeedNetwork(const char* data, std::size_t size);
    // Moves the session on with what was fed: the handshake, then decryption.
    // Decrypted bytes are appended to `plain`.
    State Advance(std::string& plain);
    // Plaintext to send; only while Open.
    void Write(const char* data, std::size_t size);
    // Ciphertext waiting to be sent (handshake messages, encrypted writes);
    // appended to `out` and taken out of the session.
    void TakeNetwork(std::string& out);

    State GetState() const { return state_; }
    // After Failed: one of the wsa::kTls... codes and OpenSSL's own reason.
    int ErrorCode() const { return errorCode_; }
    const std::string& ErrorText() const { return errorText_; }

private:
    void Fail(int sslResult);

    struct Impl;
    std::unique_ptr<Impl> d;
    State state_ = State::Handshake;
    int errorCode_ = 0;
    std::string errorText_;
};

} // namespace platform
