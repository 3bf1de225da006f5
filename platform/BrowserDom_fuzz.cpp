// Loads arbitrary bytes as a page snapshot and, when they load, walks every
// object a reader reaches: each collection item up to its length, the frames
// with their parents, the locations. Checks that a snapshot is either refused
// with SnapshotError or gives objects that keep the page's contracts.
// Built and run by scripts/run-fuzzers (cmake/Fuzz.cmake).
#include "platform/BrowserDom.h"

#include <cstdio>
#include <cstdlib>

using platform::DomError;
using platform::DomValue;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Item(0..length-1) give objects, Item(length) gives a null value.
void WalkCollection(const DomValue& c, const char* const* fields) {
    const int64_t n = c.Get("length").ToInteger();
    if (n < 0) Fail("negative length");
    for (int64_t i = 0; i < n && i < 64; ++i) {
        DomValue item = c.Call("Item", {DomValue(i)});
        if (!item.IsObject()) Fail("an item within the length is not an object");
        for (const char* const* f = fields; *f; ++f)
            (void)item.Get(*f).ToString();
    }
    if (!c.Call("Item", {DomValue(n)}).IsNull()) Fail("an item past the length");
}

void WalkWindow(const DomValue& w, int depth) {
    const std::string href = w.Get("location").ToString();
    DomValue doc;
    try {
        doc = w.Get("document");
    } catch (const DomError&) {
        return; // a frame of another site
    }
    if (doc.Get("URL").ToString() != href) Fail("document URL differs from location");
    (void)doc.Get("Title").ToString();
    static const char* const linkFields[] = {"href", "innerText", nullptr};
    static const char* const imageFields[] = {"src", nullptr};
    static const char* const elementFields[] = {"tagName", "outerHTML", nullptr};
    WalkCollection(doc.Get("links"), linkFields);
    WalkCollection(doc.Get("Images"), imageFields);
    WalkCollection(doc.Get("all"), elementFields);
    (void)doc.Get("selection").Call("createRange").Get("text").ToString();

    const DomValue frames = w.Get("frames");
    const int64_t n = frames.Get("length").ToInteger();
    for (int64_t i = 0; i < n && i < 16 && depth < 8; ++i) {
        DomValue f = frames.Call("Item", {DomValue(i)});
        if (!f.Get("parent").SameObject(w)) Fail("a frame's parent is not its window");
        WalkWindow(f, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DomValue window;
    try {
        window = platform::LoadBrowserSnapshot(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const platform::SnapshotError&) {
        return 0;
    }
    if (!window.IsObject()) Fail("a loaded snapshot without a window");
    WalkWindow(window, 0);
    window.Get("location").Set("href", "http://127.0.0.1/next");
    if (window.AssignedHrefs().size() != 1) Fail("an assigned address was not recorded");
    return 0;
}
