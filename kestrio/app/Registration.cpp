/*
 * Registers and unregisters the program. RegisterServer writes the class, program id, type library
 * and interface keys into the ClassesRoot hive of the registry store, then writes one
 * native-messaging host manifest for Chromium and one for Firefox under the home folder.
 * UnregisterServer deletes those four key trees and both manifest files. Both stop at the first
 * failure and report it in error, without undoing the steps already done.
 */
#include "kestrio/app/Registration.h"

#include "kestrio/app/KesApp.h"
#include "platform/Cp1252.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace kestrio {

// Serves as the manifest's name and as the manifest file name.
const char* const kHostName = "kestrio.kesapp";
// The extension's id follows from the public key in its manifest.json ("key"):
// the first 128 bits of its SHA-256, each hex digit written as 'a' to 'p'.
const char* const kChromiumExtensionOrigin = "chrome-extension://pjjkekdnjaapniacpcaenhlnolhddapc/";
const char* const kFirefoxExtensionId = "kestrio@tamrisk.example";

namespace {

// On Unix QDir::homePath follows HOME, so the tests can move the manifests into a temporary home.
QString Home() {
    return QDir::homePath();
}

std::string ClassKey() {
    return std::string("\\CLSID\\") + kClassGUID;
}
std::string TypeLibKey() {
    return std::string("\\TypeLib\\") + kTypeLibGUID;
}
std::string InterfaceKey() {
    return std::string("\\Interface\\") + kInterfaceGUID;
}

// Opens the key, creating it if needed, and writes its unnamed default value; the write is skipped
// when the open fails.
bool SetDefault(platform::Registry& reg, const std::string& key, const std::string& value) {
    return reg.OpenKey(key, true) && reg.WriteString("", value);
}

// A Chromium manifest lists allowed origins and a Firefox manifest lists allowed extension ids, so
// exactly one of the two is written. The path stays UTF-8.
bool WriteManifest(const std::string& path, const std::string& exePath, bool chromium,
                   std::string& error) {
    QJsonObject m;
    m["name"] = kHostName;
    m["description"] = "KesApp Object";
    m["path"] = QString::fromStdString(exePath);
    m["type"] = "stdio";
    if (chromium)
        m["allowed_origins"] = QJsonArray{kChromiumExtensionOrigin};
    else
        m["allowed_extensions"] = QJsonArray{kFirefoxExtensionId};
    const QString qpath = QString::fromStdString(path);
    QDir().mkpath(QFileInfo(qpath).absolutePath());
    // QSaveFile replaces the target only on commit, so an earlier manifest stays whole if writing
    // fails. A folder that mkpath could not make shows up here as an open failure.
    QSaveFile f(qpath);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(m).toJson()) < 0 || !f.commit()) {
        error = "Cannot write " + path + ": " + f.errorString().toStdString();
        return false;
    }
    return true;
}

bool RemoveFile(const std::string& path, std::string& error) {
    QFile f(QString::fromStdString(path));
    // A file that is not there counts as removed, so unregistering twice succeeds.
    if (!f.exists() || f.remove()) return true;
    error = "Cannot remove " + path + ": " + f.errorString().toStdString();
    return false;
}

} // namespace

std::string ChromiumManifestPath() {
    return (Home() + "/.config/chromium/NativeMessagingHosts/" + kHostName + ".json").toStdString();
}

std::string FirefoxManifestPath() {
    return (Home() + "/.mozilla/native-messaging-hosts/" + kHostName + ".json").toStdString();
}

bool RegisterServer(const std::string& exePath, std::string& error) {
    platform::Registry reg(platform::RegistryHive::ClassesRoot);
    // The registry values take the path in CP1252, while the manifests below get the UTF-8 path.
    const std::string exe = platform::Utf8ToCp1252(exePath);
    const bool ok = SetDefault(reg, ClassKey(), "KesApp Object") &&
                    SetDefault(reg, ClassKey() + "\\LocalServer32", exe) &&
                    SetDefault(reg, ClassKey() + "\\ProgID", kProgID) &&
                    SetDefault(reg, ClassKey() + "\\Version", "1.0") &&
                    SetDefault(reg, ClassKey() + "\\TypeLib", kTypeLibGUID) &&
                    SetDefault(reg, std::string("\\") + kProgID, "KesApp Object") &&
                    SetDefault(reg, std::string("\\") + kProgID + "\\Clsid", kClassGUID) &&
                    SetDefault(reg, TypeLibKey() + "\\1.0", "Kestrio Library") &&
                    SetDefault(reg, TypeLibKey() + "\\1.0\\0\\linux", exe) &&
                    SetDefault(reg, InterfaceKey(), "IKesApp") &&
                    SetDefault(reg, InterfaceKey() + "\\TypeLib", kTypeLibGUID) &&
                    reg.OpenKey(InterfaceKey() + "\\TypeLib", false) &&
                    reg.WriteString("Version", "1.0");
    // Runs whether or not the chain stopped early.
    reg.CloseKey();
    if (!ok) {
        error = "Cannot write the registration to the registry store in " +
                platform::RegistryDir().toStdString();
        return false;
    }
    // Chromium's manifest is written first. If it fails, Firefox's is not attempted and the
    // registry keys stay.
    return WriteManifest(ChromiumManifestPath(), exePath, true, error) &&
           WriteManifest(FirefoxManifestPath(), exePath, false, error);
}

bool UnregisterServer(std::string& error) {
    platform::Registry reg(platform::RegistryHive::ClassesRoot);
    for (const std::string& key :
         {ClassKey(), std::string("\\") + kProgID, TypeLibKey(), InterfaceKey()}) {
        // Absent keys are skipped. A failed delete stops the loop and leaves the later keys and
        // both manifests in place.
        if (reg.KeyExists(key) && !reg.DeleteKey(key)) {
            error = "Cannot remove " + key + " from the registry store";
            return false;
        }
    }
    return RemoveFile(ChromiumManifestPath(), error) && RemoveFile(FirefoxManifestPath(), error);
}

} // namespace kestrio
