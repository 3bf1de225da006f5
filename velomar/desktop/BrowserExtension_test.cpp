// End to end in a real browser: headless Chromium with Velomar's extension,
// a page served by nginx on 127.0.0.1, and a running Velomar (offscreen) that
// the browser's host hands the addresses to. Skipped where node, the test's
// npm packages or Chromium are missing.
#include "desktop/UnitRoutines.h"
#include "platform/Registry.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/NginxServer.h"
#include "platform/testing/TempDir.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::testing::NginxServer;
using platform::testing::ReadFile;
using platform::testing::RunUntil;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

// Absolute paths in the source tree. The driver script gets the extension folder, a browser
// profile folder, the page URL and a mode.
const QString kExtension = VK_SOURCE_DIR "/velomar/extension";
const QString kDriver = VK_SOURCE_DIR "/velomar/extension/test/drive.mjs";

// Each test gets a fresh folder holding the program's link, settings, home and registry, an nginx
// that serves the page, and a running program. The browser runs later, in Drive.
class BrowserExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VK_WITH_WINDOWS) GTEST_SKIP() << "built without windows: no window to take hand-overs";
        node_ = QStandardPaths::findExecutable("node");
        if (node_.isEmpty()) GTEST_SKIP() << "node is not installed";
        if (!QFileInfo::exists(kExtension + "/test/node_modules/playwright-core"))
            GTEST_SKIP() << "playwright-core is not installed (scripts/setup-deps)";
        platform::testing::App();
        // The browser starts the host by the manifest's path: the program
        // placed in the test's folder.
        std::filesystem::create_symlink(VK_BINARY_DIR "/bin/velomar", dir_.File("velomar"));
        // Settings in CRLF lines. The test expects pack.zip to be captured and page.asp to stay
        // with the browser, and DownloadImmediately=0 leaves new jobs stored in the settings.
        WriteFile(dir_.File("velomar.ini"),
                  "[Main]\r\nInstalled=1\r\nInstalled.24=1\r\nInstalled.25=1\r\n"
                  "Installed.26=1\r\nInstalled.27=1\r\nInstalled.28=1\r\n"
                  "DownloadDirectory=" +
                      dir_.File("Download/") +
                      "\r\nDownloadImmediately=0\r\nAcceptedTerms=1\r\n"
                      "WebControl.Installed=1\r\nLogging=1\r\nShowAddURL=0\r\n"
                      "ClipboardMonitoring=0\r\nBrowserIntegration=1\r\n"
                      "BrowserExtensions=zip exe bin tar z gz bz2 a?? r?? lzh mp3\r\n"
                      "ExtensionExclusions=*/webmail.exe *.asp *.ram\r\n"
                      "[Languages]\r\nCurrent=-2\r\n");
        const QString home = QString::fromStdString(dir_.File("home"));
        ::mkdir(dir_.File("run").c_str(), 0700);
        // Every per-user location points into the test folder. Drive hands the same environment to
        // the browser, so the browser, the host it starts and the program share one registry and
        // one settings file.
        env_.insert("HOME", home);
        env_.insert("XDG_CONFIG_HOME", home + "/.config");
        env_.insert("XDG_DATA_HOME", QString::fromStdString(dir_.File("data")));
        env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_.File("run")));
        env_.insert("REGISTRY_DIR", QString::fromStdString(dir_.File("registry")));
        env_.insert("VELOMAR_PROGRAM_PATH", QString::fromStdString(dir_.File("velomar")));
        env_.insert("QT_QPA_PLATFORM", "offscreen");

        // Three links: pack.zip to be captured by a click, page.asp to stay with the browser, and
        // menu.zip, whose link text has markup inside and is expected back as the job's comment.
        WriteFile(server_.Root() + "/index.htm",
                  "<html><body>"
                  "<p><a id=zip href=\"/files/pack.zip\">Pack</a></p>"
                  "<p><a id=asp href=\"/files/page.asp\">Page</a></p>"
                  "<p><a id=menu href=\"/files/menu.zip\">The <b>menu</b> file</a></p>"
                  "</body></html>");
        for (const char* f : {"pack.zip", "page.asp", "menu.zip"})
            WriteFile(server_.Root() + "/files/" + f, std::string(1000, 'x'));

        // Velomar runs, has written its host manifests and browser values.
        velomar_.setProcessEnvironment(env_);
        velomar_.start(QString::fromStdString(dir_.File("velomar")), {});
        ASSERT_TRUE(velomar_.waitForStarted(10000));
        // The log line marks the end of start-up; the wait lasts up to 60 s and shows the
        // program's stderr if it fails.
        ASSERT_TRUE(RunUntil(
            [&] {
                return ReadFile(dir_.File("velomarLog.txt")).find("Registering DragDrop...") !=
                       std::string::npos;
            },
            60000))
            << velomar_.readAllStandardError().toStdString();
    }
    void TearDown() override {
        // There is nothing to stop when SetUp skipped before the start. Otherwise the program gets
        // SIGTERM, and SIGKILL after 20 s.
        if (velomar_.state() == QProcess::NotRunning) return;
        velomar_.terminate();
        if (!velomar_.waitForFinished(20000)) velomar_.kill();
        velomar_.waitForFinished();
    }

    // One run of the browser; skips where Chromium cannot start.
    QJsonObject Drive(const char* mode) {
        // The driver's stderr passes through to the test's output, while its stdout is kept as
        // JSON for the caller.
        QProcess driver;
        driver.setProcessEnvironment(env_);
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(node_, {kDriver, kExtension, env_.value("HOME") + "/.config/chromium",
                             QString::fromStdString(server_.Url("/index.htm")), mode});
        EXPECT_TRUE(driver.waitForStarted());
        // Runs until the driver exits, up to 120 s. Exit code 77 is the driver's request for a
        // skip.
        RunUntil([&] { return driver.state() == QProcess::NotRunning; }, 120000);
        EXPECT_EQ(driver.state(), QProcess::NotRunning) << "the browser did not finish";
        said_ = driver.readAllStandardOutput().toStdString();
        skipped_ = driver.exitCode() == 77;
        EXPECT_TRUE(skipped_ || driver.exitCode() == 0) << said_;
        // Output that is not a JSON object gives an empty object, so each later value check fails
        // instead of crashing.
        return QJsonDocument::fromJson(QByteArray::fromStdString(said_)).object();
    }

    // The settings file's job sections as "URL|Comment|Referer", once
    // `count` of them are there.
    std::vector<std::string> Jobs(std::size_t count) {
        // Rereads the whole file on each poll, for up to 30 s. On timeout it returns what it last
        // found, and the caller's comparison reports the gap.
        std::vector<std::string> jobs;
        RunUntil(
            [&] {
                jobs.clear();
                const std::string ini = ReadFile(dir_.File("velomar.ini"));
                std::size_t at = 0;
                while ((at = ini.find("\r\nURL=", at)) != std::string::npos) {
                    at += 6;
                    const auto line = [&](const char* key) {
                        // A job's section runs from the last "\r\n[" before its URL line to the
                        // next one, or to the end of the file, and a missing key yields an empty
                        // field. For example, a section with URL=u and Comment=c but no Referer
                        // gives "u|c|".
                        const std::size_t section = ini.rfind("\r\n[", at);
                        const std::size_t end = ini.find("\r\n[", at);
                        const std::string body = ini.substr(section, end - section);
                        const std::string k = std::string("\r\n") + key + "=";
                        const std::size_t p = body.find(k);
                        if (p == std::string::npos) return std::string();
                        const std::size_t e = body.find("\r\n", p + k.size());
                        return body.substr(p + k.size(), e - p - k.size());
                    };
                    jobs.push_back(line("URL") + "|" + line("Comment") + "|" + line("Referer"));
                }
                return jobs.size() >= count;
            },
            30000);
        return jobs;
    }

    // Members are built in this order and destroyed in reverse. The program's QProcess goes before
    // nginx stops, and the folder goes last.
    TempDir dir_;
    NginxServer server_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
    QProcess velomar_;
    QString node_;
    std::string said_;
    bool skipped_ = false;
};

