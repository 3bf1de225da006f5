/*
 * Checks DomValue against a fixture window that has two frames, one of them from another site and
 * one holding a nested frame. It covers property reads by name in any letter case, collection
 * indexing, frame parent links, errors that name the failing property, recorded href assignments,
 * Windows-1252 text, how long values stay usable, and how LoadBrowserSnapshot refuses malformed
 * input. Fixture() reloads the snapshot for each use, and the window it returns is the clicked
 * frame, not the top window.
 */
#include "platform/BrowserDom.h"

#include <functional>
#include <gtest/gtest.h>

using platform::DomError;
using platform::DomValue;
using platform::LoadBrowserSnapshot;
using platform::LoadBrowserSnapshotFile;
using platform::SnapshotError;

namespace {

// VK_SOURCE_DIR is a compile-time macro that roots the path in the source tree. The loaded window
// is frames[0] of the top window, as ReadsPageAndFramesByName shows through its parent.
DomValue Fixture() {
    return LoadBrowserSnapshotFile(QString(VK_SOURCE_DIR) +
                                   "/platform/testdata/browser_two_frames.json");
}

// An index outside the collection gives a null value instead of throwing. The error only surfaces
// on the next Get or ToString, and it still names "Item" in its message.
DomValue Item(const DomValue& collection, int i) {
    return collection.Call("Item", {i});
}

} // namespace

// The reads a page saver makes, from the frame the user clicked in.
TEST(BrowserDom, ReadsPageAndFramesByName) {
    // w is the clicked frame. Its parent is the top window, and the top window's parent is itself,
    // so a walk upward ends where parent is the same object.
    DomValue w = Fixture();
    DomValue top = w.Get("parent");
    EXPECT_TRUE(top.Get("parent").SameObject(top));
    EXPECT_FALSE(w.SameObject(top));

    // A location converted to a string reads as its href. "Url" and "URL" give the same address.
    EXPECT_EQ(top.Get("document").Get("location").ToString(), "http://h/d/p.htm");
    EXPECT_EQ(top.Get("document").Get("location").Get("href").ToString(), "http://h/d/p.htm");
    EXPECT_EQ(top.Get("document").Get("Url").ToString(), "http://h/d/p.htm");

    DomValue frames = top.Get("frames");
    ASSERT_EQ(frames.Get("length").ToInteger(), 2);
    // frames[0] is the very object w, not a second object that describes the same frame.
    EXPECT_TRUE(Item(frames, 0).SameObject(w));
    EXPECT_EQ(Item(frames, 0).Get("location").ToString(), "http://h/d/menu.htm");
    EXPECT_EQ(Item(frames, 0).Get("document").Get("Title").ToString(), "Menu");
    EXPECT_EQ(Item(frames, 0).Get("document").Get("URL").ToString(), "http://h/d/menu.htm");
    // frames[1] is the other site's frame. Its location is readable even though its document is
    // refused (see ErrorsNameTheProperty).
    EXPECT_EQ(Item(frames, 1).Get("location").ToString(), "http://other/ad.htm");
    // The nested frame's parent is the clicked frame, one level below the top.
    DomValue inner = Item(Item(frames, 0).Get("frames"), 0);
    EXPECT_TRUE(inner.Get("parent").SameObject(w));
    EXPECT_EQ(inner.Get("document").Get("Title").ToString(), "Inner");

    DomValue images = w.Get("document").Get("Images");
    ASSERT_EQ(images.Get("length").ToInteger(), 2);
    // The src keeps its fragment "#x" unchanged.
    EXPECT_EQ(Item(images, 1).Get("src").ToString(), "http://h/d/m2.gif#x");
    EXPECT_EQ(Item(top.Get("document").Get("Images"), 0).Get("src").ToString(),
              "http://h/d/top.gif");

    // The walk over all up to the first HTML element.
    DomValue all = top.Get("document").Get("all");
    ASSERT_EQ(all.Get("length").ToInteger(), 3);
    // This Item call passes two arguments, the index and a second 0. Element 0 of all has tagName
    // "!", and element 1 is HTML.
    EXPECT_EQ(all.Call("Item", {0, 0}).Get("tagName").ToString(), "!");
    DomValue html = all.Call("Item", {1, 0});
    EXPECT_EQ(html.Get("tagName").ToString(), "HTML");
    // outerHTML gives the tags in upper case.
    EXPECT_EQ(html.Get("outerHTML").ToString().substr(0, 12), "<HTML><HEAD>");

    // "Links" resolves like "links". The clicked frame has three links, while the top document has
    // none.
    DomValue links = w.Get("document").Get("Links");
    ASSERT_EQ(links.Get("length").ToInteger(), 3);
    EXPECT_EQ(Item(links, 1).Get("href").ToString(), "mailto:x@h");
    // A link without text gives an empty innerText, not an error.
    EXPECT_EQ(Item(links, 2).Get("innerText").ToString(), "");
    EXPECT_EQ(top.Get("document").Get("links").Get("length").ToInteger(), 0);

    EXPECT_EQ(w.Get("document").Get("selection").Call("createRange").Get("text").ToString(),
              "\xDC"
              "ber uns");
    // Reading createRange with Get instead of Call still yields a range. The top frame, with no
    // selection, gives an empty text.
    EXPECT_EQ(top.Get("document").Get("selection").Get("createRange").Get("text").ToString(), "");
}

