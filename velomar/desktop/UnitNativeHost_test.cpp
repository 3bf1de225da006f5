// The native-messaging host: the program itself, started as a browser starts
// it, with a test client speaking the framing over its stdin and stdout.
#include "desktop/UnitBrowserIntegration.h"
#include "desktop/UnitCompanion.h"
#include "desktop/UnitNativeHost.h"
#include "desktop/UnitRoutines.h"
#include "platform/Registry.h"
#include "platform/WindowMessages.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/TempDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::Registry;
using platform::testing::ReadFile;
using platform::testing::RunUntil;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

// Runs the built program the way a browser starts a native host. Passing the Chromium extension
// origin as its only argument sends it down the host path, and the test then talks to it over the
// process's stdin and stdout.
class Host {
public:
    Host() {
        proc_.start(QStringLiteral(VK_BINARY_DIR "/bin/velomar"),
                    {QString(kChromiumExtensionOrigin)});
        EXPECT_TRUE(proc_.waitForStarted(10000));
    }
    ~Host() {
        // Closing the write channel gives the host end-of-stream, which is its signal to finish.
        // The host gets ten seconds to end by itself before it is killed, so a host that never
        // ends cannot hang the test.
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(10000)) proc_.kill();
        proc_.waitForFinished();
    }
    // Writes the bytes as given, so a test can send bodies that are not JSON, or framing that is
    // broken.
    void SendRaw(const QByteArray& bytes) { proc_.write(bytes); }
    void Send(const QJsonObject& o) {
        SendRaw(FrameHostMessage(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    // The next `n` answers, in order.
    std::vector<QJsonObject> Answers(std::size_t n, int timeoutMs = 40000) {
        // Collects answers until `n` have arrived or the timeout passes. On a timeout fewer
        // answers come back, which is why each test asserts the count before indexing.
        std::vector<QJsonObject> got;
        RunUntil(
            [&] {
                // Output arrives in arbitrary pieces, so bytes pile up in buffer_ across passes
                // and a frame split between reads is completed on a later pass.
                buffer_ += proc_.readAllStandardOutput();
                while (buffer_.size() >= 4) {
                    std::uint32_t len = 0;
                    // The length is copied in the machine's byte order, as the framing requires.
                    // For example, a 17-byte body keeps the loop waiting until at least 21 bytes
                    // are buffered.
                    std::memcpy(&len, buffer_.constData(), 4);
                    if (buffer_.size() < 4 + static_cast<qsizetype>(len)) break;
                    got.push_back(QJsonDocument::fromJson(buffer_.mid(4, len)).object());
                    // Bytes belonging to a later frame stay in buffer_ for the next call.
                    buffer_.remove(0, 4 + len);
                }
                return got.size() >= n;
            },
            timeoutMs);
        return got;
    }
    // The exit status once the host ended by itself.
    int Ended() {
        RunUntil([&] { return proc_.state() == QProcess::NotRunning; }, 20000);
        // Returns -1 when the host was still running after twenty seconds.
        return proc_.state() == QProcess::NotRunning ? proc_.exitCode() : -1;
    }

private:
    QProcess proc_;
    QByteArray buffer_;
};

// Each test gets its own temporary folder. The registry, the runtime directory and the program
// path all point into it through environment variables, which the started host inherits.
class NativeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::App();
        setenv("VELOMAR_PROGRAM_PATH", dir.File("velomar").c_str(), 1);
        setenv("REGISTRY_DIR", dir.File("registry").c_str(), 1);
        ::mkdir(dir.File("run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kVelomarKey, true));
        // Turns browser capture and aggressive capture on and sets the lists the capture test
        // relies on: zip and exe are captured and *.asp pages are excluded.
        reg.WriteInteger("BActive", 1);
        reg.WriteInteger("AggressiveCapturing", 1);
        reg.WriteString("BrowserExtensions", "zip exe a??");
        reg.WriteString("BrowserExtensionExclusions", "*.asp");
        // Adds two context-menu entries, one whose target lies in the test's program folder and
        // one pointing elsewhere. The hello test expects the first one's name as menuText.
        ASSERT_TRUE(reg.OpenKey(std::string(kMenuExtKey) + "\\Baixar com o Velomar...", true));
        reg.WriteString("", dir.File("velomarGet.htm"));
        ASSERT_TRUE(reg.OpenKey(std::string(kMenuExtKey) + "\\Someone else's", true));
        reg.WriteString("", "/elsewhere/page.htm");
    }
    // Takes whatever hand-over the registry holds as {url, comment, referer}, or an empty vector
    // when none is waiting.
    std::vector<std::string> TakeHandOver() {
        std::string url, comment, referer;
        if (!TakeRegistryURL(url, comment, referer)) return {};
        return {url, comment, referer};
    }

    TempDir dir;
};

TEST_F(NativeHostTest, AnswersHelloAndCaptureQuestions) {
    Host host;
    host.Send({{"type", "hello"}});
    // The extension match ignores case, so Pack.ZIP is captured under "zip".
    host.Send({{"type", "shouldCapture"}, {"url", "http://h/Pack.ZIP"}});
    host.Send({{"type", "shouldCapture"}, {"url", "http://h/page.asp"}});
    host.Send({{"type", "shouldCapture"}, {"url", "http://h/go.php?u=http://m/x.exe&s=1"}});
    const auto a = host.Answers(4);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].value("menuText").toString(), "Baixar com o Velomar...");
    EXPECT_TRUE(a[0].value("active").toBool());
    EXPECT_TRUE(a[1].value("capture").toBool());
    EXPECT_FALSE(a[2].value("capture").toBool());
    EXPECT_TRUE(a[3].value("capture").toBool());
    EXPECT_EQ(a[3].value("url").toString(), "http://m/x.exe");

    // Capture off: nothing is captured.
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kVelomarKey, false));
    // The value is written while the host is still running, so the next answer shows that the host
    // reads it for each question rather than once at start.
    reg.WriteInteger("BActive", 0);
    host.Send({{"type", "shouldCapture"}, {"url", "http://h/Pack.ZIP"}});
    const auto off = host.Answers(1);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_FALSE(off[0].value("capture").toBool());
}

