/*
 * Gives each SystemBusConnection a name of its own from a process-wide counter, so every instance
 * opens a separate bus connection and drops exactly that one when destroyed.
 */
#include "platform/dbus/SystemBus.h"

namespace platform {

namespace {
QString NextName() {
    static int counter = 0;
    return QStringLiteral("velomar-system-%1").arg(++counter);
}
} // namespace

SystemBusConnection::SystemBusConnection()
    : name_(NextName()), bus_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, name_)) {}

SystemBusConnection::~SystemBusConnection() {
    QDBusConnection::disconnectFromBus(name_);
}

} // namespace platform
