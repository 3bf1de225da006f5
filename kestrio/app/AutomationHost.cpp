#include "kestrio/app/AutomationHost.h"

#include "platform/Cp1252.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace kestrio {

AutomationHost::AutomationHost(TKesApp& app, int inFd, int outFd, QObject* parent)
    : QObject(parent), app_(app), outFd_(outFd), inFd_(inFd) {
    // A browser that went away closes our output: writing then must fail, not
    // end the process while the dialog may still be saving.
    ::signal(SIGPIPE, SIG_IGN);
    notifier_ = std::make_unique<QSocketNotifier>(inFd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadInput(); });
    app_.OnNavigate = [this](const std::string& url) {
        QJsonObject m;
        m["navigate"] = platform::Cp1252ToQString(url);
        Send(m);
    };
}

void AutomationHost::ReadInput() {
    char buf[65536];
    const ssize_t n = ::read(inFd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        InputClosed();
        return;
    }
    reader_.Feed(buf, n);
    QByteArray message;
    for (;;) {
        const FrameReader::Frame f = reader_.Next(message);
        if (f == FrameReader::Frame::None) break;
        if (f == FrameReader::Frame::Message) {
            HandleMessage(message);
            continue;
        }
        if (auto r = chunks_.Interrupt()) {
            QJsonObject a;
            a["transfer"] = r->Transfer;
            Fail(a, r->Error);
        }
        Fail({}, QString("A message of %1 bytes is above the limit of %2 bytes; it was skipped. "
                         "Send it in chunks.")
                     .arg(reader_.OversizedLength())
                     .arg(kMaxMessageFromBrowser));
    }
}

void AutomationHost::ScriptReleased() {
    if (released_) return;
    released_ = true;
    app_.Release();
}

void AutomationHost::InputClosed() {
    notifier_->setEnabled(false);
    ScriptReleased();
}

void AutomationHost::Fail(QJsonObject answer, const QString& text) {
    if (!answer.contains("answer")) answer["answer"] = QJsonValue::Null;
    answer["ok"] = false;
    QJsonObject err;
    err["code"] = kAutomationErrorCode;
    // Keep the answer under the browser's limit whatever the text.
    err["message"] = text.left(64 * 1024);
    answer["error"] = err;
    Send(answer);
}

void AutomationHost::HandleMessage(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (doc.isObject() && ChunkAssembler::IsChunk(doc.object())) {
        for (const ChunkAssembler::Result& r : chunks_.Add(doc.object())) {
            if (r.Complete) {
                HandleWhole(r.Message, r.Transfer);
                continue;
            }
            QJsonObject a;
            if (!r.Transfer.isEmpty()) a["transfer"] = r.Transfer;
            Fail(a, r.Error);
        }
        return;
    }
    if (auto r = chunks_.Interrupt()) {
        QJsonObject a;
        a["transfer"] = r->Transfer;
        Fail(a, r->Error);
    }
    HandleWhole(json, {});
}

void AutomationHost::HandleWhole(const QByteArray& json, const QString& transfer) {
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
    QJsonObject answer;
    answer["answer"] = QJsonValue::Null;
    if (!transfer.isEmpty()) answer["transfer"] = transfer;
    if (!doc.isObject()) return Fail(answer, "The message is not a JSON object.");
    const QJsonObject msg = doc.object();
    // Echoed values must not push the answer over the browser's limit, or the
    // caller would wait for an answer that never comes.
    const QJsonValue call = msg.value("call");
    if (call.isString() && call.toString().size() <= 256) answer["answer"] = call;
    if (msg.contains("id")) {
        const QJsonValue id = msg.value("id");
        const QByteArray idText = QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
        if (idText.size() > 64 * 1024)
            return Fail(answer, "The call's id is too long to be answered.");
        answer["id"] = id;
    }
    if (ChunkAssembler::IsChunk(msg)) return Fail(answer, "A chunk cannot carry another chunk.");
    const QString name = call.toString();
    if (name == "Release") {
        answer["ok"] = true;
        Send(answer);
        ScriptReleased();
        return;
    }
    if (name != "Start") return Fail(answer, "Unknown call: " + name);
    try {
        const QByteArray snapshot =
            QJsonDocument(msg.value("snapshot").toObject()).toJson(QJsonDocument::Compact);
        if (!SnapshotCopy.isEmpty()) {
            QSaveFile copy(SnapshotCopy);
            if (copy.open(QIODevice::WriteOnly)) {
                copy.write(snapshot);
                copy.commit();
            }
        }
        app_.Start(platform::LoadBrowserSnapshot(snapshot));
    } catch (const std::exception& e) {
        return Fail(answer, platform::Cp1252ToQString(e.what()));
    }
    answer["ok"] = true;
    Send(answer);
}

void AutomationHost::Send(const QJsonObject& message) {
    const QByteArray frame = FrameMessage(QJsonDocument(message).toJson(QJsonDocument::Compact));
    if (frame.isEmpty()) return; // too long for the browser; nothing sensible to cut
    qsizetype done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(outFd_, frame.constData() + done, size_t(frame.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the browser went away
        done += n;
    }
}

} // namespace kestrio
