// Reassembly of a message sent in chunks, and every way a transfer can fail.
#include "kestrio/app/MessageChunks.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace kestrio {
namespace {

// Builds a well-formed chunk; the int numbers are stored as JSON doubles, just as parsed ones
// would be.
QJsonObject Chunk(const QString& transfer, int i, int of, const QString& data) {
    QJsonObject c;
    c["transfer"] = transfer;
    c["chunk"] = i;
    c["of"] = of;
    c["data"] = data;
    return c;
}

// Parses raw text so that the test can build chunks with missing fields or numbers of the wrong
// type; text that does not parse yields an empty object.
QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

TEST(MessageChunksTest, JoinsChunksInOrderAcrossCharactersOutsideASCII) {
    ChunkAssembler a;
    // A chunk may end inside a character pair (an emoji): the joined text
    // is whole again.
    const QString text = QString::fromUtf8(R"({"call":"Start","t":"café 😀"})");
    // cut falls just after the high surrogate of the emoji, so chunk 1 ends between the two halves
    // of the pair and chunk 2 starts with the low half.
    const qsizetype cut = text.indexOf(QChar(0xD83D)) + 1;
    EXPECT_TRUE(a.Add(Chunk("t1", 0, 3, text.left(5))).empty());
    EXPECT_TRUE(a.InProgress());
    EXPECT_TRUE(a.Add(Chunk("t1", 1, 3, text.mid(5, cut - 5))).empty());
    const auto r = a.Add(Chunk("t1", 2, 3, text.mid(cut)));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].Complete);
    EXPECT_EQ(r[0].Transfer, "t1");
    EXPECT_EQ(r[0].Message, text.toUtf8());
    EXPECT_FALSE(a.InProgress());

    // A single chunk is a whole transfer; the next transfer starts afresh.
    const auto one = a.Add(Chunk("t2", 0, 1, "{}"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].Complete);
    EXPECT_EQ(one[0].Message, "{}");
}

// Only failures are collected, so in "another transfer begins" the completion of b is left out and
// just the failure of a is compared.
TEST(MessageChunksTest, EachFaultFailsTheTransferOnce) {
    struct Case {
        const char* name;
        std::vector<QJsonObject> chunks;
        std::vector<QString> failed; // transfers failed, in order
        const char* error;           // part of the first error
    };
    const std::vector<Case> cases = {
        {"out of order",
         {Chunk("a", 0, 3, "x"), Chunk("a", 2, 3, "y"), Chunk("a", 1, 3, "z")},
         {"a"},
         "came where chunk 1"},
        {"count changes", {Chunk("a", 0, 3, "x"), Chunk("a", 1, 4, "y")}, {"a"}, "of 4"},
        {"no chunk 0", {Chunk("a", 1, 2, "x")}, {"a"}, "without the chunks before"},
        {"another transfer begins",
         {Chunk("a", 0, 2, "x"), Chunk("b", 0, 1, "{}")},
         {"a"},
         "chunks are missing"},
        {"chunk beyond count", {Chunk("a", 2, 2, "x")}, {"a"}, "valid chunk number"},
        {"no text", {Json(R"({"transfer":"a","chunk":0,"of":1})")}, {"a"}, "text"},
        {"fractional number",
         {Json(R"({"transfer":"a","chunk":0.5,"of":2,"data":""})")},
         {"a"},
         "valid chunk number"},
        {"transfer not a text",
         {Json(R"({"transfer":7,"chunk":0,"of":1,"data":"{}"})")},
         {""},
         "transfer must be a text"},
        {"transfer too long", {Chunk(QString(257, 't'), 0, 1, "{}")}, {""}, "1 to 256"},
    };
    // Each case uses a fresh assembler, so no dropped_ name or transfer carries over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkAssembler a;
        std::vector<ChunkAssembler::Result> got;
        for (const QJsonObject& chunk : c.chunks)
            for (auto& r : a.Add(chunk))
                if (!r.Complete) got.push_back(r);
        ASSERT_EQ(got.size(), c.failed.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].Transfer, c.failed[i]);
        // got[0] exists because the size was asserted above and every case lists at least one
        // failed transfer.
        EXPECT_TRUE(got[0].Error.contains(c.error)) << got[0].Error.toStdString();
    }
}

TEST(MessageChunksTest, InterruptedOrOversizedTransfersLeaveNothingBehind) {
    ChunkAssembler a;
    EXPECT_FALSE(a.Interrupt()) << "nothing in progress";
    a.Add(Chunk("a", 0, 3, "{"));
    const auto r = a.Interrupt();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Transfer, "a");
    EXPECT_FALSE(a.InProgress());
    // Chunk 1 of the interrupted "a" is ignored through dropped_, so it yields neither a new
    // transfer nor an error.
    EXPECT_TRUE(a.Add(Chunk("a", 1, 3, "x")).empty()) << "late chunks of a failed transfer";

    // Above the limit the transfer fails at once rather than growing.
    const QString big(kMaxTransferChars / 2 + 1, 'x');
    EXPECT_TRUE(a.Add(Chunk("b", 0, 3, big)).empty());
    const auto over = a.Add(Chunk("b", 1, 3, big));
    ASSERT_EQ(over.size(), 1u);
    EXPECT_FALSE(over[0].Complete);
    EXPECT_TRUE(over[0].Error.contains("longer than"));
    EXPECT_FALSE(a.InProgress());
    // Chunk 2 of the failed "b" is ignored quietly, while transfer "c" that follows starts fresh
    // and completes.
    EXPECT_TRUE(a.Add(Chunk("b", 2, 3, "x")).empty());
    const auto next = a.Add(Chunk("c", 0, 1, "{}"));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(next[0].Complete);
}

} // namespace
} // namespace kestrio
