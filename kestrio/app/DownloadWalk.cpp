/*
 * Drives one save: it starts the lister's first entry and streams each answer into a temporary
 * file. Each entry is marked downloaded or skipped, and DownloadNext moves on until the lister
 * runs out; then every stored page is relinked and OnClose is posted. The HTTP client's callbacks,
 * set in the constructor, carry the walk forward: OnRequestComplete stores the entry and starts
 * the next one. On a failure the walk either waits for a button or, with SkipFailed, skips the
 * entry at once. Guard wraps each step so an exception is reported through OnError, and finished_
 * stops buttons and recovery once the walk has ended.
 */
#include "kestrio/app/DownloadWalk.h"

#include "kestrio/capture/InOutError.h"
#include "kestrio/capture/ListerUnit.h"
#include "kestrio/capture/ToolsUnit.h"
#include "platform/Cp1252.h"

#include <QTimer>
#include <cctype>

namespace kestrio {

// The limits are copied into the client when a walk is constructed, so changes affect only walks
// created afterwards.
TTransferLimits TransferLimits;

namespace {

// The text from the last dot on, lowered, so "a.HTM" gives ".htm"; a name without a dot gives an
// empty string.
std::string LowerExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : LowerASCII(name.substr(dot));
}

} // namespace

TDownloadWalk::TDownloadWalk(QObject* parent) : QObject(parent) {
    AdvHttp.ConnectTimeoutMs = 5000;
    AdvHttp.UserAgent = platform::HttpClient::kDefaultUserAgent;
    AdvHttp.AuthAttempts = 3;
    AdvHttp.MaxBodyBytes = TransferLimits.MaxEntryBytes;
    AdvHttp.InactivityTimeoutMs = TransferLimits.IdleTimeoutMs;
    // A body that cannot be stored ends its request at once.
    AdvHttp.OnResponseStart = [this] {
        Guard([this] {
            try {
                BeginBody();
            } catch (...) {
                AdvHttp.Cancel();
                DropBody();
                throw;
            }
        });
    };
    AdvHttp.OnData = [this](const char* data, int64_t size) {
        Guard([this, data, size] {
            try {
                // Data arriving with no open file, as after a failed BeginBody, is treated as an
                // error rather than dropped.
                if (!body_) throw EInOutError("No file is open for the answer.");
                body_->Write(std::string_view(data, size_t(size)));
            } catch (...) {
                AdvHttp.Cancel();
                DropBody();
                throw;
            }
        });
    };
    AdvHttp.OnRequestComplete = [this] {
        Guard([this] {
            // The entry is stored and scanned before DownloadNext moves the lister on to another
            // entry.
            SaveCurrent();
            DownloadNext();
        });
    };
    AdvHttp.OnRedirect = [this](const std::string& url) {
        // A redirect renames the current entry after the new address; url is captured by value for
        // the step.
        Guard([url] { Lister->RenameCurrent(url); });
    };
    AdvHttp.OnNeedAuth = [this] {
        std::optional<std::pair<std::string, std::string>> creds;
        // The handler gets the root of the current address; with no handler or no answer the
        // client's credentials stay as they were.
        if (OnNeedAuth) creds = OnNeedAuth(GetRoot(Lister->CurrentURL()));
        if (creds) AdvHttp.SetCredentials(creds->first, creds->second);
    };
    AdvHttp.OnFailed = [this](const std::string& why) {
        DropBody();
        if (OnRequestFailed) OnRequestFailed(Lister->CurrentURL(), why);
        // Without SkipFailed a failure waits for the user's button; once the walk has finished
        // nothing more is skipped.
        if (SkipFailed && !finished_) Guard([this] { btnSkipClick(); });
    };
}

TDownloadWalk::~TDownloadWalk() {
    AdvHttp.Cancel();
    DropBody();
}

// Integer rounding of position*100/maximum with exact halves going to the even quotient: 1 of 8 is
// 12.5 and gives 12, 3 of 8 is 37.5 and gives 38, 2 of 3 gives 67. A maximum of zero or less gives
// 0, and the 64-bit product cannot overflow.
int32_t TDownloadWalk::Percent(int32_t position, int32_t maximum) {
    if (maximum <= 0) return 0;
    const int64_t num = int64_t(position) * 100, den = maximum;
    int64_t q = num / den;
    const int64_t twice = 2 * (num % den);
    if (twice > den || (twice == den && q % 2 != 0)) ++q;
    return int32_t(q);
}

// The last line starting with "Content-Type:", in that exact case, decides: it counts as text when
// "text/" appears anywhere after the name; with no such line the answer is not text.
bool TDownloadWalk::IsTextResponse(const std::vector<std::string>& headerLines) {
    static const std::string name = "Content-Type:";
    bool text = false;
    for (const std::string& line : headerLines)
        if (line.compare(0, name.size(), name) == 0)
            text = line.find("text/", name.size()) != std::string::npos;
    return text;
}

void TDownloadWalk::Changed() {
    if (OnChanged) OnChanged();
}

void TDownloadWalk::ShowStatus(const std::string& caption) {
    const std::string p = std::to_string(Percent(Position, Maximum));
    StatusText = p + "% " + caption;
    AppTitle = p + "% Kestrio: " + PageTitle;
}

