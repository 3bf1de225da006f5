// Feeds arbitrary bytes, cut where the input says, to the native-messaging
// frame reader as a browser's stream, and every message that parses as a
// JSON object to the chunk assembler; checks that nothing is lost or invented:
// each frame is either a message or reported as oversized, and a completed
// transfer never exceeds its limit. Run by scripts/run-fuzzers.
#include "app/MessageChunks.h"
#include "app/NativeMessaging.h"

#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the reads, as a pipe may deliver them.
    const size_t step = size_t(data[0] % 16) + 1;
    kestrio::FrameReader reader;
    kestrio::ChunkAssembler chunks;
    QByteArray message;
    for (size_t at = 1; at < size; at += step) {
        const size_t n = std::min(step, size - at);
        reader.Feed(reinterpret_cast<const char*>(data + at), qsizetype(n));
        for (;;) {
            const auto f = reader.Next(message);
            if (f == kestrio::FrameReader::Frame::None) break;
            if (f == kestrio::FrameReader::Frame::Oversized) {
                if (reader.OversizedLength() <= kestrio::kMaxMessageFromBrowser) std::abort();
                continue;
            }
            if (message.size() > qsizetype(kestrio::kMaxMessageFromBrowser)) std::abort();
            const QJsonDocument doc = QJsonDocument::fromJson(message);
            if (!doc.isObject() || !kestrio::ChunkAssembler::IsChunk(doc.object())) {
                (void)chunks.Interrupt();
                continue;
            }
            for (const auto& r : chunks.Add(doc.object())) {
                if (r.Complete && r.Message.size() > 3 * kestrio::kMaxTransferChars) {
                    std::fprintf(stderr, "a transfer above its limit completed\n");
                    std::abort();
                }
                if (!r.Complete && r.Error.isEmpty()) std::abort();
            }
        }
    }
    return 0;
}
