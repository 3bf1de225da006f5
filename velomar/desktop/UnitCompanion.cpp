/*
 * Writes and removes the native-messaging manifests through which Chromium, Google Chrome and
 * Firefox start this program as the companion extension's host. RegisterLibrary and
 * UnregisterLibrary act only for the companion library's name, compared without regard to case.
 * Both work on the three paths HostManifestFiles builds. The first two paths receive a
 * Chromium-style manifest that allows the extension origin; the third receives a Firefox-style
 * manifest that allows the extension id.
 */
#include "desktop/UnitCompanion.h"

#include "platform/ProgramPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <strings.h>

const char* const kCompanionLibrary = "VelomarAPI.DLL";
const char* const kHostName = "org.velomar.api";
// Pinned by the public key in the extension's manifest.
const char* const kChromiumExtensionOrigin = "chrome-extension://bblmepjkgceifidjfhhcgffmcbioialf/";
const char* const kFirefoxExtensionId = "companion@velomar.example";

namespace {

// An unset or empty XDG_CONFIG_HOME falls back to ~/.config.
QString ConfigHome() {
    const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
    return env.isEmpty() ? QDir::homePath() + "/.config" : env;
}

// strcasecmp makes "velomarapi.dll" count as the companion too.
bool IsCompanion(const std::string& fileName) {
    return strcasecmp(fileName.c_str(), kCompanionLibrary) == 0;
}

// "path" is the running program, so the browser launches this executable and talks to it over
// stdio.
void WriteManifest(const std::string& path, bool chromium) {
    QJsonObject m{{"name", kHostName},
                  {"description", "Velomar"},
                  {"path", QString::fromStdString(platform::ProgramPath())},
                  {"type", "stdio"}};
    if (chromium)
        m.insert("allowed_origins", QJsonArray{kChromiumExtensionOrigin});
    else
        m.insert("allowed_extensions", QJsonArray{kFirefoxExtensionId});
    // The browser's folder is created if it is missing. QSaveFile replaces the file only on
    // commit, and a failed open returns silently.
    const QString file = QString::fromStdString(path);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(QJsonDocument(m).toJson());
    out.commit();
}

} // namespace

std::vector<std::string> HostManifestFiles() {
    const QString name = QString(kHostName) + ".json";
    return {(ConfigHome() + "/chromium/NativeMessagingHosts/" + name).toStdString(),
            (ConfigHome() + "/google-chrome/NativeMessagingHosts/" + name).toStdString(),
            (QDir::homePath() + "/.mozilla/native-messaging-hosts/" + name).toStdString()};
}

void RegisterLibrary(const std::string& fileName) {
    if (!IsCompanion(fileName)) return;
    const std::vector<std::string> files = HostManifestFiles();
    // i < 2 depends on HostManifestFiles' order: the two Chromium-family paths come first and the
    // Mozilla path last.
    for (std::size_t i = 0; i < files.size(); ++i)
        WriteManifest(files[i], i < 2);
}

void UnregisterLibrary(const std::string& fileName) {
    if (!IsCompanion(fileName)) return;
    // Files that do not exist are simply not removed.
    for (const std::string& file : HostManifestFiles())
        QFile::remove(QString::fromStdString(file));
}