TEST_F(NativeHostTest, BadMessagesGetAnErrorAnswer) {
    Host host;
    // Five bad messages in turn: text that is not JSON, a JSON array instead of an object, an
    // unknown type, an add whose url is a number, and an empty body. Each gets an error answer
    // without ending the host.
    host.SendRaw(FrameHostMessage("{not json"));
    host.SendRaw(FrameHostMessage("[1,2]"));
    host.Send({{"type", "launch"}});
    host.Send({{"type", "add"}, {"url", 3}});
    host.SendRaw(FrameHostMessage(""));
    host.Send({{"type", "hello"}}); // and it still answers
    const auto a = host.Answers(6);
    ASSERT_EQ(a.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a[i].value("type").toString(), "error") << i;
    EXPECT_EQ(a[5].value("type").toString(), "hello");
    host.SendRaw(QByteArray(2, 'x')); // cut short: the browser went away
}

TEST_F(NativeHostTest, OversizedAndGarbageFramingAreRefused) {
    {
        Host host;
        // A 2 MB body is far over kMaxHostMessage (64 KiB). The host answers "message too long"
        // and exits with status 1 without reading further.
        host.SendRaw(FrameHostMessage(QByteArray(2 * 1024 * 1024, 'a')));
        const auto a = host.Answers(1);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].value("error").toString(), "message too long");
        EXPECT_EQ(host.Ended(), 1);
    }
    {
        Host host;
        host.SendRaw("GET / HTTP/1.1\r\n\r\n"); // a length of far too many bytes
        const auto a = host.Answers(1);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].value("type").toString(), "error");
        // Garbage framing ends the host with status 1, just as the oversized frame does.
        EXPECT_EQ(host.Ended(), 1);
    }
}

