// Saves from the terminal against a hostile server of the test's own: names
// that would hide or overwrite files, a picture named like a page's
// temporary file, endless and stalling bodies, refused addresses, "." and
// "..", and links to other sites. Every save runs in a folder that already
// holds the user's files, beside files outside it, and nothing that existed
// may change.
#include "platform/testing/EventLoop.h"
#include "platform/testing/FaultServer.h"
#include "platform/testing/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>

namespace {

using platform::testing::FaultRoute;
using platform::testing::FaultServer;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every entry under `root` (links not followed) with its kind and content:
// "file <sha256>", "dir" or "link -> <target>".
std::map<std::string, std::string> Tree(const std::string& root) {
    // Keys are paths relative to root, such as "a/b.txt", so two snapshots of the same folder
    // compare entry by entry as whole maps.
    std::map<std::string, std::string> tree;
    const QDir base(QString::fromStdString(root));
    // Hidden and System bring in dot-files and dangling links, and NoDotAndDotDot keeps "." and
    // ".." out of the map.
    QDirIterator it(base.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const std::string name = base.relativeFilePath(info.filePath()).toStdString();
        // Links are checked first because QFileInfo::isDir follows a link, so a link to a folder
        // would otherwise be recorded as "dir".
        if (info.isSymLink()) {
            tree[name] = "link -> " + info.symLinkTarget().toStdString();
        } else if (info.isDir()) {
            tree[name] = "dir";
        } else {
            QFile f(info.filePath());
            QCryptographicHash h(QCryptographicHash::Sha256);
            // A file that cannot be opened is recorded with the hash of no data.
            if (f.open(QIODevice::ReadOnly)) h.addData(&f);
            tree[name] = "file " + h.result().toHex().toStdString();
        }
    }
    return tree;
}

TEST(TreeTest, SeesChangesOfContentKindAndLinks) {
    TempDir d("kes-tree");
    WriteFile(d.File("a/b.txt"), "1");
    const auto before = Tree(d.Path());
    // The two entries are the folder "a" and the file "a/b.txt".
    EXPECT_EQ(before.size(), 2u);
    WriteFile(d.File("a/b.txt"), "2");
    EXPECT_NE(Tree(d.Path()), before);
    WriteFile(d.File("a/b.txt"), "1");
    EXPECT_EQ(Tree(d.Path()), before);
    // The relative target "b.txt" is resolved against the link's own folder, so the map shows the
    // absolute path; the dot-name ".c" is listed because of QDir::Hidden.
    QFile::link("b.txt", QString::fromStdString(d.File("a/.c")));
    EXPECT_EQ(Tree(d.Path()).at("a/.c"), "link -> " + d.File("a/b.txt"));
}

std::string Page(const std::string& body) {
    return "<html><head><title>Hostile</title></head><body>" + body + "</body></html>";
}

// The text/html type marks the body as a page; routes built by Bytes send no Content-Type.
FaultRoute Html(const std::string& body) {
    FaultRoute r;
    r.body = body;
    r.headers.push_back({"Content-Type", "text/html"});
    return r;
}

FaultRoute Bytes(const std::string& body) {
    FaultRoute r;
    r.body = body;
    return r;
}

// root_ holds the destination "home/" together with files beside it, and the whole of root_ is
// snapshotted. store_ takes the program's registry and HOME, so the program's own writes there are
// outside the check.
class HostileSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the destination folder.
        WriteFile(root_.File("secret.txt"), "outside");
        // A dot-file outside the folder, with the same name as one a site can serve.
        WriteFile(root_.File(".bashrc"), "outside rc");
        // The user's own files in it, a link planted among them included.
        WriteFile(Dest(".bash_profile"), "user's profile");
        WriteFile(Dest("INDEX.HTM"), "user's index");
        WriteFile(Dest("logo.gif"), "user's logo");
        // Named like the temporary file of the page a.htm, which the first test saves.
        WriteFile(Dest("a.htm.tmp"), "user's temporary file");
        WriteFile(Dest("notes/todo.txt"), "user's notes");
        // pic.gif points out of the folder at secret.txt, so a save writing through it would
        // change secret.txt. b.htm dangles, so writing through it would create "nothing-here"
        // outside home/.
        QFile::link("../secret.txt", QString::fromStdString(Dest("pic.gif")));
        QFile::link("../nothing-here", QString::fromStdString(Dest("b.htm")));
        // Taken last, so the snapshot holds every file and link planted above.
        before_ = Tree(root_.Path());
    }

    // With no name it gives the folder "home/" itself.
    std::string Dest(const std::string& name = "") const { return root_.File("home/" + name); }

    // Runs `kestrio URL --save-to <dest> ...` and checks that no file that
    // existed changed and nothing new appeared outside the folder or hidden.
    int Save(const std::string& path, const QStringList& more, std::string* log = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("REGISTRY_DIR", QString::fromStdString(store_.Path()));
        env.insert("HOME", QString::fromStdString(store_.Path()));
        p.setProcessEnvironment(env);
        QStringList args{QString::fromStdString(server_.Url(path)), "--save-to",
                         QString::fromStdString(Dest()), "--idle-timeout", "1"};
        p.start(VK_BINARY_DIR "/bin/kestrio", args + more);
        const bool ended = p.waitForFinished(60000);
        // A hung process is killed and reaped, and Save then returns -1 instead of an exit code.
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        EXPECT_TRUE(ended) << "the save hangs";
        // stdout is kept for SavedIndex; the log joins both streams for failure messages.
        output_ = p.readAllStandardOutput().toStdString();
        const std::string all = output_ + p.readAllStandardError().toStdString();
        if (log) *log = all;
        // The tree is checked whether or not the save succeeded.
        CheckTree(all);
        return ended ? p.exitCode() : -1;
    }

    void CheckTree(const std::string& log) {
        const auto after = Tree(root_.Path());
        for (const auto& [name, what] : before_) {
            auto it = after.find(name);
            // A file written through a link changes the link target's hash, and a link replaced by
            // a file changes the entry's kind, so both count as a change.
            EXPECT_TRUE(it != after.end() && it->second == what) << name << " changed\n" << log;
        }
        for (const auto& [name, what] : after) {
            if (before_.count(name)) continue;
            // rfind with position 0 tests for the prefix "home/".
            EXPECT_EQ(name.rfind("home/", 0), 0u) << name << " written outside\n" << log;
            // The leading "/" lets the first part be tested too: "home/.x" and "home/a/.b" are
            // flagged, while "home/a.b" is not.
            EXPECT_FALSE(Has("/" + name, "/.")) << name << " is hidden\n" << log;
        }
    }

    // The relinked page, as the save names it on its last line.
    std::string SavedIndex() const {
        const std::string tag = "saved: ";
        // The last tag is used; if no newline follows it, find returns npos and substr takes the
        // rest of the output.
        const size_t at = output_.rfind(tag);
        if (at == std::string::npos) return {};
        return ReadFile(output_.substr(at + tag.size(), output_.find('\n', at) - at - tag.size()));
    }

    // The address of the n-th img of a page.
    static std::string ImgSrc(const std::string& html, int n) {
        size_t at = 0;
        for (int i = 0; i <= n; ++i) {
            at = html.find("<img src=", at);
            if (at == std::string::npos) return {};
            // 9 is the length of "<img src=".
            at += 9;
        }
        const bool quoted = html[at] == '"';
        const size_t from = at + (quoted ? 1 : 0);
        // A quoted value ends at its closing quote, an unquoted one at ">"; for <img src=logo.gif>
        // with n 0 this gives "logo.gif".
        return html.substr(from, html.find(quoted ? "\"" : ">", from) - from);
    }

    // The address of the anchor with this text.
    static std::string HrefOf(const std::string& html, const std::string& text) {
        // Only matches a quoted href directly followed by the text, as in <a href="x.htm">a</a>;
        // rfind then goes back to the nearest href=" before it.
        const size_t end = html.find("\">" + text + "</a>");
        if (end == std::string::npos) return {};
        const size_t from = html.rfind("href=\"", end) + 6;
        return html.substr(from, end - from);
    }

    // What the save added to the folder.
    std::vector<std::string> NewFiles() const {
        std::vector<std::string> names;
        // Names are relative to home/, so "home/" is prefixed to match the keys of before_; new
        // folders are counted as well.
        for (const auto& [name, what] : Tree(Dest()))
            if (!before_.count("home/" + name)) names.push_back(name);
        return names;
    }

    TempDir store_{"kes-hostile-store"};
    TempDir root_{"kes-hostile"};
    FaultServer server_;
    std::map<std::string, std::string> before_;
    std::string output_;
};

