/*
 * Builds and walks the list of everything one save fetches. The constructor lists the window's
 * parent page as item 0, then its frames and their pictures. AddLink, AddPicture, AddStylesheet
 * and ScanDownloadedPage append entries, each filtered, deduplicated by address and named by
 * MakeLocalName. A phase (pages, pictures or stylesheets) picks which list and which of the three
 * cursors the accessors use, and First and Next move the cursor to the next wanted entry, going on
 * to later phases that have entries. Paths come from the global DestDir, and the global Options
 * supply the extension rule and the picture filters.
 */
#include "ListerUnit.h"

#include "HTMLParser.h"
#include "InOutError.h"
#include "ToolsUnit.h"

#include <stdexcept>

namespace kestrio {

platform::DomValue BrowserWindow;
std::unique_ptr<TLister> Lister;

namespace {

// An option text cut at each blank; runs of blanks give no empty words.
std::vector<std::string> LowerWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        // Words are lower-cased in ASCII only, to compare with lower-cased names and addresses.
        words.push_back(LowerASCII(text.substr(i, end - i)));
        i = end;
    }
    return words;
}

// Only A to Z are folded, so bytes outside ASCII compare exactly as they are.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

platform::DomValue Item(const platform::DomValue& collection, int64_t index) {
    // Collections are indexed through the DOM's Item method with a 64-bit integer.
    return collection.Call("Item", {platform::DomValue(index)});
}

// A frame's document, or a null value when the browser refuses it (a page of
// another site).
platform::DomValue ReadableDocument(const platform::DomValue& frame) {
    try {
        return frame.Get("document");
    } catch (const platform::DomError&) {
        return {};
    }
}

} // namespace

TLister::TLister(const platform::DomValue& window) {
    // The parent's document is listed, so when the window is a frame the whole frameset is saved.
    const platform::DomValue parent = window.Get("parent");
    const platform::DomValue page = parent.Get("document");
    PageURL = page.Get("location").ToString();
    // The option texts are cut once, here: later changes to them do not reach this lister, while
    // DoWithExtensions is read at each call.
    Keywords = LowerWords(Options.Advanced.KeyWords);
    Extensions = LowerWords(Options.Advanced.Extensions);

    const platform::DomValue frames = parent.Get("frames");
    const int64_t frameCount = frames.Get("length").ToInteger();
    const int64_t linkCount = window.Get("document").Get("links").Get("length").ToInteger();
    // Reserves only for counts that are not negative and together stay below 2^20, so an odd
    // length from the DOM cannot cause a huge allocation.
    if (linkCount >= 0 && frameCount >= 0 && linkCount + frameCount < (1 << 20))
        Pages.reserve(static_cast<size_t>(1 + linkCount + frameCount));

    // The page is "INDEX.HTM" unless the folder holds that name already.
    std::string index = "INDEX.HTM";
    // Each try puts the next counter value in front: with INDEX.HTM taken and a counter at 0, the
    // page becomes 0INDEX.HTM, then 1INDEX.HTM.
    while (TakenOnDisk(index))
        index = std::to_string(NameCounter++) + "INDEX.HTM";
    Pages.push_back({PageURL, page.Get("Title").ToString(), index, lsLocal});
    std::vector<platform::DomValue> frameDocuments;
    // Frame k becomes item k+1; its name goes through MakeLocalName, which keeps it apart from the
    // page's name.
    for (int64_t k = 0; k < frameCount; ++k) {
        const platform::DomValue frame = Item(frames, k);
        TListerItem item;
        item.URL = frame.Get("location").ToString();
        const platform::DomValue document = ReadableDocument(frame);
        if (document.IsNull()) {
            // The browser will not hand this frame over: fetch it like a link.
            item.State = lsWanted;
        } else {
            item.Text = document.Get("Title").ToString();
            item.State = lsLocal;
        }
        item.LocalName = MakeLocalName(GetFileName(item.URL));
        Pages.push_back(std::move(item));
        // Null documents are kept as well, so the two vectors stay parallel.
        frameDocuments.push_back(document);
    }

    // Pictures are listed after all pages, so a picture whose name clashes with a page is the one
    // that gets a prefix.
    auto addPictures = [this](const platform::DomValue& document) {
        const platform::DomValue images = document.Get("Images");
        const int64_t count = images.Get("length").ToInteger();
        for (int64_t l = 0; l < count; ++l)
            AddPicture(Item(images, l).Get("src").ToString());
    };
    addPictures(page);
    for (const platform::DomValue& document : frameDocuments)
        if (!document.IsNull()) addPictures(document);
}

