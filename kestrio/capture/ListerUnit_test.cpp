/*
 * Tests TLister, which keeps a saved page's Pages, Pictures and Stylesheets, each entry with a
 * URL, a LocalName and a State. The tests check how it makes local file names, filters and marks
 * links and pictures, walks its entries phase by phase, and reads a stored page for more entries.
 * Each test builds a lister from a browser snapshot loaded through platform::LoadBrowserSnapshot.
 * The fixture resets the global Options and points the global DestDir at a fresh temporary folder,
 * so disk checks see only files the test made. Tests push entries into the vectors and set Phase
 * or State directly to reach their cases.
 */
#include "InOutError.h"
#include "ListerUnit.h"
#include "ToolsUnit.h"
#include "platform/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrio;
using platform::DomValue;

namespace {

// A top window at the given address with no frames, links or pictures.
DomValue PlainPage(const std::string& url = "http://h/d/p.htm") {
    // The url is pasted into the JSON unescaped, so it must hold no quote or backslash; the
    // snapshot has version 1 and one window whose document title is "T".
    return platform::LoadBrowserSnapshot(QByteArray::fromStdString(
        R"({"version": 1, "window": {"url": ")" + url + R"(", "document": {"title": "T"}}})"));
}

class ListerTest : public ::testing::Test {
protected:
    // Options and DestDir are globals read by the lister. The keyword and extension lists give the
    // filters something to match, and DestDir ends with "/" because paths are built by appending a
    // name to it.
    void SetUp() override {
        Options = TOptions{};
        Options.Advanced.KeyWords = "banner advertising";
        Options.Advanced.Extensions = "zip exe rar mp3 arj";
        DestDir = dir_.Path() + "/";
    }
    // Resetting the global keeps one test's settings out of the next test.
    void TearDown() override { Options = TOptions{}; }

