/*
 * Asks logind for PowerOff or Reboot over a connection opened for that one call, and turns a
 * missing bus or an error reply into false with a reason. CurrentSystemPower returns the installed
 * replacement while one is set, else the file-level LogindPower.
 */
#include "platform/dbus/SystemPower.h"

#include "platform/dbus/SystemBus.h"

#include <QDBusError>
#include <QDBusMessage>

namespace platform {

namespace {

LogindPower gLogind;
SystemPower* gInstalled = nullptr;

bool AskLogind(const char* method, std::string& error) {
    SystemBusConnection bus;
    if (!bus.Connected()) {
        error = bus.Bus().lastError().message().toStdString();
        // A failed connection can carry an empty message; the fallback keeps `error` non-empty,
        // which the absent-service test checks.
        if (error.empty()) error = "no system bus";
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", method);
    call << false; // not interactive
    // Blocks for up to 25 s; a call that gets no answer in time also comes back as an
    // ErrorMessage.
    const QDBusMessage reply = bus.Bus().call(call, QDBus::Block, 25000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        error = reply.errorMessage().toStdString();
        // Some error replies have no text, only a name such as
        // org.freedesktop.DBus.Error.AccessDenied.
        if (error.empty()) error = reply.errorName().toStdString();
        return false;
    }
    return true;
}

} // namespace

SystemPower& CurrentSystemPower() {
    return gInstalled ? *gInstalled : gLogind;
}

void SetSystemPower(SystemPower* power) {
    gInstalled = power;
}

bool LogindPower::PowerOff(std::string& error) {
    return AskLogind("PowerOff", error);
}

bool LogindPower::Reboot(std::string& error) {
    return AskLogind("Reboot", error);
}

} // namespace platform