std::string LocalPath(std::string_view name, std::string_view suffix) {
    // The suffix is appended unchecked; only the name is tested, and an empty name, one over
    // kMaxLocalName bytes, a leading dot, a slash or a NUL is refused.
    const bool plain = !name.empty() && name.size() <= TLister::kMaxLocalName &&
                       name.front() != '.' && name.find('/') == std::string_view::npos &&
                       name.find('\0') == std::string_view::npos;
    if (!plain) throw EInOutError("Refused file name \"" + std::string(name) + "\"");
    return DestDir + std::string(name) + std::string(suffix);
}

bool TLister::TakenOnDisk(const std::string& name) const {
    // With DestDir empty nothing counts as taken, and names depend only on the lists.
    return !DestDir.empty() && (NameTaken(DestDir + name) || NameTaken(DestDir + name + ".tmp"));
}

bool TLister::HasListedExtension(std::string_view name) const {
    const std::string ext = LowerASCII(GetExtension(name));
    for (const std::string& e : Extensions)
        if (e == ext) return true;
    return false;
}

void TLister::ApplyExtensionRule(TListerItem& item) const {
    // A rule of zero or below leaves the state alone; 1 hands listed extensions to the browser,
    // and any other positive value marks them not wanted.
    const int32_t rule = Options.Advanced.DoWithExtensions;
    if (rule > 0 && HasListedExtension(item.URL))
        item.State = rule == 1 ? lsToBrowser : lsNotWanted;
}

void TLister::AddLink(const std::string& url, const std::string& text) {
    TListerItem item;
    item.URL = StripFragment(url);
    item.Text = text;
    item.LocalName = MakeLocalName(GetFileName(item.URL));
    item.State = lsWanted;
    ApplyExtensionRule(item);
    if (!IsNotMailto(item.URL)) return;
    // The fragment is stripped first, so p.htm and p.htm#top are one entry, and the first text
    // given is kept.
    for (const TListerItem& p : Pages)
        if (p.URL == item.URL) return;
    Pages.push_back(std::move(item));
}

void TLister::AddPicture(const std::string& url) {
    TListerItem item;
    // Pictures keep their fragment, so p.gif and p.gif#a count as different entries.
    item.URL = url;
    item.LocalName = MakeLocalName(GetFileName(url));
    const std::string lower = LowerASCII(url);
    bool wanted = true;
    if (Options.Advanced.NotExtPic) wanted = GetRoot(lower) == GetRoot(PageURL);
    // Drops a picture whose lower-cased address contains any keyword; LowerWords never yields an
    // empty word, so no keyword matches every address.
    if (wanted && Options.Advanced.NotKeyPic) {
        for (const std::string& word : Keywords) {
            if (lower.find(word) != std::string::npos) {
                wanted = false;
                break;
            }
        }
    }
    if (!wanted) return;
    for (const TListerItem& p : Pictures)
        if (p.URL == item.URL) return;
    Pictures.push_back(std::move(item));
}

void TLister::AddStylesheet(const std::string& url) {
    TListerItem item;
    item.URL = StripFragment(url);
    item.LocalName = MakeLocalName(GetFileName(item.URL));
    if (!IsNotMailto(item.URL)) return;
    if (SameSiteOnly && LowerASCII(GetRoot(item.URL)) != LowerASCII(GetRoot(PageURL))) return;
    for (const TListerItem& s : Stylesheets)
        if (s.URL == item.URL) return;
    Stylesheets.push_back(std::move(item));
}