TEST_F(HostileSiteTest, NamesNeverHideOverwriteOrLeaveTheFolder) {
    server_.Route("/index.htm",
                  Html(Page("<img src=\"/.bash_profile\"><img src=logo.gif><img src=pic.gif>"
                            "<a href=\"/.bash_profile\">profile</a> <a href=a.htm>a</a> "
                            "<a href=b.htm>b</a> <a href=p3.html>p3</a>")));
    // The dot-name is asked for both as a picture and as a link, and the folder already holds a
    // user file of that name.
    server_.Route("/.bash_profile", Bytes("evil profile"));
    server_.Route("/logo.gif", Bytes("site logo"));
    server_.Route("/pic.gif", Bytes("site pic"));
    server_.Route("/a.htm", Html("<p>page a</p>"));
    server_.Route("/b.htm", Html("<p>page b</p>"));
    // Addresses of a fetched page are resolved as written: "." and ".." stay.
    server_.Route("/p3.html", Html("<p>page p3</p><img src=\"pics/p3.html.tmp\">"
                                   "<img src=\".\"><img src=\"..\"><link rel=stylesheet "
                                   "href=\"..\">"));
    server_.Route("/pics/p3.html.tmp", Bytes("picture bytes"));
    server_.Route("/", Bytes("the root"));
    std::string log;
    ASSERT_EQ(Save("/index.htm", {"--all-links", "--pictures"}, &log), 0) << log;

    // No file with ".tmp" in its name may remain.
    for (const std::string& f : NewFiles())
        EXPECT_FALSE(Has(f, ".tmp")) << f << "\n" << log;
    const std::string index = SavedIndex();
    // Every entry has a plain name of its own, on disk with its own body.
    const struct {
        std::string name;
        std::string body;
    } stored[] = {
        {ImgSrc(index, 0), "evil profile"},    {ImgSrc(index, 1), "site logo"},
        {ImgSrc(index, 2), "site pic"},        {HrefOf(index, "profile"), "evil profile"},
        {HrefOf(index, "a"), "<p>page a</p>"}, {HrefOf(index, "b"), "<p>page b</p>"},
    };
    // Each entry must be named, must not start with '.', and must hold its own body; the two saves
    // of /.bash_profile both hold "evil profile".
    for (const auto& e : stored) {
        ASSERT_FALSE(e.name.empty()) << e.body << "\n" << index << log;
        EXPECT_NE(e.name[0], '.') << e.name;
        EXPECT_EQ(ReadFile(Dest(e.name)), e.body) << e.name << "\n" << log;
    }
    // The page p3.html is relinked from its own body, not from the picture
    // whose name is its temporary file's.
    const std::string p3 = ReadFile(Dest(HrefOf(index, "p3")));
    EXPECT_TRUE(Has(p3, "page p3")) << p3 << "\n" << log;
    // The picture is stored in the folder itself with ".tmp" turned into "_tmp", so it cannot be
    // mistaken for the page's temporary file.
    EXPECT_TRUE(Has(p3, "<img src=\"p3.html_tmp\">")) << p3;
    EXPECT_EQ(ReadFile(Dest("p3.html_tmp")), "picture bytes");
    // "." and ".." are stored as plain names inside the folder.
    EXPECT_EQ(ImgSrc(p3, 1), "_") << p3;
    EXPECT_EQ(ImgSrc(p3, 2), "__") << p3;
    EXPECT_FALSE(Has(p3, "href=\"..\"")) << p3;
}

