// The whole way from the browser: headless Chromium with Kestrio's extension
// loaded shows a page served on 127.0.0.1 (text selected, a frame of its own
// site and one of another port, pictures, a stylesheet); its toolbar button
// starts Kestrio through the native-messaging manifest that /REGSERVER wrote
// into the test's own profile. Kestrio receives the snapshot (compared with
// a fixture) and, as KESTRIO_SAVE_TO tells it, saves and relinks the page.
// The browser is driven by kestrio/extension/test/drive.mjs (playwright-core,
// installed by scripts/setup-deps); without Chromium the test is skipped.
#include "kestrio/app/StoredOptions.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/NginxServer.h"
#include "platform/testing/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <gtest/gtest.h>

namespace kestrio {
namespace {

using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

const QString kExe = VK_BINARY_DIR "/bin/kestrio";
const QString kExtension = VK_SOURCE_DIR "/kestrio/extension";
const QString kDriver = VK_SOURCE_DIR "/kestrio/extension/test/drive.mjs";
const std::string kFixture = VK_SOURCE_DIR "/kestrio/extension/test/page-snapshot.json";

// The site: the page and what it links to on one server, the refusing frame
// on another.
void WriteSite(const std::string& root, const std::string& otherRoot, int otherPort) {
    const std::string other = "http://127.0.0.1:" + std::to_string(otherPort);
    WriteFile(root + "/d/page.htm", R"(<!DOCTYPE html>
<html><head><title>Pictures and frames</title>
<link rel="stylesheet" href="style.css"></head>
<body>
<p id="chosen">Read <a href="one.htm">the first page</a> and <a href="two.htm">the second</a>,
get <a href="files/get.zip">the archive</a>.</p>
<p><a href="three.htm">not in the selection</a> <a href="mailto:me@example.org">mail</a></p>
<img src="pic.gif" alt="a"> <img src="/img/logo.gif" alt="b">
<iframe src="menu.htm"></iframe>
<iframe src=")" + other + R"(/ad.htm"></iframe>
</body></html>
)");
    WriteFile(root + "/d/style.css", "body { background: url(back.gif) }\n");
    WriteFile(root + "/d/menu.htm",
              "<html><head><title>Menu</title></head><body><a href=\"one.htm\">Home</a>"
              "</body></html>\n");
    for (const char* name : {"one", "two", "three"})
        WriteFile(root + "/d/" + name + ".htm",
                  std::string("<html><body><a href=\"page.htm\">back</a> ") + name +
                      "</body></html>\n");
    WriteFile(root + "/d/files/get.zip", "PK\x05\x06 an empty archive");
    const std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    WriteFile(root + "/d/pic.gif", gif);
    WriteFile(root + "/d/back.gif", gif);
    WriteFile(root + "/img/logo.gif", gif);
    WriteFile(otherRoot + "/ad.htm",
              "<html><head><title>Ad</title></head><body><a href=\"/buy.htm\">Buy</a>"
              "</body></html>\n");
}

// The snapshot's text with the servers' ports replaced by names.
QJsonObject Normalised(std::string text, int port, int otherPort) {
    for (const auto& [p, name] : {std::pair{port, "PORT"}, std::pair{otherPort, "OTHER_PORT"}}) {
        const std::string from = "127.0.0.1:" + std::to_string(p);
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), std::string("127.0.0.1:") + name);
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// A browser with the extension, a profile and a Kestrio of the test's own.
class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        node_ = QStandardPaths::findExecutable("node");
        if (node_.isEmpty()) GTEST_SKIP() << "node is not installed";
        if (!QFileInfo::exists(VK_SOURCE_DIR
                               "/kestrio/extension/test/node_modules/playwright-core"))
            GTEST_SKIP() << "playwright-core is not installed (scripts/setup-deps)";
        platform::testing::App();
        QDir().mkpath(out_);
        env_.insert("HOME", home_);
        env_.insert("XDG_CONFIG_HOME", home_ + "/.config");
        env_.insert("REGISTRY_DIR", QString::fromStdString(dir_.File("registry")));
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("KESTRIO_SAVE_TO", out_);
        env_.insert("KESTRIO_SNAPSHOT_COPY", received_);

        // Archives go to the browser's own download handling.
        qputenv("REGISTRY_DIR", env_.value("REGISTRY_DIR").toUtf8());
        TOptions options;
        options.Advanced.Extensions = "zip";
        options.Advanced.DoWithExtensions = 1;
        ASSERT_TRUE(SaveOptions(options));
        qunsetenv("REGISTRY_DIR");

        // The host manifest, as a user installs it.
        QProcess reg;
        reg.setProcessEnvironment(env_);
        reg.start(kExe, {"/REGSERVER"});
        ASSERT_TRUE(reg.waitForFinished(30000));
        ASSERT_EQ(reg.exitCode(), 0) << reg.readAllStandardError().toStdString();
    }

    // Shows the page with the element `selector` selected and presses the
    // toolbar button; the outcome of the extension's run. Skips the test
    // where Chromium cannot start.
    QJsonObject Press(const std::string& address, const QString& selector) {
        // The profile is Chromium's default folder under this HOME, which is
        // also where it looks for host manifests.
        QProcess driver;
        driver.setProcessEnvironment(env_);
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(node_, {kDriver, kExtension, home_ + "/.config/chromium",
                             QString::fromStdString(address), selector});
        EXPECT_TRUE(driver.waitForStarted());
        platform::testing::RunUntil([&] { return driver.state() == QProcess::NotRunning; }, 90000);
        EXPECT_EQ(driver.state(), QProcess::NotRunning) << "the browser did not finish";
        said_ = driver.readAllStandardOutput().toStdString();
        skipped_ = driver.exitCode() == 77;
        EXPECT_TRUE(skipped_ || driver.exitCode() == 0) << said_;
        return QJsonDocument::fromJson(QByteArray::fromStdString(said_)).object();
    }

