/*
 * Reassembles a message sent as numbered chunks, using the state that ChunkAssembler keeps between
 * calls: the transfer in progress, the next chunk number due, the announced count and the text
 * joined so far. Add checks each chunk, starts a transfer only at chunk 0, appends chunks in order
 * and, after the last one, returns the joined text as UTF-8. Fail and Interrupt end the current
 * transfer, free its text and remember its name in dropped_, so that the rest of its chunks are
 * ignored quietly and do not fail it again.
 */
#include "kestrio/app/MessageChunks.h"

#include <QJsonValue>

namespace kestrio {

namespace {

// A JSON number that is a whole number in range, or -1.
qsizetype Count(const QJsonValue& v) {
    // JSON numbers arrive as doubles, so the range is checked before the cast to qint64, where an
    // out-of-range value would not convert safely. A fraction such as 0.5 casts to 0, differs from
    // 0.5 and gives -1; so do negative numbers and values above kMaxTransferChars.
    if (!v.isDouble()) return -1;
    const double d = v.toDouble();
    if (d < 0 || d > double(kMaxTransferChars) || d != double(qint64(d))) return -1;
    return qsizetype(d);
}

} // namespace

// By value on purpose: the caller may pass transfer_, which is cleared here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
ChunkAssembler::Result ChunkAssembler::Fail(QString transfer, const QString& error) {
    if (transfer == transfer_) {
        transfer_.clear();
        text_.clear();
        text_.squeeze();
    }
    if (!transfer.isEmpty()) dropped_ = transfer;
    Result r;
    r.Transfer = transfer;
    r.Error = error;
    return r;
}

std::optional<ChunkAssembler::Result> ChunkAssembler::Interrupt() {
    if (transfer_.isEmpty()) return std::nullopt;
    // next_ - 1 is the last chunk accepted: after chunk 0 of 3, next_ is 1 and the text reads
    // "after chunk 0 of 3".
    return Fail(transfer_, QString("Transfer %1 ended after chunk %2 of %3: chunks are missing.")
                               .arg(transfer_)
                               .arg(next_ - 1)
                               .arg(of_));
}

std::vector<ChunkAssembler::Result> ChunkAssembler::Add(const QJsonObject& chunk) {
    std::vector<Result> out;
    const QJsonValue t = chunk.value("transfer");
    if (!t.isString() || t.toString().isEmpty() || t.toString().size() > 256) {
        out.push_back(Fail({}, "A chunk's transfer must be a text of 1 to 256 characters."));
        return out;
    }
    const QString transfer = t.toString();
    // The name is checked before this step, so a malformed chunk never interrupts the running
    // transfer. A chunk of another transfer fails the current one first and is then handled as the
    // start of a new one, so one call can return a failure followed by a completion.
    if (!transfer_.isEmpty() && transfer != transfer_) {
        if (auto r = Interrupt()) out.push_back(*r);
    }
    const qsizetype i = Count(chunk.value("chunk"));
    const qsizetype of = Count(chunk.value("of"));
    const QJsonValue data = chunk.value("data");
    // The chunk number must lie in [0, of); for example chunk 2 of 2 is rejected here.
    if (i < 0 || of < 1 || i >= of || !data.isString()) {
        out.push_back(Fail(transfer, QString("A chunk of transfer %1 lacks a valid chunk number, "
                                             "count or text.")
                                         .arg(transfer)));
        return out;
    }
    // A transfer can only begin with chunk 0. A later chunk of the transfer named in dropped_ is
    // ignored without an answer; any other stray chunk is reported.
    if (transfer_.isEmpty()) {
        if (i != 0) {
            if (transfer != dropped_)
                out.push_back(Fail(transfer, QString("Chunk %1 of transfer %2 came without the "
                                                     "chunks before it.")
                                                 .arg(i)
                                                 .arg(transfer)));
            return out;
        }
        transfer_ = transfer;
        next_ = 0;
        of_ = of;
        text_.clear();
    }
    // A new transfer passes this check trivially, because next_ and of_ were just set from this
    // chunk.
    if (i != next_ || of != of_) {
        out.push_back(Fail(transfer, QString("Chunk %1 of %2 of transfer %3 came where chunk %4 of "
                                             "%5 was due.")
                                         .arg(i)
                                         .arg(of)
                                         .arg(transfer)
                                         .arg(next_)
                                         .arg(of_)));
        return out;
    }
    const QString piece = data.toString();
    // Comparing with the room left avoids overflow in a sum. With the limit at 64Mi characters,
    // two pieces of 32Mi+1 characters fit once; the second then exceeds the 32Mi-1 characters left
    // and fails.
    if (piece.size() > kMaxTransferChars - text_.size()) {
        out.push_back(Fail(transfer, QString("Transfer %1 is longer than %2 characters.")
                                         .arg(transfer)
                                         .arg(kMaxTransferChars)));
        return out;
    }
    text_ += piece;
    ++next_;
    // Until the last chunk arrives, an accepted chunk produces no result.
    if (next_ < of_) return out;
    Result r;
    r.Complete = true;
    r.Transfer = transfer;
    // UTF-8 can take up to 3 bytes for each UTF-16 unit, so Message may be up to three times
    // kMaxTransferChars in bytes.
    r.Message = text_.toUtf8();
    transfer_.clear();
    text_.clear();
    text_.squeeze();
    out.push_back(r);
    return out;
}

} // namespace kestrio