    platform::testing::TempDir dir_;
};

TEST_F(ListerTest, LocalNamesAreUniqueAndMadeUp) {
    TLister l(PlainPage());
    // The URL ends in "/" and has no file name, so the entry gets a made-up name of "f" and a
    // counter.
    l.AddLink("http://h/d/", "");
    l.AddPicture("http://h/a/Logo.GIF");
    l.AddPicture("http://h/b/logo.gif");
    l.AddLink("http://h/x/index.htm", "");
    ASSERT_EQ(l.Pages.size(), 3u);
    ASSERT_EQ(l.Pictures.size(), 2u);
    EXPECT_EQ(l.Pages[0].LocalName, "INDEX.HTM");
    // The made-up numbers come from one counter that rises with each made-up name or prefix, as
    // the expected values 0 through 5 in this test show.
    EXPECT_EQ(l.Pages[1].LocalName, "f0");
    EXPECT_EQ(l.Pictures[0].LocalName, "logo.gif");
    // The second logo collides with the first without regard to case, so it takes the counter as a
    // prefix.
    EXPECT_EQ(l.Pictures[1].LocalName, "1logo.gif");
    // "index.htm" collides with the page's own "INDEX.HTM" without regard to case.
    EXPECT_EQ(l.Pages[2].LocalName, "2index.htm");

    struct Case {
        const char *name, *local;
    } cases[] = {
        {"?p=2", "f3"},
        {" \t Name.HTM \n", "name.htm"},
        {"Caf\xE9%20&x=1.htm", "caf__20_x_1.htm"},
        {"a b-c_d.e?x=1", "a b-c_d.e"},
        {"LOGO.gif", "4logo.gif"},   // collides without regard to case
        {"1logo.gif", "51logo.gif"}, // a made-up prefix can collide too
    };
    // Each name made here is listed as a stylesheet, so every later case must also avoid it.
    for (const Case& c : cases) {
        std::string local = l.MakeLocalName(c.name);
        EXPECT_EQ(local, c.local) << c.name;
        l.Stylesheets.push_back({"x", "", local, lsWanted});
    }
}

// A save writes into a folder of the user's choice, often the home folder:
// no local name may hide, climb out, stand for a temporary file or take a
// name that something on disk has already.
TEST_F(ListerTest, LocalNamesAreSafeAndFreeOnDisk) {
    // Files made here stand for the user's own files already in the destination folder.
    auto make = [](const std::string& path) { std::ofstream(DestDir + path) << "user's"; };
    make("INDEX.HTM");
    make("logo.gif");
    // Only the temporary name exists, yet "a.htm" must be refused below, because its ".tmp" file
    // would land on this one.
    make("a.htm.tmp");
    ASSERT_EQ(::mkdir((DestDir + "docs").c_str(), 0755), 0);
    // The link points nowhere but still has the name, so it must count as taken.
    ASSERT_EQ(::symlink("../nowhere", (DestDir + "dangling.gif").c_str()), 0);
    TLister l(PlainPage());
    // The page would be "INDEX.HTM", which is on disk, so it takes the prefix "0".
    EXPECT_EQ(l.Pages[0].LocalName, "0INDEX.HTM");

    struct Case {
        const char *name, *local;
    } cases[] = {
        {".bash_profile", "_bash_profile"},
        {"..", "__"},
        {".", "_"},
        {"...x", "___x"},
        {"p3.html.tmp", "p3.html_tmp"},
        {"P3.HTML.TMP?x", "1p3.html_tmp"},
        {"logo.gif", "2logo.gif"},         // a file of the user's
        {"a.htm", "3a.htm"},               // its temporary name is taken
        {"docs", "4docs"},                 // a folder
        {"dangling.gif", "5dangling.gif"}, // a link to nothing
        {"index.htm", "index.htm"},        // the page took another name
    };
    // Leading dots become "_", a ".tmp" ending becomes "_tmp", and each name taken on disk or in
    // the lister gets the next counter prefix.
    for (const Case& c : cases) {
        const std::string local = l.MakeLocalName(c.name);
        EXPECT_EQ(local, c.local) << c.name;
        l.Stylesheets.push_back({"x", "", local, lsWanted});
    }
    // A 300-character name is cut to kMaxLocalName - 20 bytes, and the cut keeps the end of the
    // name with its extension.
    const std::string longName = l.MakeLocalName(std::string(300, 'n') + ".jpeg");
    EXPECT_EQ(longName.size(), TLister::kMaxLocalName - 20);
    EXPECT_EQ(longName.substr(longName.size() - 6), "n.jpeg");

    // LocalPath joins DestDir, the name and the suffix.
    EXPECT_EQ(LocalPath("a.htm", ".tmp"), DestDir + "a.htm.tmp");
    // Empty, dot, hidden and slashed names are refused with EInOutError rather than turned into a
    // path.
    for (const char* bad : {"", ".", "..", ".hidden", "../x", "d/x", "x/.."})
        EXPECT_THROW(LocalPath(bad), EInOutError) << bad;
}

// DoWithExtensions 1 hands links with a listed extension to the browser, marking them lsToBrowser.
TEST_F(ListerTest, LinksAreFilteredAndMarkedByExtension) {
    Options.Advanced.DoWithExtensions = 1;
    // The list splits on runs of blanks and is lower-cased. ".rar" keeps its dot, so it never
    // equals an extension, which comes without one.
    Options.Advanced.Extensions = "zip  EXE .rar";
    TLister l(PlainPage());
    EXPECT_EQ(l.Extensions, (std::vector<std::string>{"zip", "exe", ".rar"}));
    // The fragment is dropped before the duplicate check, so the second link is ignored and the
    // first text "A" stays.
    l.AddLink("http://h/a.htm#one", "A");
    l.AddLink("http://h/a.htm#two", "again");    // same page
    // Without its fragment this is the page itself, already item 0 as lsLocal.
    l.AddLink("http://h/d/p.htm#top", "itself"); // item 0
    // Any URL holding "mailto:" in any case is dropped, even inside a query.
    l.AddLink("MAILTO:me@h", "mail");
    l.AddLink("http://h/x?to=mailto:me", "mail");
    // The extension is taken from the last segment with its query, so "?f=a.zip" matches "zip".
    l.AddLink("http://h/get.php?f=a.zip", "");
    l.AddLink("http://h/a.ZIP", "");
    l.AddLink("http://h/setup.exe#x", "");
    l.AddLink("http://h/b.rar", ""); // ".rar" never matches
    struct Expect {
        const char* url;
        uint8_t state;
    } expected[] = {{"http://h/d/p.htm", lsLocal},
                    {"http://h/a.htm", lsWanted},
                    {"http://h/get.php?f=a.zip", lsToBrowser},
                    {"http://h/a.ZIP", lsToBrowser},
                    {"http://h/setup.exe", lsToBrowser},
                    {"http://h/b.rar", lsWanted}};
    ASSERT_EQ(l.Pages.size(), std::size(expected));
    for (size_t i = 0; i < l.Pages.size(); ++i) {
        EXPECT_EQ(l.Pages[i].URL, expected[i].url);
        EXPECT_EQ(l.Pages[i].State, expected[i].state) << expected[i].url;
    }
    EXPECT_EQ(l.Pages[1].Text, "A");

    // DoWithExtensions is read when a link is added, so a later change marks new links
    // lsNotWanted.
    Options.Advanced.DoWithExtensions = 2;
    l.AddLink("http://h/c.zip", "");
    EXPECT_EQ(l.Pages.back().State, lsNotWanted);
}

// NotExtPic drops pictures whose address is not under the page's root. The picture is lower-cased
// for this test but the page is not. NotKeyPic drops pictures whose lower-cased address holds a
// keyword.
TEST_F(ListerTest, PictureFilters) {
    struct Case {
        const char* page;
        bool notExt, notKey;
        const char* picture;
        bool kept;
    } cases[] = {
        {"http://h/", true, false, "http://h/img/x.gif", true},
        {"http://h/", true, false, "http://other/x.gif", false},
        {"http://h/", true, false, "HTTP://H/img/x.gif", true},  // the picture is lower-cased
        {"http://H/", true, false, "http://H/img/x.gif", false}, // the page is not
        {"http://h/", false, true, "http://h/Banners/top.gif", false},
        {"http://h/", false, true, "http://h/ADVERTISING.gif", false},
        {"http://h/", false, true, "http://h/ban.gif", true},
        {"http://h/", false, false, "http://other/banner.gif", true},
        {"http://h/", false, false, "mailto:x@h", true}, // pictures are not tested for it
    };
    for (const Case& c : cases) {
        Options.Advanced.NotExtPic = c.notExt;
        Options.Advanced.NotKeyPic = c.notKey;
        TLister l(PlainPage(c.page));
        l.AddPicture(c.picture);
        EXPECT_EQ(l.Pictures.size(), c.kept ? 1u : 0u) << c.page << " " << c.picture;
    }

    // Pictures are compared with their fragment, so "p.gif#a" and "p.gif" are two entries.
    TLister l(PlainPage());
    l.AddPicture("http://h/p.gif#a");
    l.AddPicture("http://h/p.gif#a");
    l.AddPicture("http://h/p.gif");
    ASSERT_EQ(l.Pictures.size(), 2u);
    EXPECT_EQ(l.Pictures[0].URL, "http://h/p.gif#a"); // a picture keeps its fragment

    // Stylesheets lose their fragment, so "s.css" duplicates "s.css#x", and mailto addresses are
    // dropped.
    l.AddStylesheet("http://h/s.css#x");
    l.AddStylesheet("http://h/s.css");
    l.AddStylesheet("mailto:x@h");
    ASSERT_EQ(l.Stylesheets.size(), 1u);
    EXPECT_EQ(l.Stylesheets[0].URL, "http://h/s.css");
}

// The walk as the download window drives it: each wanted entry is made
// current, then the caller stores it and moves on.
std::vector<std::string> Walk(TLister& l) {
    // The walk stops after 100 entries, so a lister that never ends fails the test instead of
    // hanging it.
    std::vector<std::string> seen;
    for (bool more = l.First(); more; more = l.Next()) {
        seen.push_back(std::to_string(l.Phase) + ":" + l.CurrentURL());
        // The entry is marked lsDownloaded before Next, as the caller does once it has stored it.
        l.SetCurrentState(lsDownloaded);
        if (seen.size() > 100) break;
    }
    return seen;
}

// Phases count 0 for pages, 1 for pictures and 2 for stylesheets. The walk passes over lsLocal,
// lsSkipped and lsNotWanted entries, and it visits pictures only when ShowPictures is on.
TEST_F(ListerTest, WalkGoesThroughPagesPicturesAndStylesheets) {
    using S = std::vector<std::string>;
    for (bool pictures : {false, true}) {
        Options.General.ShowPictures = pictures;
        TLister l(PlainPage());
        l.AddLink("http://h/a.htm", "");
        l.AddLink("http://h/b.htm", "");
        l.Pages[1].State = lsSkipped;
        l.AddPicture("http://h/p.gif");
        l.AddStylesheet("http://h/s.css");
        l.AddStylesheet("http://h/t.css");
        l.Stylesheets[0].State = lsNotWanted;
        S expected = pictures ? S{"0:http://h/b.htm", "1:http://h/p.gif", "2:http://h/t.css"}
                              : S{"0:http://h/b.htm", "2:http://h/t.css"};
        EXPECT_EQ(Walk(l), expected);
        // At the end Next stays false, and Phase and CurrentIndex stay on the last stylesheet.
        EXPECT_FALSE(l.Next());
        EXPECT_EQ(l.Phase, phStylesheets);
        EXPECT_EQ(l.CurrentIndex(), 1);
    }

    // Nothing wanted among the pages, pictures off: straight to the stylesheets.
    Options.General.ShowPictures = false;
    TLister l(PlainPage());
    l.AddPicture("http://h/p.gif");
    l.AddStylesheet("http://h/s.css");
    // The page itself is lsLocal and pictures are off, so First lands on the stylesheet.
    // Stylesheets get no ".tmp" suffix, while pages below get one.
    EXPECT_TRUE(l.First());
    EXPECT_EQ(l.PhaseCaption(), "Save stylesheets");
    EXPECT_EQ(l.TmpSuffix(), "");

    // Pictures on but none listed: Next after the last page reaches the stylesheet.
    Options.General.ShowPictures = true;
    TLister m(PlainPage());
    m.AddLink("http://h/a.htm", "");
    m.AddStylesheet("http://h/s.css");
    ASSERT_TRUE(m.First());
    EXPECT_EQ(m.PhaseCaption(), "Save Web Pages");
    EXPECT_EQ(m.TmpSuffix(), ".tmp");
    m.SetCurrentState(lsDownloaded);
    ASSERT_TRUE(m.Next());
    EXPECT_EQ(m.CurrentURL(), "http://h/s.css");

    // Nothing to fetch at all.
    TLister n(PlainPage());
    EXPECT_FALSE(n.First());
    // Only the page itself is listed, and StateAt past the end throws std::out_of_range.
    EXPECT_EQ(n.Count(), 1);
    EXPECT_THROW(n.StateAt(1), std::out_of_range);
}

TEST_F(ListerTest, RenameAndSuffixAfterTheFetch) {
    // DoWithExtensions 2 makes RenameCurrent below mark the renamed entry lsNotWanted.
    Options.Advanced.DoWithExtensions = 2;
    TLister l(PlainPage());
    l.AddLink("http://h/a", "");
    l.AddLink("http://h/go?id=3", "");
    ASSERT_TRUE(l.First());
    EXPECT_EQ(l.CurrentLocalName(), "a");
    l.AddHtmSuffix();
    EXPECT_EQ(l.CurrentLocalName(), "a.htm");
    l.AddHtmSuffix(); // the entry's own old name takes part in the collision walk
    EXPECT_EQ(l.CurrentLocalName(), "a.htm.htm");
    l.SetCurrentState(lsDownloaded);

    ASSERT_TRUE(l.Next());
    // The local name comes from the given address, lower-cased. The entry keeps its own URL, and
    // the new ".zip" extension sets its state.
    l.RenameCurrent("http://cdn/files/Setup.ZIP");
    EXPECT_EQ(l.CurrentLocalName(), "setup.zip");
    EXPECT_EQ(l.CurrentURL(), "http://h/go?id=3");
    EXPECT_EQ(l.CurrentState(), lsNotWanted);

    l.Phase = phPictures; // outside the pages nothing gets a suffix
    l.AddPicture("http://h/p.gif");
    l.AddHtmSuffix();
    EXPECT_EQ(l.Pictures[0].LocalName, "p.gif");
}

TEST_F(ListerTest, ScanDownloadedPageListsItsPicturesAndStylesheets) {
    TLister l(PlainPage());
    l.AddLink("http://h/d/sub/page.htm", "");
    ASSERT_TRUE(l.First());
    // The stored page is written where the download leaves it, under the local name plus ".tmp".
    std::ofstream(DestDir + l.CurrentLocalName() + ".tmp")
        << "<link rel=stylesheet href=\"../s.css#x\"><img src='p.gif'>\n"
           "<a href=x.htm>x</a><IMG SRC=/top.gif><frame src=f.htm>";
    l.ScanDownloadedPage();
    ASSERT_EQ(l.Stylesheets.size(), 1u);
    EXPECT_EQ(l.Stylesheets[0].URL, "http://h/d/s.css");
    ASSERT_EQ(l.Pictures.size(), 2u);
    EXPECT_EQ(l.Pictures[0].URL, "http://h/d/sub/p.gif");
    EXPECT_EQ(l.Pictures[1].URL, "http://h/top.gif");
    // The stored page's <a> and <frame> add no pages.
    EXPECT_EQ(l.Pages.size(), 2u);

    l.Phase = phPictures;
    l.ScanDownloadedPage(); // only pages are scanned

    l.Phase = phPages;
    l.SetCurrentState(lsDownloaded);
    l.AddLink("http://h/never-stored.htm", "");
    ASSERT_TRUE(l.Next());
    // The new current page has no stored file, so reading it throws.
    EXPECT_THROW(l.ScanDownloadedPage(), EInOutError);
}

TEST_F(ListerTest, ConstructorListsPageFramesAndPictures) {
    // Keywords split on runs of blanks and are lower-cased.
    Options.Advanced.KeyWords = "Banner  ADS";
    const DomValue w = platform::LoadBrowserSnapshotFile(
        QString(VK_SOURCE_DIR) + "/kestrio/capture/testdata/framed_page.json");
    TLister l(w);
    EXPECT_EQ(l.Keywords, (std::vector<std::string>{"banner", "ads"}));
    EXPECT_EQ(l.PageURL, "http://h/d/p.htm");
    ASSERT_EQ(l.Pages.size(), 3u);
    EXPECT_EQ(l.Pages[0].Text, "Caf\xE9 news");
    EXPECT_EQ(l.Pages[1].URL, "http://h/d/menu.htm");
    EXPECT_EQ(l.Pages[1].Text, "Menu");
    EXPECT_EQ(l.Pages[1].LocalName, "menu.htm");
    // A frame from the same site is read from the snapshot: it takes its document's title as text
    // and is marked lsLocal.
    EXPECT_EQ(l.Pages[1].State, lsLocal);
    // The frame of another site cannot be read: it is fetched instead.
    EXPECT_EQ(l.Pages[2].URL, "http://other/ad.htm");
    EXPECT_EQ(l.Pages[2].Text, "");
    EXPECT_EQ(l.Pages[2].State, lsWanted);
    std::vector<std::string> pictures;
    for (const TListerItem& p : l.Pictures)
        pictures.push_back(p.URL);
    // Pictures of the page and of every frame are listed in order, each keeping its fragment.
    EXPECT_EQ(pictures, (std::vector<std::string>{"http://h/d/logo.gif", "http://other/ad.gif",
                                                  "http://h/d/m.gif#x"}));

    // A page the browser refuses as a whole is an error for the caller.
    const DomValue refused = platform::LoadBrowserSnapshot(
        R"({"version": 1, "window": {"url": "http://o/", "accessDenied": true}})");
    // An accessDenied top window throws the DomError from the constructor.
    EXPECT_THROW(TLister{refused}, platform::DomError);
}

} // namespace