    QString node_;
    TempDir dir_{"kes-extension"};
    const QString home_ = QString::fromStdString(dir_.File("home"));
    const QString out_ = QString::fromStdString(dir_.File("out"));
    const QString received_ = QString::fromStdString(dir_.File("received.json"));
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
    std::string said_;
    bool skipped_ = false;
};

TEST_F(ExtensionTest, ToolbarButtonHandsThePageToKestrioWhichSavesIt) {
    platform::testing::NginxServer site, other;
    WriteSite(site.Root(), other.Root(), other.Port());
    const QJsonObject outcome = Press(site.Url("/d/page.htm"), "#chosen");
    if (skipped_) GTEST_SKIP() << said_;
    ASSERT_FALSE(HasFailure());

    // What the extension sent is what a browser's script sees of the page.
    EXPECT_TRUE(outcome["answer"].toObject()["ok"].toBool()) << said_;
    const QJsonObject got =
        Normalised(ReadFile(received_.toStdString()), site.Port(), other.Port());
    const QJsonObject want = Normalised(ReadFile(kFixture), site.Port(), other.Port());
    EXPECT_TRUE(got == want) << QJsonDocument(got).toJson().toStdString();

    // Kestrio handed the archive back; the browser downloaded it.
    const std::string zip = site.Url("/d/files/get.zip");
    ASSERT_EQ(outcome["navigated"].toArray().size(), 1) << said_;
    EXPECT_EQ(outcome["navigated"][0].toString().toStdString(), zip);
    EXPECT_EQ(outcome["downloadStates"][0].toString(), "complete") << said_;
    int zipRequests = 0;
    for (const std::string& line : site.AccessLog())
        if (line.rfind("GET /d/files/get.zip ", 0) == 0) ++zipRequests;
    EXPECT_EQ(zipRequests, 1) << "fetched by the browser alone";

    // A context-menu click finds its frame's path from inside each frame the
    // page may read: the top and the frame of its own site.
    std::vector<QJsonValue> paths;
    for (const QJsonValue& p : outcome["framePaths"].toArray())
        paths.push_back(p);
    std::sort(paths.begin(), paths.end(), [](const QJsonValue& a, const QJsonValue& b) {
        return a.toArray().size() < b.toArray().size();
    });
    ASSERT_EQ(paths.size(), 2u) << said_;
    EXPECT_EQ(paths[0].toArray(), QJsonArray());
    EXPECT_EQ(paths[1].toArray(), QJsonArray{QJsonValue(0)});

    // Saved without a window: the links of the selection, relinked.
    const std::string index = ReadFile(out_.toStdString() + "/INDEX.HTM");
    EXPECT_NE(index.find("the first page"), std::string::npos) << index;
    EXPECT_TRUE(QFileInfo::exists(out_ + "/one.htm"));
    EXPECT_TRUE(QFileInfo::exists(out_ + "/two.htm"));
    EXPECT_FALSE(QFileInfo::exists(out_ + "/three.htm")) << "not in the selection";
    EXPECT_NE(index.find("href=\"one.htm\""), std::string::npos) << index;
    EXPECT_EQ(index.find(site.Url("/d/one.htm")), std::string::npos) << index;
}

// A page whose snapshot is above the 1 MB a browser passes in one message
// reaches Kestrio in chunks, whole, characters beyond the first plane
// included, and is saved.
TEST_F(ExtensionTest, APageAboveOneMegabyteArrivesInChunksAndIsSaved) {
    platform::testing::NginxServer site;
    std::string text;
    int i = 0;
    for (; text.size() < 1100 * 1024; ++i)
        text += "line " + std::to_string(i) + " caf\u00e9 \U0001F600 \"quoted\" <b>bold</b>\n";
    WriteFile(site.Root() + "/big.htm",
              "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Big</title></head>"
              "<body><p id=\"chosen\"><a href=\"one.htm\">the first page</a></p><pre>" +
                  text + "</pre><p>END OF THE BIG PAGE</p></body></html>\n");
    WriteFile(site.Root() + "/one.htm", "<html><body>one</body></html>\n");
    const QJsonObject outcome = Press(site.Url("/big.htm"), "#chosen");
    if (skipped_) GTEST_SKIP() << said_;
    ASSERT_FALSE(HasFailure());

    const QJsonObject answer = outcome["answer"].toObject();
    EXPECT_TRUE(answer["ok"].toBool()) << said_;
    EXPECT_TRUE(answer["transfer"].isString()) << "sent in chunks: " << said_;
    const QJsonObject got =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(received_.toStdString())))
            .object();
    const QString html = got["window"]["document"]["all"][1]["outerHTML"].toString();
    EXPECT_GT(html.toUtf8().size(), 1024 * 1024);
    EXPECT_TRUE(html.contains(QString::fromUtf8("line 0 café 😀 \"quoted\" <b>bold</b>")));
    EXPECT_TRUE(html.contains("END OF THE BIG PAGE"));

    const std::string index = ReadFile(out_.toStdString() + "/INDEX.HTM");
    EXPECT_NE(index.find("line " + std::to_string(i - 1) + " caf\xE9 ? "), std::string::npos)
        << "the whole page, in Windows-1252";
    EXPECT_NE(index.find("END OF THE BIG PAGE"), std::string::npos);
    EXPECT_TRUE(QFileInfo::exists(out_ + "/one.htm"));
}

} // namespace
} // namespace kestrio