// recovering_ keeps the recovery from starting again while one is under way, so an error thrown
// inside it, or in a Guard entered from it, is only reported. Without SkipFailed the walk stays on
// the entry and waits for a button.
void TDownloadWalk::Guard(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        if (OnError) OnError(e.what());
        if (!SkipFailed || finished_ || recovering_ > 0) return;
        // Nobody will press a button: leave the entry and go on.
        ++recovering_;
        try {
            AdvHttp.Cancel();
            DropBody();
            Lister->SetCurrentState(lsSkipped);
            DownloadNext();
        } catch (const std::exception& again) {
            if (OnError) OnError(again.what());
        }
        --recovering_;
    }
}

void TDownloadWalk::FormShow() {
    Guard([this] { StartDownload(); });
}

void TDownloadWalk::ShowEntry(int32_t position) {
    Position = position;
    Maximum = Lister->Count();
    ShowStatus(Lister->PhaseCaption());
    // The label first, so that an address the client refuses is on view.
    URLText = Lister->CurrentText().empty() ? Lister->CurrentURL() : Lister->CurrentText();
    URLHint = Lister->CurrentURL();
    Changed();
    // SetURL or Start may throw HttpClientError for an address the client refuses; StartCurrent
    // catches it after the label is already shown.
    AdvHttp.SetURL(Lister->CurrentURL());
    AdvHttp.Start();
}

// Tries entries from position on until one starts, reporting and skipping each refused one; false
// means the lister had no entry left.
bool TDownloadWalk::StartCurrent(int32_t position) {
    for (;;) {
        try {
            ShowEntry(position);
            return true;
        } catch (const platform::HttpClientError& e) {
            if (!SkipFailed) throw;
            // An address that can never be fetched (javascript:, file:).
            if (OnRequestFailed) OnRequestFailed(Lister->CurrentURL(), e.what());
            Lister->SetCurrentState(lsSkipped);
        }
        if (!Lister->Next()) return false;
        position = Lister->CurrentIndex();
    }
}

void TDownloadWalk::StartDownload() {
    // SaveDocuments comes after the first request has started, so the page is stored while that
    // request runs.
    if (Lister->First()) {
        // The page is saved even when the first address is refused.
        bool started = false;
        try {
            started = StartCurrent(0);
        } catch (...) {
            Lister->SaveDocuments();
            throw;
        }
        Lister->SaveDocuments();
        // Saving the page may have listed stylesheets still to fetch.
        if (!started) DownloadNext();
    } else {
        Lister->SaveDocuments();
        DownloadNext();
    }
}

void TDownloadWalk::DownloadNext() {
    // Finish runs when the lister has no next entry or every remaining entry was refused.
    if (!Lister->Next() || !StartCurrent(Lister->CurrentIndex())) Finish();
}

void TDownloadWalk::BeginBody() {
    DropBody();
    const std::string ext = LowerExtension(Lister->CurrentLocalName());
    // A text answer whose local name does not end in .htm or .html gets the suffix added before
    // the file's path is taken.
    if (ext != ".htm" && ext != ".html" && IsTextResponse(AdvHttp.HeaderLines()))
        Lister->AddHtmSuffix();
    bodyPath_ = LocalPath(Lister->CurrentLocalName(), Lister->TmpSuffix());
    body_ = std::make_unique<TFileWriter>(bodyPath_);
}

void TDownloadWalk::DropBody() {
    if (!body_) return;
    body_.reset();
    DeleteFileQuietly(bodyPath_);
}

void TDownloadWalk::SaveCurrent() {
    // An answer for which no file was opened still gets one, left empty, before it is closed and
    // scanned.
    if (!body_) BeginBody();
    body_->Close();
    body_.reset();
    Lister->ScanDownloadedPage();
    Lister->SetCurrentState(lsDownloaded);
}

void TDownloadWalk::Finish() {
    // finished_ is set first, so errors from here on are no longer turned into skips and the Skip
    // and Stop buttons do nothing.
    finished_ = true;
    AdvHttp.Cancel();
    DropBody();
    try {
        RelinkAll();
        relinked_ = true;
    } catch (const std::exception& e) {
        // The walk is over either way; the pages after the failed one keep
        // their temporary files.
        relinkFailed_ = true;
        if (OnError) OnError(e.what());
    }
    // Closing is posted whether relinking succeeded or failed.
    PostClose();
}

void TDownloadWalk::RelinkAll() {
    Lister->ResetRelink();
    Maximum = Lister->Count();
    while (Lister->RelinkNext()) {
        Position = Lister->CurrentIndex() + 1;
        ShowStatus("Relink files");
        URLText = Lister->CurrentText().empty() ? Lister->CurrentURL() : Lister->CurrentText();
        URLHint = Lister->CurrentURL();
        Changed();
    }
}

void TDownloadWalk::PostClose() {
    // Only the first call posts; a later Finish or stop adds no second close.
    if (closePosted_) return;
    closePosted_ = true;
    // Closes after the notification in progress has been handled.
    QTimer::singleShot(0, this, [this] {
        if (OnClose) OnClose();
    });
}

void TDownloadWalk::btnSkipClick() {
    if (finished_) return;
    AdvHttp.Cancel();
    DropBody();
    Guard([this] {
        Lister->SetCurrentState(lsSkipped);
        DownloadNext();
    });
}

void TDownloadWalk::btnStopClick() {
    if (finished_) return;
    AdvHttp.Cancel();
    DropBody();
    Finish();
}

// Unlike Stop, Abort skips relinking, calls OnClose at once instead of posting it, and is not
// blocked by finished_.
void TDownloadWalk::btnAbortClick() {
    AdvHttp.Cancel();
    DropBody();
    aborted_ = true;
    finished_ = true;
    if (OnClose) OnClose();
}

} // namespace kestrio