// Names are matched as the browser's dispatch matches them: the page saver
// writes both "links" and "Links", "Url" and "URL".
TEST(BrowserDom, NamesIgnoreCase) {
    // Every spelling must resolve to the same member, including member names on the results such
    // as LENGTH, item, TagName, CreateRange and Text.
    DomValue d = Fixture().Get("document");
    for (const char* name : {"links", "Links", "LINKS"})
        EXPECT_EQ(d.Get(name).Get("LENGTH").ToInteger(), 3) << name;
    for (const char* name : {"URL", "Url", "url"})
        EXPECT_EQ(d.Get(name).ToString(), "http://h/d/menu.htm") << name;
    for (const char* name : {"Title", "title", "TITLE"})
        EXPECT_EQ(d.Get(name).ToString(), "Menu") << name;
    EXPECT_EQ(d.Get("all").Call("item", {0}).Get("TagName").ToString(), "HTML");
    EXPECT_EQ(d.Get("Selection").Call("CreateRange").Get("Text").ToString(), "\xDC"
                                                                             "ber uns");
}

// Each case must throw DomError, with Property() equal to the name that was being read, called or
// set, and with a message containing inMessage. A case that throws nothing is recorded as a
// failure.
TEST(BrowserDom, ErrorsNameTheProperty) {
    DomValue w = Fixture();
    DomValue frames = w.Get("parent").Get("frames");
    // property is the expected DomError::Property(), and inMessage is a substring expected in
    // what(). A null from Item past the end blames "Item" only when converted directly; a member
    // read on it blames that member.
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* property;
        const char* inMessage;
    } cases[] = {
        {"window lacks it", [&] { w.Get("opener"); }, "opener", "\"opener\""},
        {"document lacks it", [&] { w.Get("document").Get("cookie"); }, "cookie", "\"cookie\""},
        {"link lacks it", [&] { Item(w.Get("document").Get("links"), 0).Get("src"); }, "src",
         "\"src\""},
        {"image lacks it", [&] { Item(w.Get("document").Get("Images"), 0).Get("href"); }, "href",
         "\"href\""},
        {"frames lacks it", [&] { frames.Get("count"); }, "count", "\"count\""},
        {"document of a foreign frame", [&] { Item(frames, 1).Get("document"); }, "document",
         "Access denied"},
        {"frames of a foreign frame", [&] { Item(frames, 1).Get("Frames"); }, "Frames",
         "http://other/ad.htm"},
        {"read past the end", [&] { Item(frames, 2).Get("document"); }, "document", "\"Item\""},
        {"string value of a null", [&] { Item(frames, -1).ToString(); }, "Item", "\"Item\""},
        {"member of a string", [&] { w.Get("location").Get("href").Get("length"); }, "length",
         "a string"},
        {"index not a number", [&] { frames.Call("Item", {"0"}); }, "Item", "numeric"},
        {"argument to a property", [&] { w.Call("document", {1}); }, "document", "no arguments"},
        {"assigning a read-only name", [&] { w.Get("document").Set("Title", "x"); }, "Title",
         "\"Title\""},
        {"string value of a document", [&] { w.Get("document").ToString(); }, "", "no string"},
    };
    // Only DomError is caught here, so any other exception type fails the whole test rather than
    // one case.
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const DomError& e) {
            EXPECT_EQ(e.Property(), c.property) << c.what;
            EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    // The refused frame's address stays readable: the frame element shows it.
    EXPECT_EQ(Item(frames, 1).Get("location").Get("href").ToString(), "http://other/ad.htm");
    // The foreign frame's parent is still the top window, so a walk upward works from a refused
    // frame.
    EXPECT_TRUE(Item(frames, 1).Get("parent").SameObject(w.Get("parent")));
}

// Setting href records the address on the window and keeps assignments in order, with names
// matched in any case. The location itself keeps reporting the loaded address.
TEST(BrowserDom, AssignedHrefIsRecordedOnItsDocument) {
    DomValue w = Fixture();
    DomValue location = w.Get("document").Get("location");
    location.Set("href", "http://h/get.zip");
    w.Get("document").Get("LOCATION").Set("HREF", "http://h/b.exe");
    const std::vector<std::string> expected = {"http://h/get.zip", "http://h/b.exe"};
    EXPECT_EQ(w.AssignedHrefs(), expected);
    EXPECT_EQ(w.Get("document").AssignedHrefs(), expected);
    // The window's location and its document's location are one object, so both return the same
    // record.
    EXPECT_EQ(w.Get("location").AssignedHrefs(), expected); // one object for both
    EXPECT_EQ(location.Get("href").ToString(), "http://h/d/menu.htm");
    // The record belongs to the window it was made on: the top window saw no assignment.
    EXPECT_TRUE(w.Get("parent").AssignedHrefs().empty());
    // A plain string value has no record and gives an empty list rather than throwing.
    EXPECT_TRUE(DomValue("x").AssignedHrefs().empty());
}

