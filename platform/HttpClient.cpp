/*
 * Runs one HTTP GET at a time through a QNetworkAccessManager and turns each reply into a single
 * notification. Start resets the per-request state and Send issues the request. Drain reads body
 * pieces as they arrive and classifies the reply once its status is known. Finished checks that
 * the answer is complete, then repeats the request after a 401, follows a redirect, or reports
 * completion. Start and Cancel change generation_, and every handler call is followed by a
 * comparison with a saved copy, so nothing more is done for a request the handler replaced or
 * cancelled.
 */
#include "platform/HttpClient.h"

#include "platform/Cp1252.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace platform {

namespace {

std::string OriginOf(const QUrl& u) {
    return (u.scheme().toLower() + "://" + u.host().toLower() + ":" +
            QString::number(u.port(u.scheme().toLower() == "https" ? 443 : 80)))
        .toStdString();
}

// Requiring a host refuses addresses such as "http:foo".
bool IsHttpScheme(const QUrl& u) {
    const QString s = u.scheme().toLower();
    return (s == "http" || s == "https") && !u.host().isEmpty();
}

} // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent), nam_(new QNetworkAccessManager(this)) {
    // Qt hands 3xx replies back unchanged, so Finished can count redirects, check their scheme and
    // raise OnRedirect itself.
    nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        // The reply is dropped before the failure is reported, so a handler sees Busy() false and
        // may start again.
        DropReply();
        Fail("The connection to the server timed out.");
    });
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, [this] {
        DropReply();
        Fail("The server sent nothing for " + std::to_string(InactivityTimeoutMs / 1000) +
             " seconds.");
    });
}

HttpClient::~HttpClient() {
    DropReply();
}

void HttpClient::SetURL(const std::string& url) {
    QUrl u(Cp1252ToQString(url), QUrl::TolerantMode);
    if (!u.isValid() || !IsHttpScheme(u))
        throw HttpClientError("The URL does not use a recognized protocol: " + url);
    url_ = url;
    qurl_ = u;
}

void HttpClient::SetCredentials(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
}

void HttpClient::Start() {
    if (qurl_.isEmpty()) throw HttpClientError("No URL has been set.");
    DropReply();
    ++generation_;
    authRepeats_ = 0;
    redirects_ = 0;
    body_.clear();
    headerLines_.clear();
    status_ = 0;
    Send();
}

void HttpClient::Cancel() {
    ++generation_;
    DropReply();
}

void HttpClient::DropReply() {
    connectTimer_.stop();
    idleTimer_.stop();
    if (!reply_) return;
    QNetworkReply* r = reply_;
    reply_ = nullptr;
    // Disconnecting before abort keeps the finished signal that abort emits away from Finished.
    r->disconnect(this);
    r->abort();
    r->deleteLater();
}

void HttpClient::Send() {
    QNetworkRequest req(qurl_);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Header names must reach IsTextResponse as the server wrote them.
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setRawHeader("User-Agent", QByteArray::fromStdString(UserAgent));
    // Credentials go only to the origin that asked for them, so a redirect to another host does
    // not receive them.
    if (!user_.empty() && OriginOf(qurl_) == authOrigin_) {
        const QByteArray pair = QByteArray::fromStdString(user_ + ":" + password_);
        req.setRawHeader("Authorization", "Basic " + pair.toBase64());
    }
    // Every attempt, whether first, repeated after a 401, or redirected, is classified anew.
    answer_ = Answer::Undecided;
    received_ = 0;
    reply_ = nam_->get(req);
    QNetworkReply* r = reply_;
    // Bounded, so that a handler that is slow to take the data holds the
    // server back instead of filling memory.
    r->setReadBufferSize(256 * 1024);
    // Once the request is out, the connect timer gives way to the inactivity timer.
    connect(r, &QNetworkReply::requestSent, this, [this] {
        connectTimer_.stop();
        Idle();
    });
    connect(r, &QNetworkReply::metaDataChanged, this, [this] { Idle(); });
    // The captured reply lets Drain ignore signals from a reply that is no longer current.
    connect(r, &QNetworkReply::readyRead, this, [this, r] {
        Idle();
        Drain(r);
    });
    connect(r, &QNetworkReply::finished, this, [this, r] { Finished(r); });
    if (ConnectTimeoutMs > 0) connectTimer_.start(ConnectTimeoutMs);
}

void HttpClient::Idle() {
    // The inactivity timer starts only after the connect timer has stopped, so at most one of them
    // runs.
    if (reply_ && InactivityTimeoutMs > 0 && !connectTimer_.isActive())
        idleTimer_.start(InactivityTimeoutMs);
}

