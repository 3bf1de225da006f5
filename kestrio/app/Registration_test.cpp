/*
 * Tests registration, the extension identities and the stored options against a registry store and
 * a home placed in a temporary directory. StoreTest redirects both through environment variables
 * before each test and restores HOME afterwards. RegisterServer, the manifest paths and the option
 * functions therefore touch only the temporary tree.
 */
#include "kestrio/app/KesApp.h"
#include "kestrio/app/Registration.h"

#include "kestrio/app/KestrioKeys.h"
#include "kestrio/app/StoredOptions.h"
#include "platform/Registry.h"
#include "platform/testing/TempDir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace kestrio {
namespace {

// Registry store and home of the test's own.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldHome_ = qgetenv("HOME");
        qputenv("REGISTRY_DIR", (QString::fromStdString(dir_.Path()) + "/registry").toUtf8());
        qputenv("HOME", (QString::fromStdString(dir_.Path()) + "/home").toUtf8());
    }
    void TearDown() override {
        qputenv("HOME", oldHome_);
        qunsetenv("REGISTRY_DIR");
    }
    platform::testing::TempDir dir_;
    QByteArray oldHome_;
};

// An unreadable file records a test failure and yields an empty object, so the checks after it
// fail instead of crashing.
QJsonObject ReadJson(const std::string& path) {
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    return QJsonDocument::fromJson(f.readAll()).object();
}

TEST_F(StoreTest, RegisterWritesClassAndManifestsAndUnregisterRemovesThem) {
    std::string error;
    // The path contains a space, to show it is stored verbatim in both the registry value and the
    // manifest.
    ASSERT_TRUE(RegisterServer("/opt/kes trio/kestrio", error)) << error;
    platform::Registry reg(platform::RegistryHive::ClassesRoot);
    ASSERT_TRUE(reg.OpenKey(std::string("\\CLSID\\") + kClassGUID + "\\LocalServer32", false));
    EXPECT_EQ(reg.ReadString(""), "/opt/kes trio/kestrio");
    ASSERT_TRUE(reg.OpenKey("\\Kestrio.KesApp\\Clsid", false));
    EXPECT_EQ(reg.ReadString(""), kClassGUID);

    const QJsonObject chromium = ReadJson(ChromiumManifestPath());
    EXPECT_EQ(chromium["name"].toString(), "kestrio.kesapp");
    EXPECT_EQ(chromium["type"].toString(), "stdio");
    EXPECT_EQ(chromium["path"].toString(), "/opt/kes trio/kestrio");
    EXPECT_EQ(chromium["allowed_origins"].toArray()[0].toString(), kChromiumExtensionOrigin);
    const QJsonObject firefox = ReadJson(FirefoxManifestPath());
    EXPECT_EQ(firefox["allowed_extensions"].toArray()[0].toString(), kFirefoxExtensionId);
    // The manifest path follows the redirected HOME.
    EXPECT_NE(FirefoxManifestPath().find("/home/.mozilla/native-messaging-hosts/"),
              std::string::npos);

    ASSERT_TRUE(UnregisterServer(error)) << error;
    EXPECT_FALSE(reg.KeyExists(std::string("\\CLSID\\") + kClassGUID));
    EXPECT_FALSE(reg.KeyExists("\\Kestrio.KesApp"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ChromiumManifestPath())));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(FirefoxManifestPath())));
    // A second unregister finds no keys or files and must still succeed.
    EXPECT_TRUE(UnregisterServer(error)) << "nothing left to remove is no failure";
}

// The extension in the source tree is the one the manifests allow: its
// Chromium id derives from its public key, its Firefox id is stated.
TEST(ExtensionIdTest, ManifestsAllowTheExtensionOfTheSourceTree) {
    QFile f(VK_SOURCE_DIR "/kestrio/extension/manifest.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
    const QByteArray key = QByteArray::fromBase64(m["key"].toString().toLatin1());
    ASSERT_FALSE(key.isEmpty());
    // Recomputes the Chromium id. The decoded key is hashed with SHA-256, the first 32 hex digits
    // are kept, and each digit becomes 'a' plus its value, so hex 0 becomes 'a' and hex f becomes
    // 'p'.
    const QByteArray hash =
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
    QString id;
    for (char c : hash)
        id += QChar('a' + QByteArray(1, c).toInt(nullptr, 16));
    EXPECT_EQ("chrome-extension://" + id + "/", kChromiumExtensionOrigin);
    QString gecko; // under Firefox's own settings key
    // The id is taken from whichever top-level object holds a gecko entry, whatever that object's
    // own key is.
    for (const QJsonValue v : m)
        if (v.toObject().contains("gecko")) gecko = v["gecko"]["id"].toString();
    EXPECT_EQ(gecko, kFirefoxExtensionId);
    EXPECT_EQ(m["manifest_version"].toInt(), 3);
}

TEST_F(StoreTest, OptionsKeepStartValuesWithoutKeyAndRoundTripOnceStored) {
    TOptions o;
    // With no options key yet, LoadOptions returns early, so even the keyword and extension
    // defaults are not applied.
    LoadOptions(o);
    EXPECT_EQ(o.Advanced.KeyWords, "") << "defaults apply only when the key exists";
    EXPECT_EQ(o.Advanced.Extensions, "");
    EXPECT_FALSE(o.General.ShowPictures);

    o.General.DestinationFolder = "/tmp/pages";
    o.General.CreateSubFolder = true;
    o.General.ShowPictures = true;
    o.General.URLW = 321;
    o.Advanced.NotKeyPic = true;
    o.Advanced.KeyWords = ""; // replaced by the default when read back
    o.Advanced.Extensions = "zip pdf";
    o.Advanced.DoWithExtensions = 2;
    ASSERT_TRUE(SaveOptions(o)) << "the key is created when storing";
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(OptionKey::Folder, false));
    // Booleans are stored as integer values, with 1 for true.
    EXPECT_EQ(reg.GetDataType("ShowPictures"), platform::RegistryType::Integer);
    EXPECT_EQ(reg.ReadInteger("ShowPictures"), 1);

    TOptions back;
    LoadOptions(back);
    EXPECT_EQ(back.General.DestinationFolder, "/tmp/pages");
    EXPECT_TRUE(back.General.CreateSubFolder);
    EXPECT_TRUE(back.General.ShowPictures);
    EXPECT_EQ(back.General.URLW, 321);
    // TextW was never set, so it is stored as 0 and read back as 0.
    EXPECT_EQ(back.General.TextW, 0);
    EXPECT_FALSE(back.Advanced.NotExtPic);
    EXPECT_TRUE(back.Advanced.NotKeyPic);
    EXPECT_EQ(back.Advanced.KeyWords, "banner advertising");
    EXPECT_EQ(back.Advanced.Extensions, "zip pdf");
    EXPECT_EQ(back.Advanced.DoWithExtensions, 2);
}

} // namespace
} // namespace kestrio
