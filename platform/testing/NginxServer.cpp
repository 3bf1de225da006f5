/*
 * Runs a private nginx for one test. The constructor picks the served folder, makes the logs and
 * temp folders and calls Start. Start writes a configuration built from NginxOptions and the
 * chosen port, spawns nginx in the foreground and waits until it accepts connections. When every
 * attempt fails, Start throws with the error log's text. The destructor calls Stop, which ends the
 * child recorded in pid_; AccessLog reads back the log in the format the configuration sets.
 */
#include "platform/testing/NginxServer.h"

#include "platform/testing/ChildProcess.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace platform::testing {

namespace {

// A fixed path to the binary; PATH is never searched.
constexpr const char* kNginx = "/usr/sbin/nginx";

} // namespace

NginxServer::NginxServer(NginxOptions options) : options_(std::move(options)), dir_("vk-nginx") {
    // An empty options.root serves dir_/www; a given root is used as it stands and is created if
    // it is missing.
    root_ = options_.root.empty() ? dir_.File("www") : options_.root;
    std::filesystem::create_directories(root_);
    // nginx writes its pid and both logs under logs and its request body and proxy buffers under
    // temp, so both folders must exist before it starts.
    for (const char* sub : {"logs", "temp"})
        std::filesystem::create_directories(dir_.File(sub));
    Start();
}

NginxServer::~NginxServer() {
    Stop();
}

std::string NginxServer::Url(const std::string& path) const {
    const char* scheme = options_.tlsCertificate.empty() ? "http" : "https";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> NginxServer::AccessLog() const {
    std::vector<std::string> lines;
    // The whole log is read on each call, so each call returns every request so far, one line
    // each, in the vk format.
    std::istringstream in(ReadFile(dir_.File("logs/access.log")));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void NginxServer::Start() {
    // One password file per protected location, named by its index so the location blocks below
    // can name htpasswd0, htpasswd1 and so on. These files do not depend on the port, so they are
    // written once before the retries; {PLAIN} makes nginx compare the password as stored text.
    for (std::size_t i = 0; i < options_.basicAuth.size(); ++i) {
        const auto& p = options_.basicAuth[i];
        WriteFile(dir_.File("htpasswd" + std::to_string(i)),
                  p.user + ":{PLAIN}" + p.password + "\n");
    }
    // A port taken between FreePort and nginx's bind makes nginx exit: try anew.
    std::string lastError;
    // At most five attempts, each with a new port and a freshly written configuration.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        const std::string t = dir_.Path();
        std::ostringstream c;
        // With daemon off and master_process off, the spawned process is the server itself, so
        // pid_ is what Stop must end. keepalive_timeout 0 closes each connection after one
        // response.
        c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
          << "pid " << t << "/logs/nginx.pid;\n"
          << "error_log " << t << "/logs/error.log warn;\n"
          << "events { worker_connections 512; }\n"
          << "http {\n"
          << "  default_type application/octet-stream;\n"
          << "  types { text/html html htm; text/plain txt; }\n"
          << "  log_format vk '$request|$http_range|$status|$body_bytes_sent';\n"
          << "  access_log " << t << "/logs/access.log vk;\n"
          << "  client_body_temp_path " << t << "/temp/body;\n"
          << "  proxy_temp_path " << t << "/temp/proxy;\n"
          << "  fastcgi_temp_path " << t << "/temp/fastcgi;\n"
          << "  uwsgi_temp_path " << t << "/temp/uwsgi;\n"
          << "  scgi_temp_path " << t << "/temp/scgi;\n"
          << "  sendfile on;\n  keepalive_timeout 0;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port_ << (options_.tlsCertificate.empty() ? "" : " ssl")
          << ";\n"
          << "    server_name localhost;\n"
          << "    root " << root_ << ";\n";
        // Each protected prefix gets basic authentication with its own realm and its own password
        // file.
        for (std::size_t i = 0; i < options_.basicAuth.size(); ++i) {
            const auto& p = options_.basicAuth[i];
            c << "    location " << p.location << " {\n"
              << "      auth_basic \"" << p.realm << "\";\n"
              << "      auth_basic_user_file " << t << "/htpasswd" << i << ";\n    }\n";
        }
        // location = matches only the exact path, so a redirect does not reach the paths below it.
        for (const auto& [from, to] : options_.redirects)
            c << "    location = " << from << " { return 302 " << to << "; }\n";
        if (!options_.tlsCertificate.empty())
            c << "    ssl_certificate " << options_.tlsCertificate << ";\n"
              << "    ssl_certificate_key " << options_.tlsKey << ";\n";
        if (options_.slowRate > 0)
            c << "    location /slow/ { limit_rate " << options_.slowRate << "; }\n";
        // The extra lines go last in the server block, and then the server and http blocks close.
        c << options_.extraServerConfig << "\n  }\n}\n";
        const std::string conf = dir_.File("nginx.conf");
        WriteFile(conf, c.str());

        // -p makes relative paths resolve inside the temp folder and -e sends start-up errors to
        // its own log, which is the text the exception reports.
        const std::string prefix = t + "/";
        const std::string errorLog = t + "/logs/error.log";
        const char* argv[] = {kNginx,       "-p", prefix.c_str(),   "-c",
                              conf.c_str(), "-e", errorLog.c_str(), nullptr};
        pid_ = SpawnChild(argv);
        // On success the loop ends with pid_ and port_ set. Otherwise the error log is kept for
        // the message and the child is stopped before the next port is tried.
        if (WaitAccepting(pid_, port_, 10)) return;
        lastError = ReadFile(errorLog);
        Stop();
    }
    throw std::runtime_error("NginxServer: nginx did not start: " + lastError);
}

void NginxServer::Stop() {
    StopChild(pid_, 5);
}

} // namespace platform::testing