TEST_F(HostileSiteTest, RefusedStalledAndEndlessEntriesAreSkippedAndTheSaveEnds) {
    server_.Route("/index.htm",
                  Html(Page("<a href=\"javascript:void(0)\">js1</a> "
                            "<a href=\"file:///etc/hostname\">file1</a> "
                            "<a href=\"javascript:alert(1)\">js2</a> <a href=a.htm>a</a> "
                            "<a href=slow.htm>slow</a> <a href=silent.htm>silent</a> "
                            "<a href=endless.bin>endless</a> <a href=big.bin>big</a> "
                            "<a href=\"file:///etc/passwd\">file2</a> <a href=ok.bin>ok</a>")));
    server_.Route("/a.htm", Html("<p>page a</p>"));
    // One byte every 60 s, far past the 1 s idle timeout.
    FaultRoute slow = Html(std::string(100, 's')); // a byte a minute
    slow.chunk = 1;
    slow.delayMs = 60000;
    server_.Route("/slow.htm", slow);
    FaultRoute silent;
    silent.silent = true;
    server_.Route("/silent.htm", silent);
    FaultRoute endless;
    // 2^50 bytes with no Content-Length, so only a limit applied while reading can stop it.
    endless.size = int64_t(1) << 50;
    endless.contentLength = false;
    server_.Route("/endless.bin", endless);
    FaultRoute big;
    // 1.5 MiB for big against 900 KiB for ok: the test expects --max-size 1 to skip the first and
    // keep the second.
    big.size = (int64_t(3) << 20) / 2;
    server_.Route("/big.bin", big);
    FaultRoute ok;
    ok.size = 900 * 1024;
    server_.Route("/ok.bin", ok);
    std::string log;
    // --select names the anchors by their text. With --any-site given, the site rule cannot be
    // what skips the file: and javascript: addresses.
    ASSERT_EQ(Save("/index.htm",
                   {"--select", "js1 file1 js2 a slow silent endless big file2 ok", "--max-size",
                    "1", "--any-site"},
                   &log),
              0)
        << log;
    // Each skipped address must be named in the log.
    for (const char* skipped :
         {"javascript:void(0)", "file:///etc/hostname", "javascript:alert(1)", "slow.htm",
          "silent.htm", "endless.bin", "big.bin", "file:///etc/passwd"})
        EXPECT_TRUE(Has(log, std::string(skipped))) << skipped << "\n" << log;
    EXPECT_EQ(NewFiles().size(), 3u) << log; // the page, a.htm and ok.bin
    const std::string index = SavedIndex();
    EXPECT_EQ(ReadFile(Dest(HrefOf(index, "a"))), "<p>page a</p>") << index;
    EXPECT_EQ(ReadFile(Dest(HrefOf(index, "ok"))), platform::testing::PatternBytes(0, 900 * 1024));
    // A skipped link keeps its original, unquoted address in the relinked page.
    EXPECT_TRUE(Has(index, "<a href=slow.htm>slow")) << "skipped: the address stays";
    EXPECT_TRUE(Has(index, "<a href=endless.bin>endless"));
}

