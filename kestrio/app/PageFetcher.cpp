/*
 * Fetches a page and, breadth first, the frames it names, then hands one JSON snapshot to the
 * caller. Fetch seeds queue_ with the top window. Next starts one request at a time, and the
 * client's callbacks lead to Completed or Failed, which both return to Next. Each window is a
 * heap-held JSON object in windows_, and nodes_ records which frame objects belong under which
 * window, so Next can copy frames into their parents once the queue is empty. A failed top page
 * ends the fetch with an error, while a failed frame is skipped.
 */
#include "kestrio/app/PageFetcher.h"

#include "kestrio/app/DownloadWalk.h"
#include "kestrio/app/PageSnapshot.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <algorithm>
#include <stdexcept>

namespace kestrio {

// The limits are read from TransferLimits here, once, so they must be set before a PageFetcher is
// made. The body limit is the smaller of the entry limit and kMaxPageBytes, or kMaxPageBytes when
// the entry limit is zero or below. An entry limit of 10 MiB gives 10 MiB, and 100 MiB gives 64
// MiB.
PageFetcher::PageFetcher(QObject* parent) : QObject(parent) {
    http_.AuthAttempts = 0; // no prompt here: a 401 ends the request
    // The page is read whole into memory to be parsed.
    http_.MaxBodyBytes = TransferLimits.MaxEntryBytes > 0
                             ? std::min(TransferLimits.MaxEntryBytes, kMaxPageBytes)
                             : kMaxPageBytes;
    http_.InactivityTimeoutMs = TransferLimits.IdleTimeoutMs;
    // Completion and failure re-enter the fetcher's own steps, and the next queued URL is started
    // only from there, so requests run one after another.
    http_.OnRequestComplete = [this] { Completed(); };
    http_.OnFailed = [this](const std::string& why) { Failed(QString::fromStdString(why)); };
}

void PageFetcher::Fetch(const std::string& url, const QString& selection,
                        std::function<void(const QJsonObject&, const QString&)> done) {
    done_ = std::move(done);
    selection_ = selection;
    windows_.clear();
    nodes_.clear();
    queue_.clear();
    // The pointers in queue_ and nodes_ stay valid as windows_ grows, because each object sits
    // behind its own unique_ptr.
    windows_.push_back(std::make_unique<QJsonObject>());
    queue_.push_back({windows_.back().get(), url, 0});
    nodes_.push_back({windows_.back().get(), {}});
    Next();
}

void PageFetcher::Next() {
    if (queue_.empty()) {
        // Nest the frames into their windows, innermost first.
        for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
            // Frames always enter nodes_ after their parent, so walking backwards fills a child's
            // frames before the child is copied by value into its parent's array.
            if (it->frames.empty()) continue;
            QJsonArray frames;
            for (QJsonObject* f : it->frames)
                frames.append(*f);
            (*it->window)["frames"] = frames;
        }
        QJsonObject snapshot;
        snapshot["format"] = "browser-page-snapshot";
        snapshot["version"] = 1;
        snapshot["window"] = *windows_.front();
        // done_ is moved out first, so the callback can start another Fetch that sets done_ anew
        // without replacing the function that is running.
        auto done = std::move(done_);
        if (done) done(snapshot, QString());
        return;
    }
    // current_ tells Completed and Failed which window and depth the answer belongs to.
    current_ = queue_.front();
    queue_.erase(queue_.begin());
    // A throw from SetURL or Start is handled like a failed request: a bad frame address is
    // skipped, and a bad top address ends the fetch.
    try {
        http_.SetURL(current_.url);
        http_.Start();
    } catch (const std::exception& e) {
        Failed(QString::fromStdString(e.what()));
    }
}

void PageFetcher::Completed() {
    // Only the top page treats a status of 400 or above as failure; a frame with such a status
    // still has its body parsed as its document.
    if (http_.StatusCode() >= 400 && current_.depth == 0) {
        Failed(QString("The server answered %1 for %2")
                   .arg(http_.StatusCode())
                   .arg(QString::fromStdString(current_.url)));
        return;
    }
    QString contentType;
    // If several Content-Type lines arrive, the last one is used.
    for (const std::string& line : http_.HeaderLines())
        if (QString::fromStdString(line).startsWith("content-type:", Qt::CaseInsensitive))
            contentType = QString::fromStdString(line);
    const QString finalUrl = QString::fromStdString(http_.URL());
    ParsedPage page = ParsePage(DecodeBody(http_.Body(), contentType), finalUrl);
    QJsonObject& w = *current_.window;
    w["url"] = finalUrl;
    if (current_.depth == 0) page.Document["selection"] = selection_;
    w["document"] = page.Document;
    // With kMaxFrameDepth 3, the deepest windows fetched are at depth 3, and their frame addresses
    // are ignored.
    if (current_.depth < kMaxFrameDepth) {
        auto node = std::find_if(nodes_.begin(), nodes_.end(),
                                 [&](const Node& n) { return n.window == current_.window; });
        // An index is kept instead of the iterator, because the push_back below can reallocate
        // nodes_.
        const size_t nodeIndex = size_t(node - nodes_.begin());
        for (const QString& f : page.FrameURLs) {
            windows_.push_back(std::make_unique<QJsonObject>());
            QJsonObject* fw = windows_.back().get();
            (*fw)["url"] = f;
            nodes_[nodeIndex].frames.push_back(fw);
            nodes_.push_back({fw, {}});
            queue_.push_back({fw, f.toStdString(), current_.depth + 1});
        }
    }
    Next();
}

void PageFetcher::Failed(const QString& why) {
    if (current_.depth > 0) { // the frame stays with its address and no content
        Next();
        return;
    }
    queue_.clear();
    auto done = std::move(done_);
    if (done) done(QJsonObject(), why.isEmpty() ? "The page could not be fetched." : why);
}

QJsonObject PageFetcher::FetchNow(const std::string& url, const QString& selection) {
    PageFetcher f;
    // The finished flag covers a Fetch that ends before loop.exec is reached, such as a throwing
    // SetURL on the top address, where quit would come too early to stop the loop.
    QEventLoop loop;
    QJsonObject result;
    QString error;
    bool finished = false;
    f.Fetch(url, selection, [&](const QJsonObject& s, const QString& e) {
        result = s;
        error = e;
        finished = true;
        loop.quit();
    });
    if (!finished) loop.exec();
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    return result;
}

} // namespace kestrio
