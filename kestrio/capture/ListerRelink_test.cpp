/*
 * Tests the lister's address comparison, the rewriting of links in stored pages and the walk that
 * turns ".tmp" pages into their final files. Each fixture case writes HTML to item 0's ".tmp"
 * file, runs RelinkPage in the pages phase and reads the result back, so the entry states set
 * beforehand decide how each link is rewritten. The tests share the globals Options, DestDir and
 * BrowserWindow with the code under test. SetUp points DestDir at a fresh temporary folder, and
 * TearDown resets Options and BrowserWindow so that no case passes settings on to the next.
 */
#include "InOutError.h"
#include "ListerUnit.h"
#include "ToolsUnit.h"
#include "platform/testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kestrio;
using platform::DomValue;

namespace {

// Binary mode keeps NUL and high bytes intact; a file that cannot be opened reads as an empty
// string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& body) {
    // Replaces any existing file; the temporary stream flushes and closes at the end of the
    // statement.
    std::ofstream(path, std::ios::binary) << body;
}

DomValue Snapshot(const std::string& json) {
    // Builds the browser DOM value that TLister reads, from a JSON snapshot.
    return platform::LoadBrowserSnapshot(QByteArray::fromStdString(json));
}

DomValue PlainPage() {
    return Snapshot(R"({"version": 1, "window": {"url": "http://h/d/p.htm"}})");
}

class RelinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Options = TOptions{};
        // Every path is built as DestDir + name, so the trailing slash is needed.
        DestDir = dir_.Path() + "/";
    }
    void TearDown() override {
        // Options and BrowserWindow are globals, so one test's extension rules or snapshot must
        // not reach the next.
        Options = TOptions{};
        BrowserWindow = DomValue();
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(DestDir + name); }

    // Relinks item 0 holding the given HTML and returns the result.
    std::string RelinkIndex(TLister& l, const std::string& html) {
        WriteAll(DestDir + "INDEX.HTM.tmp", html);
        // RelinkPage works on the current entry of the current list, so cursor and phase select
        // item 0 of the pages.
        l.PageCursor = 0;
        l.Phase = phPages;
        l.RelinkPage();
        // The relink must use up the ".tmp" copy.
        EXPECT_FALSE(Exists("INDEX.HTM.tmp"));
        std::string relinked = ReadAll(DestDir + "INDEX.HTM");
        DeleteFileQuietly(DestDir + "INDEX.HTM"); // room for the next case
        return relinked;
    }

    platform::testing::TempDir dir_;
};

