/*
 * Frames JSON for the browser and cuts the browser's byte stream back into messages. FrameMessage
 * prefixes a 32-bit length in host byte order. FrameReader keeps fed bytes in buffer_ and steps
 * through Length, then Body or Skip, then back to Length. Next returns as soon as a message, an
 * oversized report or a lack of bytes stops it, and Take calls Next again past oversized frames.
 */
#include "kestrio/app/NativeMessaging.h"

#include <algorithm>
#include <cstring>

namespace kestrio {

QByteArray FrameMessage(const QByteArray& json) {
    // An empty result means the message was not framed, and the caller has to check for it.
    if (json.size() > qsizetype(kMaxMessageToBrowser)) return {};
    const uint32_t n = uint32_t(json.size());
    QByteArray out(reinterpret_cast<const char*>(&n), sizeof n);
    out += json;
    return out;
}

FrameReader::Frame FrameReader::Next(QByteArray& message) {
    for (;;) {
        switch (state_) {
        case State::Length: {
            // Fewer than four buffered bytes leave the length unread until a later Feed.
            if (buffer_.size() < qsizetype(sizeof length_)) return Frame::None;
            const Frame f = ReadLength();
            if (f != Frame::None) return f;
            break;
        }
        case State::Body:
            return ReadBody(message);
        case State::Skip:
            SkipBody();
            if (state_ == State::Skip) return Frame::None;
            break;
        }
    }
}

FrameReader::Frame FrameReader::ReadLength() {
    std::memcpy(&length_, buffer_.constData(), sizeof length_);
    buffer_.remove(0, qsizetype(sizeof length_));
    // An oversized frame is reported once when its length is read; its bytes are then dropped in
    // Skip.
    if (length_ > kMaxMessageFromBrowser) {
        oversized_ = length_;
        state_ = State::Skip;
        return Frame::Oversized;
    }
    state_ = State::Body;
    return Frame::None;
}

FrameReader::Frame FrameReader::ReadBody(QByteArray& message) {
    // The body is only taken once all of it is buffered; until then the state stays Body.
    if (buffer_.size() < qsizetype(length_)) return Frame::None;
    message = buffer_.left(length_);
    buffer_.remove(0, qsizetype(length_));
    state_ = State::Length;
    return Frame::Message;
}

void FrameReader::SkipBody() {
    // Skips only what has arrived: for a frame of 100 bytes with 30 buffered, 70 bytes remain to
    // skip in later calls.
    const uint32_t n = uint32_t(std::min<qsizetype>(buffer_.size(), length_));
    buffer_.remove(0, n);
    length_ -= n;
    if (length_ == 0) state_ = State::Length;
}

bool FrameReader::Take(QByteArray& message) {
    for (;;) {
        switch (Next(message)) {
        case Frame::Message:
            return true;
        case Frame::None:
            return false;
        case Frame::Oversized:
            break;
        }
    }
}

} // namespace kestrio
