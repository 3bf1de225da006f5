/*
 * Starts real FTP servers as child processes for tests. One is pyftpdlib, run by a Python launcher
 * written into a scratch directory; the other is vsftpd, run with a generated configuration. Each
 * constructor serves the directory's root on loopback, on a port from FreePort, and tries up to
 * five ports before it throws. The destructors stop the child, and Available lets a test check
 * that the program is installed before it uses it.
 */
#include "platform/testing/FtpServers.h"

#include "platform/testing/ChildProcess.h"

#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::testing {

namespace {

// Debian's interpreter: the module is installed for it, not for others on PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPyFtpModule = "/usr/lib/python3/dist-packages/pyftpdlib";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// The arguments after the script path are root, port, user, password, log and rate. The named user
// gets the "elr" permissions (change directory, list, retrieve), and anonymous logins see the same
// root. A positive rate limits data writes to that many bytes per second.
const char* const kLauncher = R"(import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
root, port, user, password, log, rate = sys.argv[1:7]
logging.basicConfig(filename=log, level=logging.WARNING)
auth = DummyAuthorizer()
auth.add_user(user, password, root, perm="elr")
auth.add_anonymous(root)
FTPHandler.authorizer = auth
FTPHandler.banner = "test server ready"
if int(rate) > 0:
    ThrottledDTPHandler.write_limit = int(rate)
    FTPHandler.dtp_handler = ThrottledDTPHandler
server = FTPServer(("127.0.0.1", int(port)), FTPHandler)
server.max_cons = 512
server.serve_forever()
)";

} // namespace

bool PyFtpServer::Available() {
    return ::access(kPython, X_OK) == 0 && ::access(kPyFtpModule, R_OK) == 0;
}

PyFtpServer::PyFtpServer(int bytesPerSecond) : dir_("vk-pyftp") {
    const std::string launcher = dir_.File("server.py");
    WriteFile(launcher, kLauncher);
    WriteFile(dir_.File("root/.keep"), "");
    // Each attempt takes a fresh port. A child that does not start accepting is stopped before the
    // next try, and the last log goes into the error.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        const std::string root = Root(), port = std::to_string(port_), log = dir_.File("log.txt");
        const std::string rate = std::to_string(bytesPerSecond);
        const char* argv[] = {kPython,   launcher.c_str(), root.c_str(), port.c_str(), kUser,
                              kPassword, log.c_str(),      rate.c_str(), nullptr};
        pid_ = SpawnChild(argv);
        if (WaitAccepting(pid_, port_, 20)) return;
        StopChild(pid_, 5);
    }
    throw std::runtime_error("PyFtpServer: the server did not start: " +
                             ReadFile(dir_.File("log.txt")));
}

PyFtpServer::~PyFtpServer() {
    StopChild(pid_, 5);
}

std::string PyFtpServer::Url(const std::string& path, const std::string& credentials) const {
    return "ftp://" + credentials + "127.0.0.1:" + std::to_string(port_) + path;
}

bool VsftpdServer::Available() {
    return ::access(kVsftpd, X_OK) == 0;
}

VsftpdServer::VsftpdServer() : dir_("vk-vsftpd") {
    WriteFile(dir_.File("root/.keep"), "");
    WriteFile(dir_.File("empty/.keep"), "");
    // The anonymous root must not be writable by its user.
    ::chmod(Root().c_str(), 0755);
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        // The passive window runs from this port to 200 above it, capped at 65535, so a start of
        // 65400 ends at 65535.
        const int pasv = FreePort();
        std::ostringstream c;
        // Only anonymous, read-only logins are allowed. background=NO keeps vsftpd in the
        // foreground, so the spawned pid is the server that StopChild ends.
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
          << "listen_port=" << port_ << "\n"
          << "run_as_launching_user=YES\nbackground=NO\nseccomp_sandbox=NO\n"
          << "anonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n"
          << "anon_root=" << Root() << "\n"
          << "secure_chroot_dir=" << dir_.File("empty") << "\n"
          << "pasv_enable=YES\npasv_address=127.0.0.1\n"
          // A window of ports from a free one; vsftpd picks among them.
          << "pasv_min_port=" << pasv
          << "\npasv_max_port=" << (pasv + 200 > 65535 ? 65535 : pasv + 200) << "\n"
          << "max_clients=0\nmax_per_ip=0\n"
          << "xferlog_enable=NO\nvsftpd_log_file=" << dir_.File("log.txt") << "\n";
        const std::string conf = dir_.File("vsftpd.conf");
        WriteFile(conf, c.str());
        const char* argv[] = {kVsftpd, conf.c_str(), nullptr};
        pid_ = SpawnChild(argv);
        if (WaitAccepting(pid_, port_, 20)) return;
        StopChild(pid_, 5);
    }
    throw std::runtime_error("VsftpdServer: vsftpd did not start");
}

VsftpdServer::~VsftpdServer() {
    StopChild(pid_, 5);
}

// Takes no credentials, because only anonymous logins are enabled.
std::string VsftpdServer::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace platform::testing
