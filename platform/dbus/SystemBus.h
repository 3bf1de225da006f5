#pragma once
// A private connection to the system bus for one operation, closed when the
// object goes. Opening it afresh each time lets a bus that appears later (or
// another bus named by DBUS_SYSTEM_BUS_ADDRESS) be used.
#include <QDBusConnection>
#include <QString>

namespace platform {

class SystemBusConnection {
public:
    SystemBusConnection();
    ~SystemBusConnection();
    SystemBusConnection(const SystemBusConnection&) = delete;
    SystemBusConnection& operator=(const SystemBusConnection&) = delete;

    bool Connected() const { return bus_.isConnected(); }
    QDBusConnection& Bus() { return bus_; }

private:
    QString name_;
    QDBusConnection bus_;
};

} // namespace platform