// The fragment of the reference is ignored, and a final slash of the entry may be missing on the
// reference but not the other way round. The comparison is case-sensitive, and two empty addresses
// differ while "/" matches "".
TEST(SameURL, ComparesWithoutFragmentAndFinalSlash) {
    struct Case {
        const char *entry, *ref;
        bool same;
    } cases[] = {
        {"http://h/d/p.htm", "http://h/d/p.htm#top", true},
        {"http://h/d/", "http://h/d", true},
        {"http://h/d/", "http://h/d#x", true},
        {"http://h/d", "http://h/d/", false},
        {"http://h/d/", "http://h/d/", true},
        {"http://h/D/", "http://h/d/", false},
        {"", "", false},
        {"/", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLister::SameURL(c.entry, c.ref), c.same) << c.entry << " vs " << c.ref;
}

TEST_F(RelinkTest, AnchorsFramesPicturesAndStylesheetsPointAtLocalCopies) {
    TLister l(PlainPage());
    l.AddLink("http://h/d/", "dir");         // f0
    l.AddLink("http://h/d/got.htm", "");     // 4
    l.AddLink("http://h/d/skipped.htm", ""); // 6
    l.AddLink("http://h/d/later.htm", "");   // 1: the user stopped
    l.AddLink("http://h/d/setup.exe", "");   // 5
    l.AddLink("http://h/d/huge.zip", "");    // 3
    l.AddLink("http://h/d/side.htm", "");    // 2
    l.AddPicture("http://h/d/p.gif");
    l.AddPicture("http://h/d/q.gif");
    l.AddStylesheet("http://h/s.css");
    // Indexed like Pages: item 0 is the page itself, followed by the seven links in the order they
    // were added.
    const uint8_t states[] = {lsLocal,  lsLocal,           lsDownloaded, lsSkipped,
                              lsWanted, lsHandedToBrowser, lsNotWanted,  lsToBrowser};
    for (size_t i = 0; i < l.Pages.size(); ++i)
        l.Pages[i].State = states[i];
    l.Pictures[0].State = lsDownloaded;
    l.Stylesheets[0].State = lsDownloaded;

    // The address sits in single quotes inside a double-quoted attribute, so line breaks are
    // written as backslash-n escapes.
    const std::string alert =
        "\"javascript: alert('http://h/d/setup.exe\\n\\nThis file was not downloaded with Kestrio "
        "but your default download manager.')\"";
    const std::string confirm =
        "\"javascript:if (confirm('http://h/d/huge.zip\\n\\nThis file was not downloaded with "
        "Kestrio.\\n\\nDo you want to open it from the server?'))"
        "window.location='http://h/d/huge.zip'\"";
    // Local and downloaded entries get their quoted local name, while skipped and still-wanted
    // ones stay as written. Handed-to-browser and to-browser entries become an alert, and
    // not-wanted ones become a confirm that opens the server copy. An unquoted value followed by a
    // space does not match, but a line break ends it. Images and stylesheets compare the address
    // as written, fragment included, and nothing inside a script is rewritten.
    struct Case {
        std::string html, relinked;
    } cases[] = {
        {"<a href=\"http://h/d/p.htm#top\">", "<a href=\"INDEX.HTM#top\">"},
        {"<a href='#top'>", "<a href=\"f0#top\">"}, // resolves to http://h/d/#top
        {"<a href=\"http://h/d\">", "<a href=\"f0\">"},
        {"<a href=got.htm>", "<a href=\"got.htm\">"},
        {"<A HREF=../d/got.htm#s>", "<A HREF=\"got.htm#s\">"},
        {"<a href=skipped.htm>", "<a href=skipped.htm>"},
        {"<a href=later.htm>", "<a href=later.htm>"},
        {"<a href=setup.exe>", "<a href=" + alert + ">"},
        {"<a href='huge.zip'>", "<a href=" + confirm + ">"},
        {"<a href=side.htm>", "<a href=\"javascript: alert('http://h/d/side.htm\\n\\nThis file "
                              "was not downloaded with Kestrio but your default download "
                              "manager.')\">"},
        {"<frame src=side.htm>", "<frame src=\"side.htm\">"},     // a frame always gets the file
        {"<a href=other.htm>", "<a href=other.htm>"},             // not chosen
        {"<a href=got.htm title=x>", "<a href=got.htm title=x>"}, // the space stays, no match
        {"<a href=got.htm\ntitle=x>", "<a href=\"got.htm\"title=x>"},
        {"<img src=p.gif>", "<img src=\"p.gif\">"},
        {"<img src=p.gif#a>", "<img src=p.gif#a>"},
        {"<img src=q.gif>", "<img src=q.gif>"}, // listed but not stored
        {"<link rel=stylesheet href=\"../s.css\">", "<link rel=stylesheet href=\"s.css\">"},
        {"<link href=\"../s.css#x\">", "<link href=\"../s.css#x\">"}, // compared as written
        {"<script><a href=got.htm></script>", "<script><a href=got.htm></script>"},
    };
    // RelinkIndex deletes INDEX.HTM after each case, so every case writes it fresh.
    for (const Case& c : cases)
        EXPECT_EQ(RelinkIndex(l, c.html), c.relinked) << c.html;

    // A page without links comes out byte for byte, NUL and high bytes included.
    const std::string plain("<p>plain \0\xE9\xFF</p>", 16);
    // The string was built with an explicit length of 16, so the comparison covers the bytes after
    // the embedded NUL.
    EXPECT_EQ(RelinkIndex(l, plain), plain);
}

// A link written with an entity and one with a doubled quote are not the listed address, so both
// stay as written. The matching link, handed to the browser under rule 1, becomes an alert in
// which the single quote is backslash-escaped and the double quote becomes &quot;, so neither one
// ends the script string or the attribute.
TEST_F(RelinkTest, ScriptTextsDoNotBreakOnQuotesInTheAddress) {
    Options.Advanced.DoWithExtensions = 1;
    Options.Advanced.Extensions = "zip";
    TLister l(PlainPage());
    l.AddLink("http://h/d/o'neil\".zip", "");
    EXPECT_EQ(RelinkIndex(l, "<a href='o&#39;x'><a href=\"http://h/d/o'neil\"\".zip\">"),
              "<a href='o&#39;x'><a href=\"http://h/d/o'neil\"\".zip\">");
    EXPECT_EQ(RelinkIndex(l, "<a href=http://h/d/o'neil\".zip>"),
              "<a href=\"javascript: alert('http://h/d/o\\'neil&quot;.zip\\n\\nThis file was not "
              "downloaded with Kestrio but your default download manager.')\">");

    // The browser turns entities and percent escapes back into quotes before
    // it reads the script: both stay escaped, the address shows as it is.
    TLister n(PlainPage());
    // The rule is read when the link is added, so changing it after n is built still applies.
    // Under rule 2 the zip is not wanted and gets the confirm form, with "%" written as %25 and
    // "&" as &amp;.
    Options.Advanced.DoWithExtensions = 2;
    n.AddLink("http://h/d/x%27);alert(1);//&apos;.zip", "");
    EXPECT_EQ(RelinkIndex(n, "<a href=x%27);alert(1);//&apos;.zip>"),
              "<a href=\"javascript:if (confirm('http://h/d/x%2527);alert(1);//&amp;apos;.zip"
              "\\n\\nThis file was not downloaded with Kestrio.\\n\\nDo you want to open it from "
              "the server?'))window.location='http://h/d/x%2527);alert(1);//&amp;apos;.zip'\">");
}

// The walk goes over the stored pages in order and throws at the first downloaded page whose
// ".tmp" is missing. Pages already done stay relinked, and later pages keep their ".tmp"
// untouched.
TEST_F(RelinkTest, RelinkWalkStopsAtAMissingPage) {
    TLister l(PlainPage());
    l.AddLink("http://h/d/a.htm", "");
    l.AddLink("http://h/d/b.htm", "");
    l.AddLink("http://h/d/c.htm", "");
    l.Pages[1].State = lsDownloaded;
    l.Pages[2].State = lsDownloaded; // its .tmp is missing
    l.Pages[3].State = lsDownloaded;
    WriteAll(DestDir + "INDEX.HTM.tmp", "<a href=a.htm>");
    WriteAll(DestDir + "a.htm.tmp", "<a href=b.htm>");
    WriteAll(DestDir + "c.htm.tmp", "c");
    l.ResetRelink();
    ASSERT_TRUE(l.RelinkNext());
    EXPECT_EQ(l.CurrentIndex(), 0);
    ASSERT_TRUE(l.RelinkNext());
    EXPECT_EQ(l.CurrentIndex(), 1);
    EXPECT_THROW(l.RelinkNext(), EInOutError);
    EXPECT_EQ(l.Pages[0].State, lsRelinked);
    EXPECT_EQ(l.Pages[1].State, lsRelinked);
    EXPECT_EQ(l.Pages[2].State, lsDownloaded);
    EXPECT_EQ(ReadAll(DestDir + "INDEX.HTM"), "<a href=\"a.htm\">");
    EXPECT_EQ(ReadAll(DestDir + "a.htm"), "<a href=\"b.htm\">");
    EXPECT_TRUE(Exists("c.htm.tmp"));
    EXPECT_FALSE(Exists("c.htm"));

    // Every file is created anew: one in the way (put there after the names
    // were made) is never written over, and one that cannot be created is
    // an error.
    DeleteFileQuietly(DestDir + "INDEX.HTM");
    WriteAll(DestDir + "INDEX.HTM", "old old old old old");
    l.ResetRelink();
    l.Pages[0].State = lsLocal;
    WriteAll(DestDir + "INDEX.HTM.tmp", "new");
    EXPECT_THROW(l.RelinkNext(), EInOutError);
    EXPECT_EQ(ReadAll(DestDir + "INDEX.HTM"), "old old old old old");
    // Creating the ".tmp" files in a folder that does not exist must throw.
    DestDir += "no-such-folder/";
    BrowserWindow = PlainPage();
    EXPECT_THROW(l.SaveDocuments(), EInOutError);
}

// Item 0 is saved as the outerHTML of the element tagged HTML in any case. Without one, a non-"!"
// root element such as the lone svg is used, and with only "!" nodes or none at all an empty file
// is written.
TEST_F(RelinkTest, SaveDocumentsTakesTheHTMLElementOrTheRootElement) {
    struct Case {
        const char* all;
        const char* saved;
    } cases[] = {
        {R"([{"tagName": "!", "outerHTML": "<!DOCTYPE>"},
             {"tagName": "HTML", "outerHTML": "<HTML>h</HTML>"},
             {"tagName": "BODY", "outerHTML": "<BODY>h</BODY>"}])",
         "<HTML>h</HTML>"},
        {R"([{"tagName": "!", "outerHTML": "<!-- c -->"},
             {"tagName": "html", "outerHTML": "<html>x</html>"}])",
         "<html>x</html>"},
        {R"([{"tagName": "svg", "outerHTML": "<svg/>"}])", "<svg/>"},
        {R"([{"tagName": "!", "outerHTML": "<!-- only -->"}])", ""},
        {R"([])", ""},
    };
    for (const Case& c : cases) {
        BrowserWindow = Snapshot(std::string(R"({"version": 1, "window": {"url": "http://h/",
            "document": {"all": )") +
                                 c.all + "}}}");
        BaseURL = "http://h/";
        TLister l(BrowserWindow);
        l.SaveDocuments();
        // The local name is read from item 0 rather than assumed, since INDEX.HTM may already be
        // taken in the folder.
        const std::string index = DestDir + l.Pages[0].LocalName;
        EXPECT_EQ(ReadAll(index + ".tmp"), c.saved) << c.all;
        // A page without links relinks to the same bytes, moving from ".tmp" to its final name.
        l.ResetRelink();
        ASSERT_TRUE(l.RelinkNext());
        EXPECT_EQ(ReadAll(index), c.saved);
        // Deleted so the next case's constructor can take the same name again.
        DeleteFileQuietly(index);
    }
}

} // namespace
