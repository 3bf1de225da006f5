#pragma once
// Real FTP servers started by a test on 127.0.0.1 (a free port), each with
// its own configuration and folder in a temp folder and passive ports on
// 127.0.0.1; the constructor returns once the server accepts connections,
// the destructor stops it. Tests skip when the server is not installed.
//  - PyFtpServer: pyftpdlib with one user (password) and anonymous login.
//  - VsftpdServer: vsftpd, anonymous only, run by the launching user.
#include "platform/testing/TempDir.h"

#include <string>
#include <sys/types.h>

namespace platform::testing {

class PyFtpServer {
public:
    static bool Available();
    static constexpr const char* kUser = "ana";
    static constexpr const char* kPassword = "p@ss word";

    // bytesPerSecond > 0 limits each data connection to that rate.
    explicit PyFtpServer(int bytesPerSecond = 0);
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    int Port() const { return port_; }
    // The folder served (the root of both logins).
    std::string Root() const { return dir_.File("root"); }
    // "ftp://" + credentials + "127.0.0.1:<port>" + path
    std::string Url(const std::string& path, const std::string& credentials = "") const;

private:
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

class VsftpdServer {
public:
    static bool Available();

    VsftpdServer();
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    int Port() const { return port_; }
    std::string Root() const { return dir_.File("root"); }
    std::string Url(const std::string& path) const;

private:
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace platform::testing