std::string TLister::MakeLocalName(std::string_view name) {
    size_t b = 0, e = name.size();
    // Control bytes and blanks are trimmed from both ends.
    while (b < e && static_cast<unsigned char>(name[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(name[e - 1]) <= 32)
        --e;
    std::string candidate;
    // The name ends at the first "?", and any byte outside a to z, 0 to 9, blank, "-", "." and "_"
    // becomes "_": "A%20B.HTM?x" gives "a_20b.htm".
    for (char c : LowerASCII(name.substr(b, e - b))) {
        if (c == '?') break;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                          c == '-' || c == '.' || c == '_';
        candidate += kept ? c : '_';
    }
    // Hidden names, "." and ".." turn into plain ones.
    for (size_t i = 0; i < candidate.size() && candidate[i] == '.'; ++i)
        candidate[i] = '_';
    // No local name can be the temporary name of another.
    static const std::string tmp = ".tmp";
    // "x.tmp" becomes "x_tmp".
    if (candidate.size() >= tmp.size() &&
        candidate.compare(candidate.size() - tmp.size(), tmp.size(), tmp) == 0)
        candidate[candidate.size() - tmp.size()] = '_';
    // Room for the counter's prefixes and the suffixes within the file
    // system's limit; the extension stays.
    constexpr size_t keep = kMaxLocalName - 20;
    // With kMaxLocalName at 120, keep is 100: a 130-byte name ending in ".html" keeps its first 95
    // bytes plus the 5-byte extension. An extension longer than 16 bytes, dot included, is simply
    // cut off.
    if (candidate.size() > keep) {
        const size_t dot = candidate.rfind('.');
        const size_t ext =
            dot != std::string::npos && candidate.size() - dot <= 16 ? candidate.size() - dot : 0;
        candidate = candidate.substr(0, keep - ext) + candidate.substr(candidate.size() - ext);
    }
    // The address of a folder, for example, yields "f" plus the counter, such as "f0".
    if (candidate.empty()) candidate.append("f").append(std::to_string(NameCounter++));
    // Repeats until a whole pass finds no clash. Each clash on disk, or a case-insensitive match
    // with any listed name, puts the next counter value in front, and the new candidate is checked
    // again. With "a.htm" listed and the counter at 3, the result is "3a.htm".
    for (bool hit = true; hit;) {
        hit = false;
        if (TakenOnDisk(candidate)) {
            candidate.insert(0, std::to_string(NameCounter++));
            hit = true;
        }
        for (const auto* list : {&Pages, &Pictures, &Stylesheets}) {
            for (const TListerItem& item : *list) {
                if (EqualNoCase(item.LocalName, candidate)) {
                    candidate.insert(0, std::to_string(NameCounter++));
                    hit = true;
                }
            }
        }
    }
    return candidate;
}

std::vector<TListerItem>& TLister::List() {
    // Any phase other than pictures or stylesheets means the pages.
    return Phase == phPictures ? Pictures : Phase == phStylesheets ? Stylesheets : Pages;
}

const std::vector<TListerItem>& TLister::List() const {
    return Phase == phPictures ? Pictures : Phase == phStylesheets ? Stylesheets : Pages;
}

int32_t& TLister::Cursor() {
    return Phase == phPictures      ? PictureCursor
           : Phase == phStylesheets ? StylesheetCursor
                                    : PageCursor;
}

int32_t TLister::CursorValue() const {
    return Phase == phPictures      ? PictureCursor
           : Phase == phStylesheets ? StylesheetCursor
                                    : PageCursor;
}

TListerItem& TLister::At(int32_t index) {
    // The non-const overload reuses the bounds check of the const one.
    return const_cast<TListerItem&>(static_cast<const TLister*>(this)->At(index));
}

const TListerItem& TLister::At(int32_t index) const {
    const auto& list = List();
    // Current() on an empty list, or with the cursor past the end, throws here instead of reading
    // out of range.
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return list[static_cast<size_t>(index)];
}

int32_t TLister::Count() const {
    return static_cast<int32_t>(List().size());
}

int32_t TLister::CurrentIndex() const {
    return CursorValue();
}

// Stops on the first wanted entry at or after the cursor, but never moves past the last entry, so
// the caller must still check the state there.
void TLister::Seek() {
    const auto& list = List();
    int32_t& cursor = Cursor();
    while (cursor + 1 < static_cast<int32_t>(list.size()) &&
           list[static_cast<size_t>(cursor)].State != lsWanted)
        ++cursor;
}

bool TLister::PhaseInUse(uint8_t phase) const {
    // Pictures are walked only when ShowPictures is on; an empty list skips its phase.
    if (phase == phPictures) return Options.General.ShowPictures && !Pictures.empty();
    if (phase == phStylesheets) return !Stylesheets.empty();
    return !Pages.empty();
}

bool TLister::First() {
    Phase = phPages;
    // Only the pages cursor is reset here; Next sets the other cursors to 0 when it enters their
    // phase.
    PageCursor = 0;
    return Next();
}

bool TLister::Next() {
    // Returns true with the cursor on a wanted entry. It does not move off that entry by itself,
    // so the caller changes the entry's state before calling again. When no wanted entry is left,
    // it moves to the next phase in use and tries again, and returns false past the stylesheets,
    // with Phase left unchanged.
    for (;;) {
        Seek();
        const auto& list = List();
        const int32_t cursor = CursorValue();
        if (cursor >= 0 && static_cast<size_t>(cursor) < list.size() &&
            list[static_cast<size_t>(cursor)].State == lsWanted)
            return true;
        uint8_t next = Phase + 1;
        while (next <= phStylesheets && !PhaseInUse(next))
            ++next;
        if (next > phStylesheets) return false;
        Phase = next;
        Cursor() = 0;
    }
}

std::string TLister::PhaseCaption() const {
    return Phase == phPictures      ? "Save pictures"
           : Phase == phStylesheets ? "Save stylesheets"
                                    : "Save Web Pages";
}

std::string TLister::TmpSuffix() const {
    return Phase == phPages ? ".tmp" : "";
}

void TLister::AddHtmSuffix() {
    if (Phase != phPages) return;
    TListerItem& item = Current();
    // Pages only: the current name plus ".htm" is made unique again, so "page" becomes "page.htm",
    // or a prefixed form when that is taken.
    item.LocalName = MakeLocalName(item.LocalName + ".htm");
}

void TLister::RenameCurrent(const std::string& newURL) {
    // The entry's own old name is still listed while the new one is made, so a file name that
    // stays the same gets a counter prefix. The address is not changed, and the extension rule is
    // checked against the new name.
    std::string name = MakeLocalName(GetFileName(newURL));
    TListerItem& item = Current();
    item.LocalName = std::move(name);
    const int32_t rule = Options.Advanced.DoWithExtensions;
    if (rule > 0 && HasListedExtension(item.LocalName))
        item.State = rule == 1 ? lsToBrowser : lsNotWanted;
}

void TLister::ScanDownloadedPage() {
    if (Phase != phPages) return;
    const std::string base = CurrentURL();
    // LocalPath throws for a name it refuses before any file is opened; link-tag and image values
    // are cleaned and resolved against the page's address.
    THTMLParser parser = THTMLParser::FromFile(LocalPath(CurrentLocalName(), ".tmp"));
    while (parser.Next()) {
        if (parser.Kind() == tkLinkTag)
            AddStylesheet(ResolveURL(base, CleanValue(parser.Value())));
        else if (parser.Kind() == tkImage)
            AddPicture(ResolveURL(base, CleanValue(parser.Value())));
    }
}

} // namespace kestrio