HttpClient::Answer HttpClient::Classify(QNetworkReply* r) const {
    const QVariant statusAttr = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // While the status is unknown, Drain leaves the data in the reply's bounded buffer.
    if (!statusAttr.isValid() || statusAttr.toInt() <= 0) return Answer::Undecided;
    const int status = statusAttr.toInt();
    if (status == 401) return Answer::Auth;
    // A 304, or a 3xx without Location, counts as a final answer.
    if (status >= 300 && status < 400 && status != 304 && r->hasRawHeader("Location"))
        return Answer::Redirect;
    return Answer::Final;
}

void HttpClient::SetResponse(QNetworkReply* r) {
    status_ = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    headerLines_.clear();
    for (const auto& [name, value] : r->rawHeaderPairs())
        headerLines_.push_back((name + ": " + value).toStdString());
}

bool HttpClient::Drain(QNetworkReply* r) {
    if (r != reply_) return false;
    const unsigned gen = generation_;
    if (answer_ == Answer::Undecided) {
        answer_ = Classify(r);
        if (answer_ == Answer::Undecided) return true;
        // answer_ leaves Undecided here, so OnResponseStart runs once per final response.
        if (answer_ == Answer::Final && OnData) {
            SetResponse(r);
            if (OnResponseStart) OnResponseStart();
            if (gen != generation_) return false;
        }
    }
    for (;;) {
        const QByteArray piece = r->read(64 * 1024);
        if (piece.isEmpty()) return true;
        received_ += piece.size();
        // Bodies of 401 and redirect answers count too. Example: with a limit of 100000, pieces of
        // 65536 and 40000 bytes give 105536 and fail.
        if (MaxBodyBytes > 0 && received_ > MaxBodyBytes) {
            DropReply();
            Fail("The answer is larger than " + std::to_string(MaxBodyBytes) + " bytes.");
            return false;
        }
        if (answer_ != Answer::Final) continue; // a 401 or redirect page: not wanted
        if (OnData) {
            OnData(piece.constData(), piece.size());
            if (gen != generation_) return false;
        } else {
            body_.append(piece);
        }
    }
}

void HttpClient::Fail(const std::string& message) {
    if (OnFailed) OnFailed(message);
}

void HttpClient::Finished(QNetworkReply* r) {
    // Reads what is left first; false means the reply is stale or a handler replaced the request.
    if (!Drain(r)) return;
    connectTimer_.stop();
    idleTimer_.stop();
    reply_ = nullptr;
    r->deleteLater();
    r->disconnect(this);

    const QVariant statusAttr = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means the request failed before any answer arrived, for example during
    // lookup, connection or the certificate check.
    if (!statusAttr.isValid() || statusAttr.toInt() <= 0) {
        Fail(r->errorString().toStdString());
        return;
    }
    // Errors of the connection (below the content errors that stand for HTTP
    // statuses) mean the body was cut short: never a complete answer.
    const QNetworkReply::NetworkError error = r->error();
    if (error != QNetworkReply::NoError &&
        (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure)) {
        Fail(r->errorString().toStdString());
        return;
    }
    // The connection's end may race the error report: a body shorter than
    // its Content-Length is cut short, whatever the reply says. (A coded body
    // is counted decoded, so it cannot be compared.)
    const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && r->rawHeader("Content-Encoding").isEmpty() &&
        r->operation() != QNetworkAccessManager::HeadOperation && received_ < length.toLongLong()) {
        Fail("The connection ended before the whole answer arrived.");
        return;
    }
    const unsigned gen = generation_;
    const Answer answer = Classify(r);

    if (answer == Answer::Auth) {
        // Recorded before the handler runs, so that the repeated Send carries the credentials to
        // this origin.
        authOrigin_ = OriginOf(qurl_);
        if (OnNeedAuth) OnNeedAuth();
        if (gen != generation_) return; // the handler cancelled or started anew
        if (authRepeats_ >= AuthAttempts) {
            Fail("The server refused the credentials.");
            return;
        }
        ++authRepeats_;
        Send();
        return;
    }

    if (answer == Answer::Redirect) {
        const QUrl target = qurl_.resolved(QUrl::fromEncoded(r->rawHeader("Location")));
        if (!IsHttpScheme(target)) {
            Fail("The server redirected to an address that is not http or https.");
            return;
        }
        // With MaxRedirects at 20, the 21st redirect fails.
        if (++redirects_ > MaxRedirects) {
            Fail("Too many redirections.");
            return;
        }
        qurl_ = target;
        // url_ is updated before OnRedirect, so URL() inside the handler already returns the new
        // address.
        url_ = QStringToCp1252(target.toString(QUrl::FullyEncoded));
        if (OnRedirect) OnRedirect(url_);
        if (gen != generation_) return;
        Send();
        return;
    }

    // Status and headers are read again because the streaming path may not have set them; without
    // OnData the body is already in body_.
    SetResponse(r);
    if (OnRequestComplete) OnRequestComplete();
}

} // namespace platform
