/*
 * Serves a browser extension as a native messaging host. RunNativeHost reads length-prefixed JSON
 * messages from one descriptor, answers each through AnswerHostMessage, and writes the framed
 * reply to another until the input ends. "hello" reports the registered context-menu text and
 * whether capture is on, and "shouldCapture" checks a URL against the capture values in the
 * registry. "add" hands the URL to the running program through a registry key and a broadcast
 * message, or starts the program named by "Shell" when no instance answers. Texts change between
 * the browser's UTF-8 and the registry's Windows-1252 at this boundary.
 */
#include "desktop/UnitNativeHost.h"

#include "desktop/UnitBrowserIntegration.h"
#include "desktop/UnitRoutines.h"
#include "platform/Cp1252.h"
#include "platform/ProgramPath.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/WindowMessages.h"
#include "storage/UnitKeys.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// How long an add waits for an earlier hand-over to be taken.
constexpr int kHandOverWaitMs = 30000;

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    // Only s is folded to lower case, so `tail` must be given lower-case: ".JSON" then matches
    // ".json".
    return std::equal(tail.rbegin(), tail.rend(), s.rbegin(), [](char lower, char c) {
        return std::tolower(static_cast<unsigned char>(c)) == lower;
    });
}

QByteArray Json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray Error(const QString& text) {
    return Json({{"type", "error"}, {"error", text}});
}

// UTF-8 from the browser to the registry's Windows-1252 and back.
std::string Internal(const QJsonValue& v) {
    return platform::Utf8ToCp1252(v.toString().toStdString());
}
QString External(const std::string& cp1252) {
    return QString::fromStdString(platform::Cp1252ToUtf8(cp1252));
}

// The context-menu entry the program registered: the key under MenuExt whose
// default value is our script page.
std::string MenuText() {
    platform::Registry reg;
    // Empty when the key is missing or no entry names the script page; otherwise the first
    // matching key name.
    if (!reg.OpenKey(kMenuExtKey, false)) return {};
    const std::string page = platform::Utf8ToCp1252(ScriptPageFileName());
    for (const std::string& name : reg.GetKeyNames()) {
        platform::Registry entry;
        if (entry.OpenKey(std::string(kMenuExtKey) + "\\" + name, false) &&
            entry.ReadString("") == page)
            return name;
    }
    return {};
}

struct TBrowserValues {
    bool active = false, aggressive = false;
    std::string extensions, exclusions;
};

TBrowserValues BrowserValues() {
    TBrowserValues v;
    platform::Registry reg;
    // Without the key every value stays false or empty, so capture is off.
    if (!reg.OpenKey(kVelomarKey, false)) return v;
    v.active = reg.ReadBool("BActive").value_or(false);
    v.aggressive = reg.ReadBool("AggressiveCapturing").value_or(false);
    v.extensions = reg.ReadString("BrowserExtensions").value_or("");
    v.exclusions = reg.ReadString("BrowserExtensionExclusions").value_or("");
    return v;
}

// The hand-over: waits while an earlier URL is still in the key, so that
// none replaces another; then the running instance is told, or started.
QByteArray HandOver(const std::string& url, const std::string& comment,
                    const std::string& referer) {
    const auto fail = [](const QString& e) {
        return Json({{"type", "add"}, {"ok", false}, {"error", e}});
    };
    platform::Registry reg;
    const std::vector<std::pair<std::string, std::string>> values = {
        {JobKey::URL, url}, {JobKey::Comment, comment}, {JobKey::Referer, referer}};
    const QDeadlineTimer deadline(kHandOverWaitMs);
    // Retries every 50 ms for up to kHandOverWaitMs, 30 s, before giving up.
    while (!reg.WriteStrings(kURLHandOverKey, values, true)) {
        if (deadline.hasExpired()) return fail("an earlier address was not taken");
        QThread::msleep(50);
    }
    const platform::RegisteredMessage message(kRegistryURLMessage);
    // Waits up to 5000 ms; one instance answering kRegistryURLAnswer is enough.
    const std::vector<std::int64_t> answers = message.Broadcast(0, 0, 5000);
    if (std::find(answers.begin(), answers.end(), kRegistryURLAnswer) != answers.end())
        return Json({{"type", "add"}, {"ok", true}});
    // Nobody took note: the program named by "Shell" reads the key at its
    // first tick.
    std::string shell;
    if (reg.OpenKey(kVelomarKey, false)) shell = reg.ReadString("Shell").value_or("");
    reg.CloseKey();
    // "ok" here means the program was started, not that it has read the key yet.
    if (!shell.empty() && platform::StartProgram({platform::Cp1252ToUtf8(shell)}, {}))
        return Json({{"type", "add"}, {"ok", true}});
    // Not left behind for a later start that nobody can foresee.
    reg.TakeKey(kURLHandOverKey, {});
    return fail("Velomar is not running and cannot be started");
}

