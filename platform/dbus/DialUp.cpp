/*
 * Implements dial-up through NetworkManager's D-Bus API on the system bus. EntryNames, Dial and
 * HangUpAll each open a SystemBusConnection and issue blocking calls through Call; Property, Paths
 * and SettingsOf decode the replies. Dial finds a profile by its connection id and activates it.
 * It then waits on an ActiveStateWatch until Activated, Deactivated or the timeout, and records
 * the active path so HangUpAll can recognise it later. CurrentDialUp returns the DialUp given to
 * SetDialUp, or the NetworkManager instance when none is set. A bus that cannot be reached gives
 * empty results rather than errors.
 */
#include "platform/dbus/DialUp.h"

#include "platform/dbus/ActiveStateWatch.h"
#include "platform/dbus/SystemBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <iterator>

namespace platform {

namespace {

// NetworkManager's service name, object paths and interface names; kService is the destination of
// every method call made through Call.
const char* const kService = "org.freedesktop.NetworkManager";
const char* const kManagerPath = "/org/freedesktop/NetworkManager";
const char* const kManager = "org.freedesktop.NetworkManager";
const char* const kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
const char* const kSettings = "org.freedesktop.NetworkManager.Settings";
const char* const kProfile = "org.freedesktop.NetworkManager.Settings.Connection";
const char* const kActive = "org.freedesktop.NetworkManager.Connection.Active";
// Default timeout for Call. Dial passes its own timeout for ActivateConnection instead.
constexpr int kCallMs = 10000;

using namespace nm;

NetworkManagerDialUp gNetworkManager;
// Set by SetDialUp; passing nullptr restores gNetworkManager. The pointer is not owned.
DialUp* gInstalled = nullptr;

// QDBus::Block makes this wait for the reply, an error or the timeout, and the reply is returned
// as it came. Callers test it with Failed before reading any arguments.
QDBusMessage Call(QDBusConnection& bus, const QString& path, const char* iface, const char* method,
                  const QList<QVariant>& args = {}, int timeoutMs = kCallMs) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, timeoutMs);
}

// A false result guarantees at least one argument, so callers may read arguments().at(0) right
// after the check.
bool Failed(const QDBusMessage& reply) {
    return reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty();
}

// Properties.Get wraps the value in a QDBusVariant, which is unwrapped here. On failure the result
// is an invalid QVariant, which reads as an empty string or 0.
QVariant Property(QDBusConnection& bus, const QString& path, const char* iface, const char* name) {
    const QDBusMessage r =
        Call(bus, path, "org.freedesktop.DBus.Properties", "Get", {QString(iface), QString(name)});
    if (Failed(r)) return {};
    return r.arguments().at(0).value<QDBusVariant>().variant();
}

// An array of object paths arrives as a QDBusArgument. Any other value yields an empty list.
QList<QDBusObjectPath> Paths(const QVariant& v) {
    QList<QDBusObjectPath> paths;
    if (v.canConvert<QDBusArgument>()) v.value<QDBusArgument>() >> paths;
    return paths;
}

using ProfileSettings = QMap<QString, QVariantMap>;

// The reply is a map of setting groups, each a map of names to values. On failure the map is
// empty, so value("connection").value("id") reads as an empty string.
ProfileSettings SettingsOf(QDBusConnection& bus, const QString& profile) {
    ProfileSettings s;
    const QDBusMessage r = Call(bus, profile, kProfile, "GetSettings");
    if (!Failed(r) && r.arguments().at(0).canConvert<QDBusArgument>())
        r.arguments().at(0).value<QDBusArgument>() >> s;
    return s;
}

QList<QDBusObjectPath> Profiles(QDBusConnection& bus) {
    const QDBusMessage r = Call(bus, kSettingsPath, kSettings, "ListConnections");
    if (Failed(r)) return {};
    return Paths(r.arguments().at(0));
}

// Indexed by NetworkManager's reason number, so reasons 0 to 14 have texts. Example: 10 gives
// "Authentication failed.", while 99 gives the fallback with the number.
std::string ReasonText(uint reason) {
    static const char* const texts[] = {
        "The reason is unknown.",
        "No reason was given.",
        "The connection was disconnected by the user.",
        "The device the connection was using was disconnected.",
        "The service providing the connection was stopped.",
        "The IP configuration of the connection was invalid.",
        "The connection attempt timed out.",
        "The service providing the connection did not start in time.",
        "The service providing the connection failed to start.",
        "The secrets of the connection were not provided.",
        "Authentication failed.",
        "The connection was removed.",
        "A connection this one depends on failed.",
        "The device could not be set up.",
        "The device was removed.",
    };
    if (reason < std::size(texts)) return texts[reason];
    return "The connection failed (reason " + std::to_string(reason) + ").";
}

// The reply is ignored, so a failed deactivation goes unreported.
void Deactivate(QDBusConnection& bus, const QString& active) {
    Call(bus, kManagerPath, kManager, "DeactivateConnection",
         {QVariant::fromValue(QDBusObjectPath(active))});
}

} // namespace

// Receives the active connection's state changes while a dial waits.
DialUp& CurrentDialUp() {
    return gInstalled ? *gInstalled : gNetworkManager;
}

