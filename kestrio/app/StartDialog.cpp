/*
 * Drives the start dialog that picks links from a browser page and saves them. LoadPage reads the
 * page's address, title, selection and links from a DOM value and fills Rows, ticking each link
 * whose text appears in the selection. OptionsToControls and ControlsToOptions copy between
 * Options and the dialog's fields. btnSaveClick then builds the shared Lister from the ticked rows
 * and calls hooks to hide the view and run the download. Before and after the download it hands
 * pages marked for the browser to the window. The browser window and the extra hold on
 * KesAppInstance are kept until saving ends or the form closes.
 */
#include "kestrio/app/StartDialog.h"

#include "kestrio/app/StoredOptions.h"
#include "kestrio/capture/ListerUnit.h"
#include "kestrio/capture/ToolsUnit.h"
#include "platform/Cp1252.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace kestrio {

// Shown instead of switching pages when there is no KesApp instance.
const char* const kByHandMessage = "You don't need to start Kestrio.exe\n"
                                   "\n"
                                   "For use Kestrio\n"
                                   "1) use the Microsoft Internet Explorer to display a Web page "
                                   "you want to save\n"
                                   "2) select the text area with links you want to save\n"
                                   "3) right-click in the page, and then click Kestrio\n"
                                   "   OR\n"
                                   "   click Kestrio toolbar button";

