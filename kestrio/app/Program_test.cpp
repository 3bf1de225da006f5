// The program itself: registration switches and the automation mode that a
// browser starts, spoken to over a pipe in native-messaging framing.
#include "kestrio/app/KesApp.h"
#include "kestrio/app/NativeMessaging.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/NginxServer.h"
#include "platform/testing/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace kestrio {
namespace {

using platform::testing::TempDir;

// The built program under the build directory, started as a child process by each test here.
const QString kExe = VK_BINARY_DIR "/bin/kestrio";

class ProgramTest : public ::testing::Test {
protected:
    // Every path the program takes from the environment points into the test's temporary
    // directory, so registration touches no real user's manifests or registry files. The offscreen
    // platform lets the program start without a display.
    void SetUp() override {
        platform::testing::App();
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("REGISTRY_DIR", QString::fromStdString(dir_.File("registry")));
        env_.insert("VELOMAR_PROGRAM_PATH", QString::fromStdString(dir_.File("kestrio")));
        env_.insert("HOME", QString::fromStdString(dir_.File("home")));
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("KESTRIO_SERVER", QString::fromStdString(server_.Url("")));
    }
    // Waits up to 30 seconds for the program to end and returns its exit code, copying standard
    // error into err when asked.
    int Run(const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(kExe, args);
        EXPECT_TRUE(p.waitForFinished(30000));
        if (err) *err = p.readAllStandardError();
        return p.exitCode();
    }
    // rel starts with a slash and names the manifest folder under the test's home.
    QString Manifest(const char* rel) const {
        return QString::fromStdString(dir_.File("home")) + rel + "/kestrio.kesapp.json";
    }
    TempDir dir_{"kesapp-prog"};
    platform::testing::NginxServer server_;
    QProcessEnvironment env_;
};

TEST_F(ProgramTest, RegServerAndUnregServerInAnyCaseAfterSlashOrDash) {
    ASSERT_EQ(Run({"/RegServer"}), 0);
    const QString chromium = Manifest("/.config/chromium/NativeMessagingHosts");
    const QString firefox = Manifest("/.mozilla/native-messaging-hosts");
    QFile f(chromium);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(m["path"].toString(), QFileInfo(kExe).absoluteFilePath());
    EXPECT_TRUE(QFile::exists(firefox));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir_.File("registry"))));

    // The switch is accepted in lower case after a dash as well as in mixed case after a slash.
    ASSERT_EQ(Run({"-unregserver"}), 0);
    EXPECT_FALSE(QFile::exists(chromium));
    EXPECT_FALSE(QFile::exists(firefox));

    // A home that cannot take the manifests: reported, and the program fails.
    platform::testing::WriteFile(dir_.File("blocked"), "x");
    // HOME is now a plain file, so the manifest folders cannot be made under it.
    env_.insert("HOME", QString::fromStdString(dir_.File("blocked")));
    QString err;
    EXPECT_EQ(Run({"-REGSERVER"}, &err), 1);
    EXPECT_TRUE(err.contains("Cannot write")) << err.toStdString();

    // An unknown switch gives exit code 2 and the usage text.
    EXPECT_EQ(Run({"--bogus"}, &err), 2);
    EXPECT_TRUE(err.contains("usage:"));
}

// A browser's side of the connection.
struct Browser {
    QProcess p;
    FrameReader reader;
    void Send(const QByteArray& json) { p.write(FrameMessage(json)); }
    // Polls the program's output for up to 20 seconds, feeding it through the frame reader and
    // parsing each whole message. It can return fewer than n messages, which is why callers check
    // the size.
    std::vector<QJsonObject> WaitFor(size_t n) {
        std::vector<QJsonObject> got;
        platform::testing::RunUntil(
            [&] {
                const QByteArray b = p.readAllStandardOutput();
                reader.Feed(b.constData(), b.size());
                QByteArray m;
                while (reader.Take(m))
                    got.push_back(QJsonDocument::fromJson(m).object());
                return got.size() >= n;
            },
            20000);
        return got;
    }
};

// A Start call whose snapshot is a minimal page with a single element.
const char* kStart = R"({"call":"Start","id":1,"snapshot":{"version":1,"window":{
    "url":"http://127.0.0.1/p.htm","document":{"title":"P",
    "all":[{"tagName":"HTML","outerHTML":"<HTML></HTML>"}]}}}})";

TEST_F(ProgramTest, StartedByTheBrowserAnswersAndLivesWhileAnyoneHoldsTheObject) {
    // Chromium's start: the caller's origin. The dialog keeps the object after
    // the extension lets go, so the process stays.
    Browser chromium;
    chromium.p.setProcessEnvironment(env_);
    // The single argument is the caller's origin, matching the allowed origin in the Chromium
    // manifest.
    chromium.p.start(kExe, {"chrome-extension://pjjkekdnjaapniacpcaenhlnolhddapc/"});
    ASSERT_TRUE(chromium.p.waitForStarted());
    chromium.Send(kStart);
    std::vector<QJsonObject> got = chromium.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["answer"].toString(), "Start");
    EXPECT_TRUE(got[0]["ok"].toBool()) << QJsonDocument(got[0]).toJson().toStdString();
    // Closing the input stands for the extension letting go, yet the process must still be running
    // after 500 ms.
    chromium.p.closeWriteChannel();
    EXPECT_FALSE(chromium.p.waitForFinished(500)) << "the dialog still holds the object";
    chromium.p.kill();
    chromium.p.waitForFinished();

    // Firefox's start: the manifest's path and the add-on's id. Without a
    // successful Start, letting go ends the process.
    Browser firefox;
    firefox.p.setProcessEnvironment(env_);
    firefox.p.start(kExe,
                    {Manifest("/.mozilla/native-messaging-hosts"), "kestrio@tamrisk.example"});
    ASSERT_TRUE(firefox.p.waitForStarted());
    // Open is sent without any earlier Start, so it must fail with an error object that carries a
    // numeric code.
    firefox.Send(R"({"call":"Open","id":2})");
    got = firefox.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0]["ok"].toBool());
    EXPECT_EQ(got[0]["error"].toObject()["code"].toInt(), -2147352567);
    // With nothing else holding the object, closing the input ends the process normally, with exit
    // code 0, within 10 seconds.
    firefox.p.closeWriteChannel();
    ASSERT_TRUE(firefox.p.waitForFinished(10000));
    EXPECT_EQ(firefox.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(firefox.p.exitCode(), 0);
}

} // namespace
} // namespace kestrio
