// The FTP client's text handling without a connection: replies cut anywhere,
// multi-line replies, passive addresses and escapes.
#include "engine/UnitDownloaderFTP.h"

#include <gtest/gtest.h>

namespace {

// The replies of `text` fed in pieces of the given sizes (the rest at once).
std::vector<std::string> FeedCut(const std::string& text, const std::vector<std::size_t>& cuts) {
    // Pieces are fed in order until the cut sizes or the text run out, then any remaining text is
    // fed in a single call.
    TFtpReplyParser p;
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t n : cuts) {
        if (at >= text.size()) break;
        for (auto& r : p.Feed(text.substr(at, n)))
            out.push_back(r);
        at += n;
    }
    if (at < text.size())
        for (auto& r : p.Feed(text.substr(at)))
            out.push_back(r);
    return out;
}

} // namespace

TEST(FtpReply, RepliesAreJudgedOnceHoweverTheyAreCut) {
    // Every text is fed whole and under every cut list, and each way must yield exactly the listed
    // final replies.
    struct {
        const char* name;
        std::string text;
        std::vector<std::string> replies;
    } cases[] = {
        {"single", "220 ready\r\n", {"220 ready"}},
        {"multi-line greeting", "220-Welcome\r\n220-to the server\r\n220 ready\r\n", {"220 ready"}},
        {"multi-line with foreign lines",
         "230-Hello\r\n  text\r\n331 not the end\r\n230 in\r\n",
         {"230 in"}},
        {"two replies in one read", "150 opening\r\n226 done\r\n", {"150 opening", "226 done"}},
        {"bare line feeds", "331 pwd\n230 ok\n", {"331 pwd", "230 ok"}},
        {"no line end yet", "220 rea", {}},
        {"a line that is no reply", "hello\r\n220 ok\r\n", {"220 ok"}},
    };
    // The run of ones is 53 long, more than the longest text, so every case is also fed byte by
    // byte. The other lists cut inside the code, after the separator, and around "\r\n".
    std::vector<std::vector<std::size_t>> cutsList = {
        {},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {3},
        {4},
        {5, 6},
        {10, 1},
        {11},
        {12, 2},
        {22}};
    // The failure message shows only the first cut size of the list.
    for (auto& c : cases)
        for (auto& cuts : cutsList)
            EXPECT_EQ(FeedCut(c.text, cuts), c.replies)
                << c.name << " cut after " << (cuts.empty() ? 0 : cuts[0]);
}

TEST(FtpReply, IncompleteTextIsKeptAndBounded) {
    TFtpReplyParser p;
    // The incomplete "213 12" stays pending until "34\r\n" completes it, then the pending text is
    // empty.
    EXPECT_TRUE(p.Feed("213 12").empty());
    EXPECT_EQ(p.PendingReply(), "213 12");
    EXPECT_EQ(p.Feed("34\r\n"), std::vector<std::string>{"213 1234"});
    EXPECT_TRUE(p.PendingReply().empty());
    // One byte over kMaxPending with no line end yields nothing and sets Overflow.
    EXPECT_TRUE(p.Feed(std::string(TFtpReplyParser::kMaxPending + 1, 'x')).empty());
    EXPECT_TRUE(p.Overflow());
}

TEST(FtpReply, PassiveAddresses) {
    // Rejected rows: 256 is out of range, there are only five numbers, the port is 0, the ')' is
    // missing, the numbers are letters, and the text is empty.
    struct {
        const char* text;
        bool ok;
        const char* address;
        int port;
    } cases[] = {
        {"Entering Passive Mode (127,0,0,1,195,80).", true, "127.0.0.1", 195 * 256 + 80},
        {"Entering Passive Mode (10, 1, 2, 3, 4, 5)", true, "10.1.2.3", 1029},
        {"Entering Passive Mode 127,0,0,1,4,1", true, "127.0.0.1", 1025},
        {"(256,0,0,1,4,1)", false, "", 0},
        {"(127,0,0,1,4)", false, "", 0},
        {"(127,0,0,1,0,0)", false, "", 0},
        {"(127,0,0,1,4,1", false, "", 0},
        {"(a,b,c,d,e,f)", false, "", 0},
        {"", false, "", 0},
    };
    for (auto& c : cases) {
        TPassiveAddress a;
        ASSERT_EQ(ParsePassiveReply(c.text, a), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(a.Address, c.address) << c.text;
        EXPECT_EQ(a.Port, c.port) << c.text;
    }
    int port = 0;
    EXPECT_TRUE(ParseExtendedPassiveReply("Entering Extended Passive Mode (|||40001|)", port));
    EXPECT_EQ(port, 40001);
    EXPECT_FALSE(ParseExtendedPassiveReply("Entering Extended Passive Mode (|||70000|)", port));
    EXPECT_FALSE(ParseExtendedPassiveReply("(||40001|)", port));
}

TEST(FtpReply, EscapesAreDecodedButNeverIntoControlBytes) {
    EXPECT_EQ(FtpDecode("p%40ss"), "p@ss");
    EXPECT_EQ(FtpDecode("dir%20x/file"), "dir x/file");
    // %0D and %0A stay escaped because they decode to control characters, while the %20 in the
    // same text is decoded.
    EXPECT_EQ(FtpDecode("a%0D%0ARETR%20x"), "a%0D%0ARETR x");
    EXPECT_EQ(FtpDecode("100%"), "100%");
    EXPECT_EQ(FtpDecode("%4"), "%4");
    EXPECT_EQ(FtpDecode("%zz"), "%zz");
}
