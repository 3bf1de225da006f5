#pragma once
// Steps on the NetworkManager and logind mocks of a PrivateSystemBus.
#include "platform/dbus/testing/PrivateSystemBus.h"

#include <sstream>
#include <string>
#include <vector>

namespace platform::testing {

// Starts both mocks; false when either did not come up.
inline bool StartServiceMocks(PrivateSystemBus& bus) {
    return bus.StartMock("networkmanager", "org.freedesktop.NetworkManager") &&
           bus.StartMock("logind", "org.freedesktop.login1");
}

// Adds a connection profile; returns its object path. `bluetoothType` gives
// a Bluetooth profile its kind ("dun" or "panu").
inline std::string AddProfile(PrivateSystemBus& bus, const std::string& id, const std::string& type,
                              const std::string& bluetoothType = "") {
    std::string extra;
    if (!bluetoothType.empty()) extra = ", 'bluetooth': {'type': '" + bluetoothType + "'}";
    std::string out = bus.Python(
        "s = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager', "
        "'/org/freedesktop/NetworkManager/Settings'), 'org.freedesktop.NetworkManager.Settings')\n"
        "print(s.AddConnection(dbus.Dictionary({'connection': dbus.Dictionary({'id': '" +
        id + "', 'type': '" + type + "'}, signature='sv')" + extra +
        "}, signature='sa{sv}')), end='')");
    return out;
}

// Makes `profile` active as if the system had brought it up; returns the
// active connection's path.
inline std::string MakeActive(PrivateSystemBus& bus, const std::string& profile,
                              const std::string& name) {
    return bus.Python("m = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager', "
                      "'/org/freedesktop/NetworkManager'), 'org.freedesktop.DBus.Mock')\n"
                      "print(m.AddActiveConnection(dbus.Array([], signature='s'), '" +
                      profile + "', '/', '" + name + "', dbus.UInt32(2)), end='')");
}

// The first argument of every call of `method` on the object, in order.
inline std::vector<std::string> CallArguments(PrivateSystemBus& bus, const std::string& service,
                                              const std::string& path, const std::string& method) {
    const std::string out =
        bus.Python("m = dbus.Interface(bus.get_object('" + service + "', '" + path +
                   "'), 'org.freedesktop.DBus.Mock')\n"
                   "for c in m.GetMethodCalls('" +
                   method +
                   "'):\n"
                   "    print(str(c[1][0]) if len(c[1]) else '')");
    std::vector<std::string> args;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        args.push_back(line);
    return args;
}

inline std::vector<std::string> NetworkCalls(PrivateSystemBus& bus, const std::string& method) {
    return CallArguments(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                         method);
}

inline std::vector<std::string> LogindCalls(PrivateSystemBus& bus, const std::string& method) {
    return CallArguments(bus, "org.freedesktop.login1", "/org/freedesktop/login1", method);
}

inline void ClearCalls(PrivateSystemBus& bus) {
    bus.Python("for svc, p in [('org.freedesktop.NetworkManager', "
               "'/org/freedesktop/NetworkManager'), ('org.freedesktop.login1', "
               "'/org/freedesktop/login1')]:\n"
               "    dbus.Interface(bus.get_object(svc, p), "
               "'org.freedesktop.DBus.Mock').ClearCalls()");
}

// Replaces `method` of the object by one that fails with `message`; an empty
// `code` restores `restore` as its body.
inline void SetMethod(PrivateSystemBus& bus, const std::string& service, const std::string& path,
                      const std::string& iface, const std::string& method, const std::string& inSig,
                      const std::string& outSig, const std::string& code) {
    bus.Python("m = dbus.Interface(bus.get_object('" + service + "', '" + path +
               "'), 'org.freedesktop.DBus.Mock')\n"
               "m.AddMethod('" +
               iface + "', '" + method + "', '" + inSig + "', '" + outSig + "', \"" + code + "\")");
}

inline void FailActivation(PrivateSystemBus& bus, const std::string& message) {
    SetMethod(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
              "org.freedesktop.NetworkManager", "ActivateConnection", "ooo", "o",
              "raise dbus.exceptions.DBusException('" + message +
                  "', name='org.freedesktop.NetworkManager.UnknownError')");
}

inline void RestoreActivation(PrivateSystemBus& bus) {
    SetMethod(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
              "org.freedesktop.NetworkManager", "ActivateConnection", "ooo", "o",
              "ret = self.activate_connection(self, args[0], args[1], args[2])");
}

} // namespace platform::testing