TEST_F(BrowserExtensionTest, ClicksAndTheMenuBecomeJobsWhileCaptureIsOn) {
    const QJsonObject on = Drive("on");
    if (skipped_) GTEST_SKIP() << said_;
    EXPECT_EQ(on.value("extensionId").toString(), "bblmepjkgceifidjfhhcgffmcbioialf") << said_;
    EXPECT_EQ(on.value("menuTitle").toString(), "Download by Velomar...") << said_;
    const std::string page = server_.Url("/index.htm");
    // The click on pack.zip gives no comment, and the menu on menu.zip gives the link's text
    // without markup; both carry the page as referer.
    const std::vector<std::string> jobs = Jobs(2);
    EXPECT_EQ(jobs,
              (std::vector<std::string>{server_.Url("/files/pack.zip") + "||" + page,
                                        server_.Url("/files/menu.zip") + "|The menu file|" + page}))
        << said_;
    // The captured download went no further in the browser; the page was
    // not captured and downloaded there.
    for (const QJsonValue d : on.value("downloads").toArray()) {
        const QJsonObject o = d.toObject();
        if (o.value("url").toString().endsWith("pack.zip")) {
            EXPECT_NE(o.value("state").toString(), "complete") << said_;
        }
    }
    const QJsonArray asp = on.value("asp").toArray();
    ASSERT_EQ(asp.size(), 1) << said_;
    EXPECT_FALSE(asp[0].toObject().value("capture").toBool()) << said_;

    // Capture off, as the menu writes it: the browser keeps its download.
    {
        // REGISTRY_DIR is set only around this block, so that this Registry opens the same folder
        // the program was given.
        qputenv("REGISTRY_DIR", env_.value("REGISTRY_DIR").toUtf8());
        platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(kVelomarKey, false));
        reg.WriteInteger("BActive", 0);
        qunsetenv("REGISTRY_DIR");
    }
    // With capture off, the zip click stays in the browser and no third job appears.
    const QJsonObject off = Drive("off");
    const QJsonArray zip = off.value("zip").toArray();
    ASSERT_EQ(zip.size(), 1) << said_;
    EXPECT_FALSE(zip[0].toObject().value("capture").toBool()) << said_;
    EXPECT_EQ(Jobs(2).size(), 2u);
}

} // namespace
