// The client socket as a TLS client of a real server (nginx on 127.0.0.1)
// whose certificates come from an authority of the test's own.
#include "platform/ClientSocket.h"
#include "platform/WinsockErrors.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/NginxServer.h"
#include "platform/testing/TempDir.h"
#include "platform/testing/TestCertificates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using platform::testing::NginxOptions;
using platform::testing::NginxServer;
using platform::testing::RunUntil;
using platform::testing::TempDir;
using platform::testing::TestAuthority;

namespace {

// The body is deterministic, so the received bytes can be compared exactly. Example: i = 0 gives
// 0, i = 1 gives 131, and i = 2 gives 262 & 0xff = 6.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return s;
}

// One GET over a fresh socket; the answer as received, or the error.
struct Exchange {
    // Holds the raw response, headers included, followed by the body.
    std::string received;
    int error = 0;
    std::string reason;
    bool connected = false;
    bool ended = false;
};

// Connects to `address` but verifies against `host`. This lets a case name a host the certificate
// does not cover while still reaching the local server.
Exchange Get(int port, const std::string& host, const std::string& address,
             const std::string& path) {
    Exchange x;
    ClientSocket s;
    s.SetTls(true);
    s.SetHost(host);
    s.SetAddress(address);
    s.SetPort(port);
    s.OnConnect = [&x](ClientSocket&) { x.connected = true; };
    s.OnRead = [&x](ClientSocket& sock) {
        // The loop ends when ReceiveBuf returns 0.
        char buf[1000]; // small pieces, as the engines read
        while (std::int64_t n = sock.ReceiveBuf(buf, sizeof buf))
            x.received.append(buf, static_cast<std::size_t>(n));
    };
    s.OnDisconnect = [&x](ClientSocket&) { x.ended = true; };
    // Records the wsa code and the TLS reason before zeroing `code`, and marks the exchange ended
    // so RunUntil stops waiting.
    s.OnError = [&x, &s](ClientSocket&, SocketErrorEvent, int& code) {
        x.error = code;
        x.reason = s.TlsErrorText();
        code = 0;
        x.ended = true;
    };
    s.Open();
    // Sent before the handshake: held until the connection is verified.
    s.SendText("GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
    // If `ended` is not seen within RunUntil's limit of 20000, the expectation fails and the
    // partial exchange is still returned.
    EXPECT_TRUE(RunUntil([&x] { return x.ended; }, 20000));
    return x;
}

class TlsSocketTest : public ::testing::Test {
protected:
    // The TLS layer reads SSL_CERT_FILE per connection, so pointing it at the test authority makes
    // that authority the only trusted one.
    void SetUp() override {
        platform::testing::App();
        setenv("SSL_CERT_FILE", ca.CaFile().c_str(), 1);
    }
    // Unset so that later tests fall back to the system store.
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    NginxServer Serve(const platform::testing::CertificateFiles& files) {
        NginxOptions o;
        o.tlsCertificate = files.certificate;
        o.tlsKey = files.key;
        return NginxServer(o);
    }

    // Declared before `ca` because members are constructed in declaration order, and `ca` needs
    // the directory's path.
    TempDir dir;
    TestAuthority ca{dir.Path()};
};

} // namespace

TEST_F(TlsSocketTest, VerifiedServerDeliversEveryByteInSmallReads) {
    const auto files = ca.Issue("good", {"localhost", "127.0.0.1"});
    NginxOptions o;
    o.tlsCertificate = files.certificate;
    o.tlsKey = files.key;
    NginxServer nginx(o);
    // The body is 3145745 bytes. That spans many 16384-byte TLS reads and is no multiple of 1000,
    // so the last 1000-byte read of the body is partial.
    const std::string body = Pattern(3 * 1024 * 1024 + 17);
    platform::testing::WriteFile(nginx.Root() + "/big.bin", body);

    // By name (sent as SNI and checked against the certificate) and by address.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        const Exchange x = Get(nginx.Port(), host, "127.0.0.1", "/big.bin");
        EXPECT_TRUE(x.connected) << host;
        EXPECT_EQ(x.error, 0) << host << ": " << x.reason;
        const auto split = x.received.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << host;
        // rfind at position 0 is a starts-with test.
        EXPECT_EQ(x.received.rfind("HTTP/1.1 200", 0), 0u) << host;
        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing two multi-megabyte
        // strings.
        EXPECT_TRUE(x.received.substr(split + 4) == body) << host;
    }
}

TEST_F(TlsSocketTest, CertificatesThatDoNotVerifyFailWithTheirReason) {
    struct Case {
        const char* what;
        platform::testing::CertificateFiles files;
        std::string host;
        int code;
        const char* reason; // part of OpenSSL's text
    };
    // Each case fails a different verification check and expects the code CodeForVerifyResult
    // gives for it.
    const std::vector<Case> cases = {
        {"expired", ca.Issue("expired", {"localhost"}, -1), "localhost", wsa::kTlsCertificateDate,
         "expired"},
        {"another host", ca.Issue("elsewhere", {"files.example"}), "localhost",
         wsa::kTlsCertificateHost, "mismatch"},
        {"another address", ca.Issue("otherip", {"127.0.0.2"}), "127.0.0.1",
         wsa::kTlsCertificateHost, "mismatch"},
        {"self-signed", ca.SelfSigned("self", {"localhost"}), "localhost", wsa::kTlsUnknownIssuer,
         "self"},
    };
    for (const Case& c : cases) {
        NginxServer nginx = Serve(c.files);
        platform::testing::WriteFile(nginx.Root() + "/a.txt", "secret");
        const Exchange x = Get(nginx.Port(), c.host, "127.0.0.1", "/a.txt");
        EXPECT_FALSE(x.connected) << c.what;
        EXPECT_EQ(x.error, c.code) << c.what << ": " << x.reason;
        EXPECT_NE(x.reason.find(c.reason), std::string::npos) << c.what << ": " << x.reason;
        // The GET queued before the handshake must never be released, so the file's contents never
        // arrive.
        EXPECT_EQ(x.received.find("secret"), std::string::npos) << c.what;
    }
}

// Nothing here fails certificate verification; the handshake itself breaks, so the expected code
// is kTlsFailed.
TEST_F(TlsSocketTest, AServerThatDoesNotSpeakTlsFailsTheHandshake) {
    NginxServer plain; // http only
    const Exchange x = Get(plain.Port(), "localhost", "127.0.0.1", "/");
    EXPECT_FALSE(x.connected);
    EXPECT_EQ(x.error, wsa::kTlsFailed) << x.reason;
}