TEST_F(NativeHostTest, WithoutARunningInstanceVelomarStartsAndTakesEveryHandOver) {
    if (!VK_WITH_WINDOWS) GTEST_SKIP() << "built without windows: no window to take hand-overs";
    // Writes the settings of the program the host will start into the folder that the program path
    // points at.
    WriteFile(dir.File("velomar.ini"),
              "[Main]\r\nInstalled=1\r\nInstalled.24=1\r\nInstalled.25=1\r\nInstalled.26=1\r\n"
              "Installed.27=1\r\nInstalled.28=1\r\nDownloadImmediately=0\r\nAcceptedTerms=1\r\n"
              "WebControl.Installed=1\r\nLogging=1\r\nShowAddURL=0\r\nClipboardMonitoring=0\r\n"
              "[Languages]\r\nCurrent=-2\r\n");
    // What "Shell" names: the program, offscreen, in the test's folders.
    const std::string script = dir.File("start-velomar");
    // The script records its own process id and then execs the program, so that id is the
    // program's and can be signalled at the end. HOME and the XDG folders keep the program inside
    // the test folder, and the offscreen platform needs no display.
    WriteFile(script, "#!/bin/sh\necho $$ > '" + dir.File("pid") + "'\nexport HOME='" +
                          dir.File("home") + "' XDG_CONFIG_HOME='" + dir.File("config") +
                          "' XDG_DATA_HOME='" + dir.File("data") +
                          "' QT_QPA_PLATFORM=offscreen\nexec '" VK_BINARY_DIR "/bin/velomar'\n");
    ::chmod(script.c_str(), 0700);
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kVelomarKey, false));
        // The host starts whatever "Shell" names when no running instance answers the hand-over
        // message.
        reg.WriteString("Shell", script);
    }
    const auto log = [&] { return ReadFile(dir.File("velomarLog.txt")); };
    {
        Host host;
        // The second waits until the started program has taken the first.
        host.Send({{"type", "add"},
                   {"url", "http://h/a.zip"},
                   {"comment", "A file"},
                   {"referer", "http://h/page.htm"}});
        host.Send({{"type", "add"}, {"url", "http://h/b.zip"}});
        // Allows ninety seconds, since the first answer waits for a whole program start.
        const auto a = host.Answers(2, 90000);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_TRUE(a[0].value("ok").toBool());
        EXPECT_TRUE(a[1].value("ok").toBool());
    }
    const auto jobs = [&] {
        const std::string ini = ReadFile(dir.File("velomar.ini"));
        return ini.find("URL=http://h/a.zip") != std::string::npos &&
               ini.find("URL=http://h/b.zip") != std::string::npos;
    };
    // The started program keeps its jobs in velomar.ini, so both URLs appearing there shows that
    // each hand-over reached it. The log is printed on failure.
    EXPECT_TRUE(RunUntil(jobs, 60000)) << log();
    const std::string ini = ReadFile(dir.File("velomar.ini"));
    EXPECT_NE(ini.find("Comment=A file"), std::string::npos);
    EXPECT_NE(ini.find("Referer=http://h/page.htm"), std::string::npos);
    EXPECT_EQ(TakeHandOver(), std::vector<std::string>{}); // nothing left behind

    // The started program (the script's process, replaced by it) ends.
    const pid_t pid = std::atoi(ReadFile(dir.File("pid")).c_str());
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(
        RunUntil([&] { return log().find("Session Finished.") != std::string::npos; }, 30000))
        << log();
}