namespace {

// Surrounding characters of code 32 and below go.
std::string Trim(const std::string& s) {
    // Works on bytes, so spaces and control characters go from both ends; a string made only of
    // these becomes empty.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// An empty name is never a folder. The name is converted from CP1252 before the check.
bool FolderExists(const std::string& cp1252) {
    if (cp1252.empty()) return false;
    return QFileInfo(platform::Cp1252ToQString(cp1252)).isDir();
}

} // namespace

TStartDialog::TStartDialog() {
    Version.OnNewVersion = nullptr; // the view shows the message
}

TStartDialog::~TStartDialog() {
    Lister.reset();
}

// Loads the stored options into Options, which LoadPage then copies into the controls.
void TStartDialog::FormShow() {
    ActiveTab = tabAbout;
    LoadOptions();
}

void TStartDialog::LoadPage(const platform::DomValue& W) {
    if (CheckVersion) Version.Begin();
    BrowserWindow = W;
    // Address and title come from the parent window's document; links and selection come from W's
    // own document.
    const platform::DomValue doc = W.Get("parent").Get("document");
    BaseURL = Trim(doc.Get("Url").ToString());
    PageTitle = Trim(doc.Get("Title").ToString());
    Caption = "Kestrio: " + PageTitle;
    // BaseURL must already be set here, because OptionsToControls builds the external-picture hint
    // from its root.
    edSubFolder = TitleToFolderName(PageTitle);
    OptionsToControls();
    const std::string S =
        W.Get("document").Get("selection").Call("createRange").Get("text").ToString();
    Rows.clear();
    const platform::DomValue links = W.Get("document").Get("Links");
    const int64_t n = links.Get("length").ToInteger();
    for (int64_t i = 0; i < n; ++i) {
        const platform::DomValue link = links.Call("Item", {platform::DomValue(i)});
        const std::string H = link.Get("href").ToString();
        // Mail links are left out of the list.
        if (!IsNotMailto(H)) continue;
        TLinkRow row;
        row.URL = H;
        row.Text = Trim(link.Get("innerText").ToString());
        // A link is ticked when its trimmed text occurs in the selection. With the selection "News
        // and Sports", a link reading "Sports" is ticked, and a link with no text never is.
        row.Checked = !row.Text.empty() && S.find(row.Text) != std::string::npos;
        Rows.push_back(std::move(row));
    }
    ActiveTab = tabGeneral;
}

void TStartDialog::OptionsToControls() {
    const TOptions& o = Options;
    edFolder = o.General.DestinationFolder;
    chbSubFolder = o.General.CreateSubFolder;
    // Called after the box is set, so the controls that depend on it follow the stored value.
    chbSubFolderClick();
    chbImg = o.General.ShowPictures;
    // A stored width of 0 gives 200.
    URLColumnWidth = o.General.URLW == 0 ? 200 : o.General.URLW;
    TextColumnWidth = o.General.TextW == 0 ? 200 : o.General.TextW;
    chbExter = o.Advanced.NotExtPic;
    chbExterHint = "pictures are external if their URLs do not begin with " + GetRoot(BaseURL);
    chbURL = o.Advanced.NotKeyPic;
    chbURLClick();
    edURL = o.Advanced.KeyWords;
    edExt = o.Advanced.Extensions;
    rgrExt = o.Advanced.DoWithExtensions;
}

void TStartDialog::ControlsToOptions() {
    TOptions& o = Options;
    o.General.DestinationFolder = Trim(edFolder);
    o.General.CreateSubFolder = chbSubFolder;
    o.General.ShowPictures = chbImg;
    o.General.URLW = URLColumnWidth;
    o.General.TextW = TextColumnWidth;
    o.Advanced.NotExtPic = chbExter;
    o.Advanced.NotKeyPic = chbURL;
    o.Advanced.KeyWords = Trim(edURL);
    o.Advanced.Extensions = Trim(edExt);
    o.Advanced.DoWithExtensions = rgrExt;
    // The options reach the store only when the save-as-default box is ticked; otherwise they
    // change only in memory.
    if (chbGenDef) SaveOptions();
}

void TStartDialog::btnAllClick() {
    for (TLinkRow& r : Rows)
        r.Checked = true;
}

void TStartDialog::btnInverseClick() {
    for (TLinkRow& r : Rows)
        r.Checked = !r.Checked;
}

void TStartDialog::btnInternalClick() {
    const std::string root = GetRoot(BaseURL);
    // This only unticks: a ticked link stays ticked when its root equals the page's root, and
    // unticked links stay unticked.
    for (TLinkRow& r : Rows)
        if (r.Checked) r.Checked = GetRoot(r.URL) == root;
}

// The result always ends with a slash. Folder "/tmp/pages" with subfolder "Title" gives
// "/tmp/pages/Title/", and an empty folder gives "/".
std::string TStartDialog::DestinationDir() const {
    std::string d = edFolder;
    if (d.empty() || d.back() != '/') d += '/';
    if (chbSubFolder && !edSubFolder.empty()) {
        d += edSubFolder;
        if (d.back() != '/') d += '/';
    }
    return d;
}

void TStartDialog::HandOverPass() {
    for (TListerItem& item : Lister->Pages) {
        // The state change below means each item is handed over once, and a later pass sees only
        // items marked since.
        if (item.State != lsToBrowser) continue;
        BrowserWindow.Get("document").Get("location").Set("href", item.URL);
        item.State = lsHandedToBrowser;
        if (OnHandedOver) OnHandedOver(item.URL);
    }
    if (KesAppInstance) KesAppInstance->FlushNavigation(BrowserWindow);
}

bool TStartDialog::btnSaveClick(const StartHooks& hooks) {
    const std::string F = edFolder;
    // Only the base folder must exist; a subfolder is created below it further on.
    if (!FolderExists(F)) {
        if (hooks.FocusFolderAndBeep) hooks.FocusFolderAndBeep();
        return false;
    }
    ControlsToOptions();
    // Local names are made free of what the folder holds already.
    DestDir = DestinationDir();
    Lister = std::make_unique<TLister>(BrowserWindow);
    for (const TLinkRow& r : Rows)
        if (r.Checked) Lister->AddLink(r.URL, r.Text);
    if (hooks.Hide) hooks.Hide();
    // This runs after Hide, so a failing mkpath throws with the view already hidden.
    if (chbSubFolder && !edSubFolder.empty() && !QDir().mkpath(platform::Cp1252ToQString(DestDir)))
        throw std::runtime_error("Cannot create the folder \"" + DestDir + "\"");
    HandOverPass();
    if (hooks.RunDownload) hooks.RunDownload();
    if (hooks.InformationSound) hooks.InformationSound();
    // Repeated after the download, for pages marked for the browser during it.
    HandOverPass();
    Version.Cancel();
    BrowserWindow = platform::DomValue();
    if (KesAppInstance) KesAppInstance->ReleaseExtraHold();
    return true;
}

void TStartDialog::FormCloseQuery() {
    BrowserWindow = platform::DomValue();
    if (KesAppInstance) KesAppInstance->ReleaseExtraHold();
}

// Page changes are allowed only with a KesApp instance. Otherwise message gets the by-hand text
// and the change is refused.
bool TStartDialog::PageControl1Changing(std::string& message) const {
    if (KesAppInstance) return true;
    message = kByHandMessage;
    return false;
}

} // namespace kestrio
