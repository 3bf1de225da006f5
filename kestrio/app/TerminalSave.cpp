/*
 * Saves a page from the command line without a browser. TerminalPage applies the size and idle
 * limits, then builds the page from a snapshot file or by fetching the URL with PageFetcher.
 * SaveFromTerminal drives a start dialog over that page as a user would: it ticks links, sets the
 * folder, then runs the download walk in a local event loop through the dialog's hooks. Progress
 * goes to out and problems to err. It returns 0 only when the walk was not aborted, relinked
 * without failure, and left the first page's file in place; every other outcome, thrown exceptions
 * included, gives 1.
 */
#include "kestrio/app/TerminalSave.h"

#include "kestrio/app/DownloadWalk.h"
#include "kestrio/app/PageFetcher.h"
#include "kestrio/app/StartDialog.h"
#include "kestrio/capture/ListerUnit.h"
#include "kestrio/capture/ToolsUnit.h"
#include "platform/Cp1252.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>

namespace kestrio {

using platform::Cp1252ToUtf8;

namespace {

// A negative value keeps the current limit. 5 MB becomes 5 << 20 = 5242880 bytes, and 30 s becomes
// 30000 ms.
void ApplyLimits(const CommandLine& cl) {
    if (cl.MaxSizeMB >= 0) TransferLimits.MaxEntryBytes = cl.MaxSizeMB << 20;
    if (cl.IdleTimeoutSec >= 0) TransferLimits.IdleTimeoutMs = cl.IdleTimeoutSec * 1000;
}

} // namespace

platform::DomValue TerminalPage(const CommandLine& cl) {
    // Must come before FetchNow, because the fetcher takes its limits from TransferLimits when it
    // is made.
    ApplyLimits(cl);
    // A page file takes precedence over the URL.
    if (!cl.PageFile.empty())
        return platform::LoadBrowserSnapshotFile(QString::fromStdString(cl.PageFile));
    const QJsonObject snapshot = PageFetcher::FetchNow(cl.URL, QString::fromStdString(cl.Select));
    return platform::LoadBrowserSnapshot(QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
}

int SaveFromTerminal(const platform::DomValue& window, const CommandLine& cl, std::ostream& out,
                     std::ostream& err) {
    TStartDialog d;
    d.CheckVersion = false;
    d.OnHandedOver = [&](const std::string& url) {
        out << "for the browser's download handling: " << Cp1252ToUtf8(url) << "\n";
    };
    try {
        // FormShow loads the stored options first, so the switches below override them for this
        // run only.
        d.FormShow();
        d.LoadPage(window);
        // Nothing of other sites unless asked for: only links of the page's
        // own site stay ticked (--all-links or --select), and pictures and
        // stylesheets of other sites are left out.
        if (cl.AllLinks) d.btnAllClick();
        if (!cl.AnySite) {
            // Roots are compared ignoring ASCII case, so links to other sites are unticked even
            // after --all-links ticked them.
            const std::string root = LowerASCII(GetRoot(BaseURL));
            for (TLinkRow& r : d.Rows)
                if (LowerASCII(GetRoot(r.URL)) != root) r.Checked = false;
            d.chbExter = true;
        }
        if (cl.Pictures) d.chbImg = true;
        ApplyLimits(cl);
        // The folder is kept in CP1252, like the dialog's other strings.
        d.edFolder = platform::Utf8ToCp1252(cl.SaveTo);
        d.chbGenDef = false; // the terminal never changes the stored options

        bool missingFolder = false, aborted = false, relinked = false, relinkFailed = false;
        TStartDialog::StartHooks hooks;
        hooks.FocusFolderAndBeep = [&] { missingFolder = true; };
        // The closed flag covers a walk that closes during FormShow, before loop.exec could be
        // reached.
        hooks.RunDownload = [&] {
            TDownloadWalk walk;
            walk.SkipFailed = true;
            Lister->SameSiteOnly = !cl.AnySite;
            QEventLoop loop;
            bool closed = false;
            std::string lastStatus, lastURL;
            walk.OnChanged = [&] {
                // Lines without a URL are not printed, and neither are repeats of the last status
                // and URL.
                if (walk.URLHint.empty()) return;
                if (walk.StatusText == lastStatus && walk.URLHint == lastURL) return;
                lastStatus = walk.StatusText;
                lastURL = walk.URLHint;
                out << Cp1252ToUtf8(walk.StatusText) << "  " << Cp1252ToUtf8(walk.URLHint) << "\n";
            };
            walk.OnError = [&](const std::string& m) {
                err << "kestrio: " << Cp1252ToUtf8(m) << "\n";
            };
            walk.OnRequestFailed = [&](const std::string& url, const std::string& why) {
                err << "kestrio: " << Cp1252ToUtf8(url) << ": " << why << " (skipped)\n";
            };
            walk.OnClose = [&] {
                closed = true;
                loop.quit();
            };
            walk.FormShow();
            if (!closed) loop.exec();
            aborted = walk.Aborted();
            relinked = walk.Relinked();
            relinkFailed = walk.RelinkFailed();
        };
        d.btnSaveClick(hooks);
        // When the folder was missing, btnSaveClick returned before building the Lister.
        if (missingFolder) {
            err << "kestrio: the destination folder does not exist: " << cl.SaveTo << "\n";
            return 1;
        }
        // The saved index is the first page's local file under DestDir.
        const QString index = platform::Cp1252ToQString(DestDir + Lister->Pages.at(0).LocalName);
        if (aborted || !relinked || relinkFailed || !QFileInfo(index).isFile()) {
            err << "kestrio: the page was not saved completely in " << Cp1252ToUtf8(DestDir)
                << "\n";
            return 1;
        }
        out << "saved: " << index.toStdString() << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "kestrio: " << Cp1252ToUtf8(e.what()) << "\n";
        return 1;
    }
}

} // namespace kestrio
