/*
 * Makes a throwaway certificate authority and certificates by running the openssl command line
 * through the shell. The constructor writes ca.pem and ca.key into the folder, and Issue signs a
 * new key's request with them. SelfSigned uses neither and signs its certificate with its own key.
 * Each command's output is discarded, and a non-zero exit throws with the command's text.
 */
#include "platform/testing/TestCertificates.h"

#include "platform/testing/TempDir.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <stdexcept>

namespace platform::testing {

namespace {

void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("TestAuthority: failed: " + command);
}

std::string SubjectAltNames(const std::vector<std::string>& names) {
    std::string san = "subjectAltName=";
    for (std::size_t i = 0; i < names.size(); ++i) {
        unsigned char buf[16];
        const bool ip = inet_pton(AF_INET, names[i].c_str(), buf) == 1 ||
                        inet_pton(AF_INET6, names[i].c_str(), buf) == 1;
        san += (i ? "," : "") + std::string(ip ? "IP:" : "DNS:") + names[i];
    }
    return san + "\n";
}

// EC P-256 keys written without a passphrase (-nodes), so no command waits for input.
const char* const kKeyOptions = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

} // namespace

TestAuthority::TestAuthority(std::string folder)
    : folder_(std::move(folder)), caFile_(folder_ + "/ca.pem"), caKey_(folder_ + "/ca.key") {
    Run("openssl req -x509 " + std::string(kKeyOptions) + " -keyout " + caKey_ + " -out " +
        caFile_ + " -days 30 -subj '/CN=Velomar Test Authority'");
}

CertificateFiles TestAuthority::Issue(const std::string& base,
                                      const std::vector<std::string>& names, int days) const {
    const std::string p = folder_ + "/" + base;
    WriteFile(p + ".ext", SubjectAltNames(names));
    // names.front() becomes the common name, so names must hold at least one entry.
    Run("openssl req " + std::string(kKeyOptions) + " -keyout " + p + ".key -out " + p +
        ".csr -subj '/CN=" + names.front() + "'");
    // -CAcreateserial makes the serial file beside the CA on first use; days is passed to -days as
    // it stands.
    Run("openssl x509 -req -in " + p + ".csr -CA " + caFile_ + " -CAkey " + caKey_ +
        " -CAcreateserial -out " + p + ".pem -days " + std::to_string(days) + " -extfile " + p +
        ".ext");
    return {p + ".pem", p + ".key"};
}

CertificateFiles TestAuthority::SelfSigned(const std::string& base,
                                           const std::vector<std::string>& names) const {
    const std::string p = folder_ + "/" + base;
    // -addext takes the extension on the command line, so the trailing newline meant for a .ext
    // file is cut off.
    Run("openssl req -x509 " + std::string(kKeyOptions) + " -keyout " + p + ".key -out " + p +
        ".pem -days 30 -subj '/CN=" + names.front() + "' -addext '" +
        SubjectAltNames(names).substr(0, SubjectAltNames(names).size() - 1) + "'");
    return {p + ".pem", p + ".key"};
}

} // namespace platform::testing
