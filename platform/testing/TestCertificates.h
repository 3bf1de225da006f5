#pragma once
// An authority of a test's own and the server certificates it issues, made
// with the openssl command line in a folder of the test. Tests point
// SSL_CERT_FILE at CaFile() so that the programs trust exactly this authority.
#include <string>
#include <vector>

namespace platform::testing {

struct CertificateFiles {
    std::string certificate; // PEM
    std::string key;         // PEM
};

class TestAuthority {
public:
    // Makes the authority's key and certificate in `folder`.
    explicit TestAuthority(std::string folder);

    const std::string& CaFile() const { return caFile_; }

    // A server certificate for `names` (host names or IP addresses, the first
    // one also as the common name), valid for `days` from now; a negative
    // number gives one that expired that many days ago. `base` names the files.
    CertificateFiles Issue(const std::string& base, const std::vector<std::string>& names,
                           int days = 30) const;
    // A certificate for `names` that signs itself: no authority vouches for it.
    CertificateFiles SelfSigned(const std::string& base,
                                const std::vector<std::string>& names) const;

private:
    std::string folder_;
    std::string caFile_;
    std::string caKey_;
};

} // namespace platform::testing
