#pragma once
// A system bus of the test's own: a dbus-daemon on a unix socket in a temp
// folder, named by DBUS_SYSTEM_BUS_ADDRESS for the test process and its
// children, with python3-dbusmock templates standing for the system services.
#include "platform/testing/ChildProcess.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/TempDir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform::testing {

class PrivateSystemBus {
public:
    // Starts the daemon; check Started() (a test without dbus-daemon fails).
    PrivateSystemBus() {
        WriteFile(dir_.File("bus.conf"),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" +
                      dir_.File("bus") +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        address_ = "unix:path=" + dir_.File("bus");
        const std::string config = "--config-file=" + dir_.File("bus.conf");
        const char* argv[] = {"/usr/bin/dbus-daemon", config.c_str(), "--nofork", nullptr};
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        daemon_ = SpawnChild(argv);
        started_ = RunUntil([this] { return Connected(); }, 20000);
    }
    ~PrivateSystemBus() {
        for (pid_t& p : mocks_)
            StopChild(p, 5);
        StopChild(daemon_, 5);
        QDBusConnection::disconnectFromBus("vk-test-bus");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool Started() const { return started_; }
    const std::string& Address() const { return address_; }

    // Starts dbusmock's `templ` and waits until it owns `busName`.
    bool StartMock(const char* templ, const char* busName) {
        // Its record of calls goes to a file of the folder, not the test's output.
        const std::string log = dir_.File(std::string(templ) + ".log");
        const char* argv[] = {
            "/usr/bin/python3", "-m",   "dbusmock", "--system", "--template", templ, "-l",
            log.c_str(),        nullptr};
        mocks_.push_back(SpawnChild(argv));
        return RunUntil(
            [this, busName] {
                QDBusConnection bus = Bus();
                return bus.isConnected() && bus.interface()->isServiceRegistered(busName).value();
            },
            30000);
    }

    // Runs python3 `code` (with dbus and dbusmock importable, `bus` the system
    // bus) and returns what it printed.
    std::string Python(const std::string& code) const {
        const std::string script = dir_.File("step.py");
        WriteFile(script, "import dbus, dbusmock\nbus = dbus.SystemBus()\n" + code + "\n");
        const std::string cmd = "/usr/bin/python3 " + script;
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            EXPECT_EQ(::pclose(p), 0) << code;
        }
        return out;
    }

private:
    QDBusConnection Bus() const {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromStdString(address_), "vk-test-bus");
        if (!bus.isConnected()) QDBusConnection::disconnectFromBus("vk-test-bus");
        return bus;
    }
    bool Connected() const {
        if (!std::filesystem::exists(dir_.File("bus"))) return false;
        return Bus().isConnected();
    }

    TempDir dir_{"vk-bus"};
    std::string address_;
    pid_t daemon_ = -1;
    std::vector<pid_t> mocks_;
    bool started_ = false;
};

} // namespace platform::testing