void SetDialUp(DialUp* dialUp) {
    gInstalled = dialUp;
}

// Ids come in the order ListConnections gives them. Profiles whose settings or id cannot be read
// are skipped.
std::vector<std::string> NetworkManagerDialUp::EntryNames() {
    std::vector<std::string> names;
    SystemBusConnection bus;
    if (!bus.Connected()) return names;
    for (const QDBusObjectPath& p : Profiles(bus.Bus())) {
        const QString id =
            SettingsOf(bus.Bus(), p.path()).value("connection").value("id").toString();
        if (!id.isEmpty()) names.push_back(id.toStdString());
    }
    return names;
}

DialUp::Result NetworkManagerDialUp::Dial(const std::string& entry, int timeoutMs) {
    SystemBusConnection bus;
    if (!bus.Connected()) return {};
    // The name as written, else the first that differs only in letter case
    // (the preferences select an entry that way).
    QString profile, caseless;
    const QString wanted = QString::fromStdString(entry);
    // Example: with profiles "Work VPN" and then "work vpn", the entry "work vpn" matches the
    // second exactly and the scan stops. If only "Work VPN" existed, the caseless match would be
    // used.
    for (const QDBusObjectPath& p : Profiles(bus.Bus())) {
        const QString id =
            SettingsOf(bus.Bus(), p.path()).value("connection").value("id").toString();
        if (id == wanted) {
            profile = p.path();
            break;
        }
        if (caseless.isEmpty() && id.compare(wanted, Qt::CaseInsensitive) == 0) caseless = p.path();
    }
    if (profile.isEmpty()) profile = caseless;
    if (profile.isEmpty()) return {};

    // Passes "/" for the device and for the specific object, leaving both for NetworkManager to
    // choose.
    const QDBusMessage r =
        Call(bus.Bus(), kManagerPath, kManager, "ActivateConnection",
             {QVariant::fromValue(QDBusObjectPath(profile)),
              QVariant::fromValue(QDBusObjectPath("/")), QVariant::fromValue(QDBusObjectPath("/"))},
             timeoutMs);
    // The human-readable error message is preferred; the error name is used only when that message
    // is empty.
    if (r.type() == QDBusMessage::ErrorMessage) {
        std::string reason = r.errorMessage().toStdString();
        return {Outcome::Failed, reason.empty() ? r.errorName().toStdString() : reason};
    }
    if (Failed(r)) return {Outcome::Failed, "No answer from the network service."};
    const QString active = r.arguments().at(0).value<QDBusObjectPath>().path();
    // Recorded before the wait, so HangUpAll can match this path whatever the outcome. Only the
    // most recent dial is remembered.
    dialConnection_ = active.toStdString();

    // The subscription is made before State is read. A signal already handled sets Changed, so the
    // older property value cannot overwrite it.
    ActiveStateWatch watch;
    bus.Bus().connect(kService, active, kActive, "StateChanged", &watch,
                      SLOT(StateChanged(uint, uint)));
    const QVariant state = Property(bus.Bus(), active, kActive, "State");
    if (!watch.Changed && state.isValid()) watch.State = state.toUInt();
    // A terminal state needs no wait. Otherwise the nested loop ends on an Activated or
    // Deactivated signal, or when the single-shot timer fires after timeoutMs.
    if (watch.State != Activated && watch.State != Deactivated) {
        QTimer::singleShot(timeoutMs, &watch.Loop, &QEventLoop::quit);
        watch.Loop.exec();
    }
    if (watch.State == Activated) return {Outcome::Connected, {}};
    Deactivate(bus.Bus(), active); // a half-open connection is taken down
    if (watch.State == Deactivated) return {Outcome::Failed, ReasonText(watch.Reason)};
    // Integer division: a timeout of 45500 reads as "45 seconds", and one of 500 reads as "0
    // seconds".
    return {Outcome::Failed, "The connection did not come up within " +
                                 std::to_string(timeoutMs / 1000) + " seconds."};
}

// Deactivates the connection this object last dialed, along with any active connection of type
// gsm, cdma or pppoe. A bluetooth connection is deactivated only if its profile's bluetooth type
// is "dun".
void NetworkManagerDialUp::HangUpAll() {
    SystemBusConnection bus;
    if (!bus.Connected()) return;
    const QList<QDBusObjectPath> actives =
        Paths(Property(bus.Bus(), kManagerPath, kManager, "ActiveConnections"));
    for (const QDBusObjectPath& a : actives) {
        const QString type = Property(bus.Bus(), a.path(), kActive, "Type").toString();
        bool dialUp = a.path().toStdString() == dialConnection_ || type == "gsm" ||
                      type == "cdma" || type == "pppoe";
        if (!dialUp && type == "bluetooth") {
            const QString profile = Property(bus.Bus(), a.path(), kActive, "Connection")
                                        .value<QDBusObjectPath>()
                                        .path();
            dialUp =
                SettingsOf(bus.Bus(), profile).value("bluetooth").value("type").toString() == "dun";
        }
        if (dialUp) Deactivate(bus.Bus(), a.path());
    }
}

} // namespace platform