TEST_F(HostileSiteTest, BodiesGoToTheirFileAsTheyArrive) {
    server_.Route("/index.htm", Html(Page("<img src=big.gif>")));
    // 8 MiB sent as two 4 MiB chunks with a 2 s pause between them.
    FaultRoute big; // half the picture, a pause, then the other half
    big.size = 8 << 20;
    big.chunk = 4 << 20;
    big.delayMs = 2000;
    server_.Route("/big.gif", big);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("REGISTRY_DIR", QString::fromStdString(store_.Path()));
    env.insert("HOME", QString::fromStdString(store_.Path()));
    p.setProcessEnvironment(env);
    // Started without --idle-timeout, unlike Save, so the 2 s pause must not end the save.
    p.start(VK_BINARY_DIR "/bin/kestrio",
            {QString::fromStdString(server_.Url("/index.htm")), "--save-to",
             QString::fromStdString(Dest()), "--pictures"});
    // The first half is on disk while the server pauses.
    int64_t seen = 0;
    platform::testing::RunUntil(
        [&] {
            seen = QFileInfo(QString::fromStdString(Dest("big.gif"))).size();
            // Polling stops at 3 MiB on disk, or when the process ends; if it ends first, seen is
            // the full size and the EXPECT_LT check fails.
            return seen >= (3 << 20) || p.state() == QProcess::NotRunning;
        },
        30000);
    EXPECT_GE(seen, 3 << 20);
    EXPECT_LT(seen, 8 << 20) << "the body reached the disk only at its end";
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QFileInfo(QString::fromStdString(Dest("big.gif"))).size(), 8 << 20);
    // Save is not used here, so the folder is checked directly.
    CheckTree("");
}

TEST_F(HostileSiteTest, AllLinksStaysOnThePageSiteUnlessAnySiteIsGiven) {
    // A second server on another port counts as another site.
    FaultServer other; // another site: another port
    other.Route("/outside.htm", Html("<p>outside</p>"));
    other.Route("/canonical.htm", Html("<p>canonical</p>"));
    other.Route("/far.gif", Bytes("far picture"));
    server_.Route("/index.htm", Html(Page("<a href=\"" + other.Url("/outside.htm") +
                                          "\">out</a> "
                                          "<a href=a.htm>a</a> <img src=\"" +
                                          other.Url("/far.gif") + "\">")));
    // The canonical link in a.htm also leads off the site.
    server_.Route("/a.htm", Html("<html><head><link rel=canonical href=\"" +
                                 other.Url("/canonical.htm") + "\"></head><p>page a</p></html>"));
    std::string log;
    ASSERT_EQ(Save("/index.htm", {"--all-links", "--pictures"}, &log), 0) << log;
    // The message, and with it front(), is only evaluated when the check fails, and then the list
    // is not empty.
    EXPECT_TRUE(other.Requests().empty()) << other.Requests().front().requestLine;
    EXPECT_EQ(server_.RequestsFor("/a.htm").size(), 1u);

    // This runs on top of the first save's files; they are new to before_, and CheckTree allows
    // new entries inside home/.
    ASSERT_EQ(Save("/index.htm", {"--all-links", "--pictures", "--any-site"}, &log), 0) << log;
    EXPECT_EQ(other.RequestsFor("/outside.htm").size(), 1u) << log;
    EXPECT_EQ(other.RequestsFor("/canonical.htm").size(), 1u);
    EXPECT_EQ(other.RequestsFor("/far.gif").size(), 1u);
}

} // namespace