// Text comes out in Windows-1252 bytes. A character with no byte there becomes "?", and leading
// and trailing spaces in the title are kept.
TEST(BrowserDom, TextsArriveAsWindows1252) {
    DomValue top = Fixture().Get("parent");
    // e-acute, en dash, u-umlaut; the Greek letter has no byte and becomes "?".
    EXPECT_EQ(top.Get("document").Get("Title").ToString(), "  Caf\xE9 \x96 Men\xFC ? ");
    // Item with arguments 1 and 0 is the HTML element, whose outerHTML holds the title text in the
    // same encoding.
    std::string html =
        top.Get("document").Get("all").Call("Item", {1, 0}).Get("outerHTML").ToString();
    EXPECT_NE(html.find("<TITLE>Caf\xE9</TITLE>"), std::string::npos);
    // innerText keeps the spaces around the link text; it is not trimmed.
    EXPECT_EQ(Item(Fixture().Get("document").Get("links"), 0).Get("innerText").ToString(),
              " \xDC"
              "ber uns ");
}

// A value alone keeps its page alive.
TEST(BrowserDom, ValueOutlivesTheWindowItCameFrom) {
    // The window from this Fixture() call is a temporary dropped at the end of the statement, yet
    // the link read from it must still work afterwards.
    DomValue link = Item(Fixture().Get("document").Get("links"), 2);
    // The parent of the parent is the top window again, since the top window's parent is itself.
    DomValue top = Fixture().Get("parent").Get("parent");
    EXPECT_EQ(link.Get("href").ToString(), "http://h/get.zip");
    EXPECT_EQ(top.Get("frames").Get("length").ToInteger(), 2);
}

// Integer conversion from a string is strict: trailing characters and an empty string throw. A
// default DomValue is null and has no string value.
TEST(BrowserDom, ConversionsOfPlainValues) {
    EXPECT_EQ(DomValue(42).ToString(), "42");
    EXPECT_EQ(DomValue("-7").ToInteger(), -7);
    EXPECT_THROW(DomValue("7x").ToInteger(), DomError);
    EXPECT_THROW(DomValue("").ToInteger(), DomError);
    EXPECT_THROW(DomValue().ToString(), DomError);
}

// A window given as an empty object gets defaults: an empty title, no frames, an empty all, and a
// parent that is itself.
TEST(BrowserDom, MinimalAndBrokenSnapshots) {
    DomValue w = LoadBrowserSnapshot(R"({"version": 1, "window": {}})");
    EXPECT_EQ(w.Get("document").Get("Title").ToString(), "");
    EXPECT_EQ(w.Get("frames").Get("length").ToInteger(), 0);
    EXPECT_EQ(w.Get("document").Get("all").Get("length").ToInteger(), 0);
    EXPECT_TRUE(w.Get("parent").SameObject(w));

    // Each message must contain the path of the bad field, such as
    // window.frames[1].document.title. For activeFrame, index 1 with one frame, a fraction, and a
    // non-array must all be refused.
    struct Case {
        const char* json;
        const char* inMessage;
    } cases[] = {
        {"{\"version\": 1, \"window\": {", "not valid JSON"},
        {"[1]", "top level"},
        {R"({"window": {}})", "version"},
        {R"({"version": 2, "window": {}})", "version"},
        {R"({"format": "other", "version": 1, "window": {}})", "format"},
        {R"({"version": 1})", "window must be an object"},
        {R"({"version": 1, "window": {"url": 5}})", "window.url"},
        {R"({"version": 1, "window": {"accessDenied": "yes"}})", "window.accessDenied"},
        {R"({"version": 1, "window": {"frames": [{}, {"document": {"title": []}}]}})",
         "window.frames[1].document.title"},
        {R"({"version": 1, "window": {"document": {"links": [{"href": 1}]}}})",
         "window.document.links[0].href"},
        {R"({"version": 1, "window": {"document": {"all": {}}}})", "window.document.all"},
        {R"({"version": 1, "window": {"frames": [{}]}, "activeFrame": [1]})", "activeFrame"},
        {R"({"version": 1, "window": {"frames": [{}]}, "activeFrame": [0.5]})", "activeFrame"},
        {R"({"version": 1, "window": {}, "activeFrame": 0})", "activeFrame"},
        // Beyond any integer: refused without converting it (undefined behaviour).
        {R"({"version": 1, "window": {"frames": [{}]}, "activeFrame": [1e300]})", "activeFrame"},
        {R"({"version": 1, "window": {"frames": [{}]}, "activeFrame": [-1e300]})", "activeFrame"},
    };
    // Only SnapshotError is caught. Any snapshot that loads is a failure.
    for (const Case& c : cases) {
        try {
            LoadBrowserSnapshot(c.json);
            ADD_FAILURE() << c.json << ": loaded";
        } catch (const SnapshotError& e) {
            EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos)
                << c.json << ": " << e.what();
        }
    }
    // An unreadable file is refused with the same SnapshotError as bad content.
    EXPECT_THROW(LoadBrowserSnapshotFile("/nonexistent/x.json"), SnapshotError);
}
