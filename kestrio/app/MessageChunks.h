#pragma once
// A message too long for one native-messaging frame (a page snapshot of many
// megabytes) comes as numbered chunks, each its own message:
//   {"transfer": "<id>", "chunk": <i>, "of": <n>, "data": "<text>"}
// with i from 0 to n-1 in order, one transfer at a time. The texts of all
// chunks, joined, are the JSON text of one message, which is then handled as
// if it had come whole. Any fault (a chunk missing, out of order, of another
// transfer, malformed, or a transfer above kMaxTransferChars) fails the
// transfer once; its later chunks are dropped without another answer.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace kestrio {

// Characters (UTF-16 units) of one joined message.
constexpr qsizetype kMaxTransferChars = 64 * 1024 * 1024;

class ChunkAssembler {
public:
    struct Result {
        bool Complete = false; // else failed
        QString Transfer;      // the transfer concerned ("" when unreadable)
        QByteArray Message;    // Complete: the joined message, UTF-8
        QString Error;         // failed: what went wrong
    };

    static bool IsChunk(const QJsonObject& message) { return message.contains("transfer"); }
    // What one chunk completes or fails (nothing while a transfer goes on).
    std::vector<Result> Add(const QJsonObject& chunk);
    // A message that is not a chunk came: a transfer in progress lacks chunks.
    std::optional<Result> Interrupt();
    bool InProgress() const { return !transfer_.isEmpty(); }

private:
    Result Fail(QString transfer, const QString& error); // by value: may be transfer_

    QString transfer_; // in progress; empty when none
    qsizetype next_ = 0;
    qsizetype of_ = 0;
    QString text_;
    QString dropped_; // the last failed transfer, whose late chunks are ignored
};

} // namespace kestrio
