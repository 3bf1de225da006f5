#pragma once
// Native-messaging framing: each message is a 32-bit length in the machine's
// byte order followed by that many bytes of UTF-8 JSON.
#include <QByteArray>
#include <cstdint>

namespace kestrio {

// What a browser accepts from a host in one message.
constexpr uint32_t kMaxMessageToBrowser = 1024 * 1024 - 1;
// What we accept from the browser in one message (the browser's own limit for
// its messages); larger snapshots come in chunks (MessageChunks.h).
constexpr uint32_t kMaxMessageFromBrowser = 64u * 1024 * 1024;

// The framed message; an empty result when json is too long for the browser.
QByteArray FrameMessage(const QByteArray& json);

// Cuts a byte stream into messages. A frame whose length prefix is above
// kMaxMessageFromBrowser is reported and its announced bytes are skipped as
// they arrive, so the messages after it are read as usual.
class FrameReader {
public:
    enum class Frame {
        None,      // nothing complete yet
        Message,   // a whole message
        Oversized, // a frame above the limit began; its bytes will be skipped
    };

    void Feed(const char* data, qsizetype n) { buffer_.append(data, n); }
    Frame Next(QByteArray& message);
    // The next whole message, passing over oversized frames.
    bool Take(QByteArray& message);
    // Bytes of a frame that has not arrived (or not been skipped) completely.
    bool Pending() const { return !buffer_.isEmpty() || state_ != State::Length; }
    // The length announced by the last oversized frame.
    uint32_t OversizedLength() const { return oversized_; }

private:
    enum class State { Length, Body, Skip };
    Frame ReadLength();
    Frame ReadBody(QByteArray& message);
    void SkipBody();

    QByteArray buffer_;
    State state_ = State::Length;
    uint32_t length_ = 0; // of the body being read, or the bytes still to skip
    uint32_t oversized_ = 0;
};

} // namespace kestrio