bool ReadAll(int fd, char* buf, std::size_t n, bool& eof) {
    // eof is true only when the input ended before any byte. A partial read, such as 2 of 4 length
    // bytes, returns false with eof false.
    eof = false;
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            eof = got == 0;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t w =
            ::write(fd, data.constData() + done, static_cast<std::size_t>(data.size() - done));
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin.
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

} // namespace

bool IsNativeHostCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    // Chrome passes the extension's origin as the first argument.
    if (args[0].rfind("chrome-extension://", 0) == 0) return true;
    // Firefox: the manifest's absolute path (an existing file, so that two
    // addresses on the command line are never taken for it) and the id.
    return args.size() == 2 && !args[0].empty() && args[0][0] == '/' &&
           EndsWithNoCase(args[0], ".json") && QFileInfo(QString::fromStdString(args[0])).isFile();
}

// Four bytes of length in the machine's byte order, then the JSON, as native messaging expects.
QByteArray FrameHostMessage(const QByteArray& json) {
    const auto n = static_cast<std::uint32_t>(json.size());
    QByteArray framed(reinterpret_cast<const char*>(&n), sizeof n);
    return framed + json;
}

QByteArray AnswerHostMessage(const QByteArray& message) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    // Bad JSON gets an error reply and the loop continues.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Error("not a JSON object");
    const QJsonObject o = doc.object();
    const QString type = o.value("type").toString();
    if (type == "hello")
        return Json({{"type", "hello"},
                     {"menuText", External(MenuText())},
                     {"active", BrowserValues().active}});
    if (type != "shouldCapture" && type != "add") return Error("unknown type");
    // Both "shouldCapture" and "add" need a non-empty string url.
    if (!o.value("url").isString() || o.value("url").toString().isEmpty()) return Error("no url");
    std::string url = Internal(o.value("url"));
    if (type == "shouldCapture") {
        const TBrowserValues v = BrowserValues();
        // Nothing is captured while capture is off, whatever the extension lists say.
        const bool capture =
            v.active && ShouldCapture(url, v.extensions, v.exclusions, v.aggressive);
        return Json({{"type", "shouldCapture"}, {"capture", capture}, {"url", External(url)}});
    }
    // A missing comment or referer becomes an empty text.
    return HandOver(url, Internal(o.value("comment")), Internal(o.value("referer")));
}

int RunNativeHost(int in, int out) {
    for (;;) {
        std::uint32_t length = 0;
        bool eof = false;
        // A clean end before a length gives 0; any other read failure gives 1.
        if (!ReadAll(in, reinterpret_cast<char*>(&length), sizeof length, eof)) return eof ? 0 : 1;
        // The body is not read, so the stream cannot be followed further; the host replies with an
        // error and ends with 1.
        if (length > kMaxHostMessage) {
            WriteAll(out, FrameHostMessage(Error("message too long")));
            return 1;
        }
        QByteArray message(static_cast<qsizetype>(length), '\0');
        // A zero-length message skips the read and gets the "not a JSON object" reply.
        if (length > 0 && !ReadAll(in, message.data(), length, eof)) return 1;
        if (!WriteAll(out, FrameHostMessage(AnswerHostMessage(message)))) return 1;
    }
}