TEST_F(NativeHostTest, HandOversInARowAllArrive) {
    // A running instance as the main window behaves: it answers at once and
    // takes the key at its next tick.
    std::vector<std::vector<std::string>> taken;
    // The test process itself plays the running instance. It listens for the registered hand-over
    // message, answers kRegistryURLAnswer at once and takes the registry key 100 ms later on a
    // timer.
    platform::RegisteredMessage message(kRegistryURLMessage);
    ASSERT_TRUE(message.Listen([&](std::int64_t, std::int64_t) {
        QTimer::singleShot(100, [&] {
            auto values = TakeHandOver();
            if (!values.empty()) taken.push_back(values);
        });
        return std::int64_t{kRegistryURLAnswer};
    }));
    Host host;
    host.Send({{"type", "add"}, {"url", "http://h/1.zip"}, {"comment", "one"}});
    host.Send({{"type", "add"}, {"url", "http://h/2.zip"}, {"referer", "http://h/"}});
    const auto a = host.Answers(2);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(a[0].value("ok").toBool());
    EXPECT_TRUE(a[1].value("ok").toBool());
    // Both hand-overs must arrive separately, so the second add cannot overwrite the first before
    // the delayed take. Fields that were not sent come back as empty strings.
    ASSERT_TRUE(RunUntil([&] { return taken.size() == 2; }, 20000));
    EXPECT_EQ(taken[0], (std::vector<std::string>{"http://h/1.zip", "one", ""}));
    EXPECT_EQ(taken[1], (std::vector<std::string>{"http://h/2.zip", "", "http://h/"}));
}

TEST(NativeHostCommandLine, Recognised) {
    // A Chromium origin is enough, alone or followed by Chromium's extra --parent-window argument.
    EXPECT_TRUE(IsNativeHostCommandLine({"chrome-extension://abc/"}));
    EXPECT_TRUE(IsNativeHostCommandLine({"chrome-extension://abc/", "--parent-window=0"}));
    TempDir dir;
    const std::string manifest = dir.File("org.velomar.api.JSON");
    WriteFile(manifest, "{}");
    // The Firefox form needs the first argument to name an existing manifest file. A missing file,
    // a plain URL pair, no arguments, one URL and three arguments are all refused.
    EXPECT_TRUE(IsNativeHostCommandLine({manifest, "companion@velomar.example"}));
    EXPECT_FALSE(IsNativeHostCommandLine({dir.File("missing.json"), "companion@velomar.example"}));
    EXPECT_FALSE(IsNativeHostCommandLine({"http://h/list.json", "http://h/b.zip"}));
    EXPECT_FALSE(IsNativeHostCommandLine({}));
    EXPECT_FALSE(IsNativeHostCommandLine({"http://h/list.json"}));
    EXPECT_FALSE(IsNativeHostCommandLine({"http://h/a.json", "http://h/b.zip", "x"}));
}

TEST(CompanionManifests, WrittenAndRemoved) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    setenv("HOME", dir.File("home").c_str(), 1);
    setenv("VELOMAR_PROGRAM_PATH", dir.File("bin/velomar").c_str(), 1);
    // Lists three manifests: two Chromium-family folders under $XDG_CONFIG_HOME and the Firefox
    // folder under $HOME/.mozilla.
    const auto files = HostManifestFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], dir.File("config/chromium/NativeMessagingHosts/org.velomar.api.json"));
    EXPECT_EQ(files[1], dir.File("config/google-chrome/NativeMessagingHosts/org.velomar.api.json"));
    EXPECT_EQ(files[2], dir.File("home/.mozilla/native-messaging-hosts/org.velomar.api.json"));
    // Registering a library other than the companion writes no manifest, while registering
    // "velomarapi.dll" writes all three.
    RegisterLibrary("other.dll");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(files[0])));
    RegisterLibrary("velomarapi.dll");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QJsonObject m =
            QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(files[i]))).object();
        EXPECT_EQ(m.value("name").toString(), "org.velomar.api");
        EXPECT_EQ(m.value("type").toString(), "stdio");
        EXPECT_EQ(m.value("path").toString().toStdString(), dir.File("bin/velomar"));
        // The two Chromium-family manifests list allowed_origins and the Firefox one lists
        // allowed_extensions, each with a single entry.
        const char* list = i < 2 ? "allowed_origins" : "allowed_extensions";
        EXPECT_EQ(m.value(list).toArray().size(), 1) << files[i];
    }
    // Unregistering the companion library removes every manifest.
    UnregisterLibrary(kCompanionLibrary);
    for (const std::string& f : files)
        EXPECT_FALSE(QFile::exists(QString::fromStdString(f))) << f;
}

} // namespace
