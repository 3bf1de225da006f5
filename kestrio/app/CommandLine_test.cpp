/*
 * Checks how arguments choose the start mode and fill the terminal fields, and how
 * native-messaging frames are built and read back. The first test runs a table of argument lists
 * through ParseCommandLine, then reads the fields of two terminal command lines. The second test
 * frames two messages and feeds them to a FrameReader one byte at a time. It then checks the size
 * limit of each direction, and shows that an oversized incoming frame is reported and skipped
 * without losing the frame after it.
 */
#include "kestrio/app/CommandLine.h"
#include "kestrio/app/NativeMessaging.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestrio {
namespace {

TEST(CommandLineTest, ServerSwitchesAndBrowserStartsAreRecognised) {
    // Each row pairs an argument list, without the program name, with the mode it must give; the
    // Usage rows cover a switch with extra letters, a missing value, both a page and an address,
    // bad numbers, and terminal switches with neither page nor address.
    const struct {
        std::vector<std::string> args;
        StartMode mode;
    } cases[] = {
        {{}, StartMode::ByHand},
        {{"/Automation"}, StartMode::Automation},
        {{"-EMBEDDING"}, StartMode::Automation},
        {{"/regserver"}, StartMode::RegServer},
        {{"-UnRegServer"}, StartMode::UnregServer},
        {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, StartMode::Automation},
        {{"chrome-extension://abc/", "--parent-window=0"}, StartMode::Automation},
        {{"/home/u/.mozilla/native-messaging-hosts/kestrio.kesapp.json", "kestrio@tamrisk.example"},
         StartMode::Automation},
        {{"/REGSERVERX"}, StartMode::Usage},
        {{"page.json", "x"}, StartMode::Usage}, // not an absolute manifest path
        {{"--page", "p.json"}, StartMode::Terminal},
        {{"http://127.0.0.1/x.htm", "--save-to", "/tmp/o", "--all-links"}, StartMode::Terminal},
        {{"--save-to", "/tmp/o"}, StartMode::Usage},
        {{"--page"}, StartMode::Usage},
        {{"--page", "p.json", "http://127.0.0.1/"}, StartMode::Usage},
        {{"http://127.0.0.1/", "--max-size", "-1"}, StartMode::Usage},
        {{"http://127.0.0.1/", "--max-size", "1x"}, StartMode::Usage},
        {{"http://127.0.0.1/", "--idle-timeout"}, StartMode::Usage},
        {{"--any-site"}, StartMode::Usage},
    };
    for (const auto& c : cases) {
        // The arguments joined by spaces name the failing row in the test's message.
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(ParseCommandLine(c.args).Mode, c.mode) << joined;
    }
    // Values are kept as given, a value with a space included; switches not given stay false and
    // both limits keep -1.
    const CommandLine cl = ParseCommandLine(
        {"http://127.0.0.1/a.htm", "--select", "two words", "--save-to", "/o", "--pictures"});
    EXPECT_EQ(cl.URL, "http://127.0.0.1/a.htm");
    EXPECT_EQ(cl.Select, "two words");
    EXPECT_EQ(cl.SaveTo, "/o");
    EXPECT_TRUE(cl.Pictures);
    EXPECT_FALSE(cl.AllLinks);
    EXPECT_FALSE(cl.AnySite);
    EXPECT_EQ(cl.MaxSizeMB, -1);
    EXPECT_EQ(cl.IdleTimeoutSec, -1);
    // Zero is accepted for --max-size, unlike -1 in the table above, and is stored as given rather
    // than read as the default.
    const CommandLine limits = ParseCommandLine({"http://127.0.0.1/", "--all-links", "--any-site",
                                                 "--max-size", "0", "--idle-timeout", "7"});
    EXPECT_EQ(limits.Mode, StartMode::Terminal);
    EXPECT_TRUE(limits.AnySite);
    EXPECT_EQ(limits.MaxSizeMB, 0);
    EXPECT_EQ(limits.IdleTimeoutSec, 7);
}

TEST(NativeMessagingTest, FramesSplitAcrossReadsAndTheLimits) {
    const QByteArray a = FrameMessage(R"({"call":"Start"})");
    const QByteArray b = FrameMessage("{}");
    // Four bytes of length, then the 16 bytes of the JSON text.
    ASSERT_EQ(a.size(), 4 + 16);
    const QByteArray stream = a + b;
    FrameReader r;
    QByteArray m;
    std::vector<QByteArray> got;
    for (char c : stream) { // one byte at a time, as a pipe may deliver
        r.Feed(&c, 1);
        while (r.Take(m))
            got.push_back(m);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], R"({"call":"Start"})");
    EXPECT_EQ(got[1], "{}");
    // Nothing is left half read once both frames have been taken.
    EXPECT_FALSE(r.Pending());

    // The outgoing limit is inclusive: at the limit a frame is built, one byte more and
    // FrameMessage returns an empty array.
    EXPECT_TRUE(FrameMessage(QByteArray(int(kMaxMessageToBrowser) + 1, 'x')).isEmpty());
    EXPECT_FALSE(FrameMessage(QByteArray(int(kMaxMessageToBrowser), 'x')).isEmpty());

    // An oversized frame is reported once and skipped as its bytes come in;
    // the message after it is read as usual.
    FrameReader huge;
    const uint32_t n = kMaxMessageFromBrowser + 1;
    // The length prefix is the uint32's bytes in the machine's own order, written straight from
    // memory.
    huge.Feed(reinterpret_cast<const char*>(&n), 4);
    EXPECT_EQ(huge.Next(m), FrameReader::Frame::Oversized);
    EXPECT_EQ(huge.OversizedLength(), n);
    // A second Next does not report the same oversized frame again.
    EXPECT_EQ(huge.Next(m), FrameReader::Frame::None);
    const QByteArray block(1 << 20, '{');
    // All n announced bytes are fed in blocks of at most 1 MiB; none of them may come out as a
    // message.
    for (uint32_t left = n; left > 0;) {
        const uint32_t k = std::min<uint32_t>(left, block.size());
        huge.Feed(block.constData(), k);
        left -= k;
        ASSERT_EQ(huge.Next(m), FrameReader::Frame::None);
    }
    EXPECT_FALSE(huge.Pending());
    // After the skipped bytes, reading resumes with the ordinary frame that follows.
    huge.Feed(b.constData(), b.size());
    ASSERT_TRUE(huge.Take(m));
    EXPECT_EQ(m, "{}");
}

} // namespace
} // namespace kestrio
