/*
 * Pins down the HTTP text helpers the engine relies on. The tests cover header lookup and message
 * framing (Content-Length, Transfer-Encoding, Content-Range), chunked bodies fed in pieces, Basic
 * credentials, and dates in both the HTTP form and the packed file layout. They also cover
 * Retry-After, resolving relative addresses and percent-encoding. Each test builds input as it
 * would arrive on the wire and checks the parsed result, including refused forms, which must come
 * back empty, absent or as an explicit bad kind rather than a guessed value. No test shares state
 * with another, so they may run in any order.
 */
#include "engine/UnitHTTPText.h"

#include <gtest/gtest.h>

using namespace http;

TEST(HTTPText, HeaderFieldsFollowTheColonBlankRuleAndIgnoreCase) {
    // The status line is kept apart from the fields. The mixed-case name checks that lookup
    // ignores case in both directions. The Location value holds a second ": " that must stay
    // inside the value.
    THeaderFields h("HTTP/1.0 206 Partial Content\r\n"
                    "cONTENT-lENGTH: 1234\r\n"
                    "X-NoBlank:value\r\n"
                    "Location: http://h/a: b\r\n"
                    "Accept-Ranges: bytes\r\n"
                    "Content-Range:   bytes 0-1/2 \t\r\n");
    EXPECT_EQ(h.StatusLine(), "HTTP/1.0 206 Partial Content");
    // StatusClass is the first digit of the code as a character, so '2' stands for the whole 2xx
    // class. Text with no status code gives '\0'.
    EXPECT_EQ(h.StatusClass(), '2');
    EXPECT_EQ(h.StatusCode(), "206");
    EXPECT_EQ(h.Value("Content-Length"), "1234");
    EXPECT_FALSE(h.Has("X-NoBlank"));                // a colon without a blank is not a header
    EXPECT_EQ(h.Value("location"), "http://h/a: b"); // only the first ": " splits
    EXPECT_EQ(h.Value("Last-Modified"), "");
    // Both the leading spaces and the trailing blank and tab are dropped.
    EXPECT_EQ(h.Value("Content-Range"), "bytes 0-1/2") << "blanks around a value are dropped";
    EXPECT_EQ(THeaderFields("garbage").StatusClass(), '\0');
}

TEST(HTTPText, HeaderEndAndRealm) {
    // 21 is where the blank line starts, not where the body starts. The status line takes 17
    // bytes, "A: b" ends at 21, and the body begins 4 bytes later.
    EXPECT_EQ(FindHeaderEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody"), 21u);
    // A lone CR after the last field is not yet a blank line, so the header is still incomplete.
    EXPECT_EQ(FindHeaderEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r"), std::string::npos);
    // The realm is returned with its quotes. A Digest challenge yields nothing, because only the
    // Basic scheme is read.
    EXPECT_EQ(BasicRealmOf("  Basic realm=\"Private Zone\" "), "\"Private Zone\"");
    EXPECT_EQ(BasicRealmOf("Digest realm=\"x\", nonce=\"y\""), "");
}

TEST(HTTPText, BasicCredentialsAreStandardBase64) {
    struct {
        const char *user, *pwd, *out;
    } cases[] = {{"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
                 {"a", "", "YTo="},
                 {"ab", "", "YWI6"},
                 {"", "", "Og=="},
                 {"\xe9", "\xff", "6Tr/"}};
    for (auto& c : cases)
        EXPECT_EQ(BasicCredentials(c.user, c.pwd), c.out) << c.user;
}

TEST(HTTPText, DatesReadAsWrittenAndUnreadableOnesAreNone) {
    auto d = ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Year, 1994);
    EXPECT_EQ(d->Month, 11);
    EXPECT_EQ(d->Day, 6);
    EXPECT_EQ(d->Hour, 8);
    EXPECT_EQ(d->Minute, 49);
    EXPECT_EQ(d->Second, 37);
    EXPECT_TRUE(d->Utc);
    // The weekday may be spelled out, the month name is read in any case, and a two-digit year
    // becomes 19xx. A numeric zone instead of GMT leaves Utc false.
    auto y2 = ParseHTTPDate("Thursday, 01 jan 98 00:00:00 +0100");
    ASSERT_TRUE(y2);
    EXPECT_EQ(y2->Year, 1998);
    EXPECT_FALSE(y2->Utc);
    // The refused inputs are empty, not a date, a misspelled month, a time without seconds and a
    // day past 31.
    for (const char* bad : {"", "yesterday", "Sun, 06 Nox 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 08:49 GMT", "Sun, 32 Nov 1994 08:49:37 GMT"})
        EXPECT_FALSE(ParseHTTPDate(bad)) << bad;
    // Packed layout: date in the high word, seconds halved.
    EXPECT_EQ(PackFileDate(1994, 11, 6, 8, 49, 37),
              (((1994u - 1980) << 9 | 11 << 5 | 6) << 16) | (8u << 11 | 49 << 5 | 18));
    // A year before 1980 cannot be held in the layout and packs to 0.
    EXPECT_EQ(PackFileDate(1970, 1, 1, 0, 0, 0), 0u); // before the layout's epoch
    auto t = UnpackFileDate(PackFileDate(2020, 2, 29, 23, 59, 58));
    ASSERT_TRUE(t);
    // An even second count survives the round trip unchanged. An odd one would lose its last
    // second to the halving.
    EXPECT_EQ(PackUnixTime(*t), PackFileDate(2020, 2, 29, 23, 59, 58));
    EXPECT_FALSE(UnpackFileDate(0));
}

TEST(HTTPText, DecimalsAndContentRange) {
    // The value is above 2^32 (1.5 × 4294967296 + 3), so 64-bit parsing is required.
    EXPECT_EQ(ParseDecimal("6442450947"), 6442450947);
    EXPECT_EQ(ParseDecimal("0"), 0);
    // A sign, a trailing letter, a leading blank, a hex prefix and an overlong number are each
    // refused.
    for (const char* bad : {"", "-1", "12a", " 12", "0x10", "1234567890123456789"})
        EXPECT_FALSE(ParseDecimal(bad)) << bad;
    EXPECT_EQ(ContentRangeStart("bytes 4294967298-4294967399/6442450947"), 4294967298);
    // An unsatisfied-range form has no start, and a unit other than bytes is refused.
    EXPECT_FALSE(ContentRangeStart("bytes */100"));
    EXPECT_FALSE(ContentRangeStart("items 1-2/3"));
}

TEST(HTTPText, RelativeAddressesResolveAgainstTheCurrentOne) {
    struct {
        const char *base, *link, *out;
    } cases[] = {
        {"http://h:81/a/b/c.zip", "d.zip", "http://h:81/a/b/d.zip"},
        {"http://h/a/b/c.zip", "/x/y.zip", "http://h/x/y.zip"},
        {"http://h/a/b/c.zip", "../y.zip", "http://h/a/y.zip"},
        {"http://h/a/b/c.zip", "./../../../y.zip", "http://h/y.zip"},
        {"http://h/a/b/c.zip?q=1", "d.zip?r=2", "http://h/a/b/d.zip?r=2"},
        {"http://h/a/", "?x", "http://h/a/?x"},
        {"http://h", "f.zip", "http://h/f.zip"},
        {"http://h/a/b", "//other/f", "http://other/f"},
        {"http://h/a/b", "ftp://x/y", "ftp://x/y"},
        {"http://u:p@h/a/b", "c", "http://u:p@h/a/c"},
        {"http://h/a/b", "..", "http://h/"},
    };
    for (auto& c : cases)
        EXPECT_EQ(ResolveURL(c.base, c.link), c.out) << c.base << " + " << c.link;
}

TEST(HTTPText, ControlCharacters) {
    // A space and a byte above 0x7F are not control characters. CR LF, NUL, DEL and tab each are.
    EXPECT_FALSE(HasControlChars("http://h/a b\xe9.zip"));
    EXPECT_TRUE(HasControlChars("http://h/a\r\nX: y"));
    // The explicit length keeps the embedded NUL. A plain C string would end there and hide it.
    EXPECT_TRUE(HasControlChars(std::string("http://h/a\0b", 12)));
    EXPECT_TRUE(HasControlChars("http://h/\x7f"));
    EXPECT_TRUE(HasControlChars("http://h/\t"));
}

TEST(HTTPText, RetryAfterIsSecondsOrADate) {
    const std::int64_t now = 784887151; // Tue, 15 Nov 1994 08:12:31 GMT
    struct {
        const char* value;
        std::optional<std::int64_t> seconds;
    } cases[] = {{"120", 120},
                 {" 7 ", 7},
                 {"0", 0},
                 {"Tue, 15 Nov 1994 08:14:31 GMT", 120},
                 {"Tue, 15 Nov 1994 08:00:00 GMT", 0}, // already past
                 {"-5", std::nullopt},
                 {"soon", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.value;
}

TEST(HTTPText, HeaderEndsWithBareLineFeedsToo) {
    // This overload also reports the terminator's length. The offset is where the blank line
    // starts: 21 with CRLF CRLF (4 bytes), 20 with LF LF (2 bytes), and 20 with CR LF LF (3
    // bytes).
    std::size_t term = 0;
    EXPECT_EQ(FindHeaderEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", term), 21u);
    EXPECT_EQ(term, 4u);
    EXPECT_EQ(FindHeaderEnd("HTTP/1.0 200 OK\nA: b\n\nbody", term), 20u);
    EXPECT_EQ(term, 2u);
    EXPECT_EQ(FindHeaderEnd("HTTP/1.0 200 OK\nA: b\r\n\nbody", term), 20u);
    EXPECT_EQ(term, 3u);
    EXPECT_EQ(FindHeaderEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r", term), std::string::npos);
}

TEST(HTTPText, FramingFieldsAreReadAsTheWireHasThem) {
    // The fields go through another reader than Value and Has. A tab after the colon is accepted
    // here, a blank before the colon drops the field, and an indented line continues the previous
    // field.
    THeaderFields h("HTTP/1.1 200 OK\r\n"
                    "Transfer-Encoding:gzip,\r\n"
                    "  Chunked\r\n"
                    "Content-Length : 5\r\n"
                    "content-length:\t12 \r\n");
    EXPECT_EQ(h.Fields("Content-Length"), std::vector<std::string>{"12"})
        << "a blank before the colon makes no field";
    // Codings are split at commas, trimmed and lowercased, so "Chunked" reads as "chunked".
    EXPECT_EQ(TransferCodings(h), (std::vector<std::string>{"gzip", "chunked"}))
        << "a folded line continues the field";

    struct {
        const char* fields;
        TContentLength::Kind kind;
        std::int64_t value;
    } lengths[] = {
        {"", TContentLength::Absent, 0},
        {"Content-Length: 42\r\n", TContentLength::Valid, 42},
        {"Content-Length: 42\r\nContent-Length: 42\r\n", TContentLength::Valid, 42},
        {"Content-Length: 42, 42\r\n", TContentLength::Valid, 42},
        {"Content-Length: 42\r\nContent-Length: 43\r\n", TContentLength::Conflicting, 0},
        {"Content-Length: 42, 7\r\n", TContentLength::Conflicting, 0},
        {"Content-Length: 42 bytes\r\n", TContentLength::Unreadable, 0},
        {"Content-Length: -1\r\n", TContentLength::Unreadable, 0},
    };
    for (auto& c : lengths) {
        TContentLength l =
            ContentLengthOf(THeaderFields(std::string("HTTP/1.1 200 OK\r\n") + c.fields));
        EXPECT_EQ(l.kind, c.kind) << c.fields;
        EXPECT_EQ(l.value, c.value) << c.fields;
    }
}

TEST(HTTPText, ContentRanges) {
    auto r = ParseContentRange("bytes 4294967298-4294967399/6442450947");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 4294967298);
    EXPECT_EQ(r->last, 4294967399);
    EXPECT_EQ(r->total, 6442450947);
    // A total of "*" becomes -1 and an unsatisfied range has a first of -1. Both are sentinels for
    // "unknown".
    r = ParseContentRange("bytes 0-9/*");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total, -1);
    r = ParseContentRange("bytes */100");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, -1);
    EXPECT_EQ(r->total, 100);
    // Refused forms: last before first, last at or past the total, both sides unknown, no total,
    // and no first.
    for (const char* bad : {"", "items 1-2/3", "bytes 5-4/10", "bytes 0-10/10", "bytes */*",
                            "bytes 1-2", "bytes -2/3"})
        EXPECT_FALSE(ParseContentRange(bad)) << bad;
}

TEST(HTTPText, ChunkedBodiesDecodeInAnyCut) {
    // The first chunk carries an extension to ignore. 1A in hex is the 26 letters. The trailer
    // must be skipped, and "after" must not reach `out`.
    const std::string wire = "5;name=v\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                             "0\r\nTrailer: x\r\n\r\nafter";
    // The wire is fed in slices of every size from one byte up to all of it. The decoder must keep
    // its place across any split of a size line, a CRLF or the data.
    for (std::size_t cut = 1; cut <= wire.size(); ++cut) {
        TChunkedDecoder d;
        std::string out;
        TChunkedDecoder::Result last = TChunkedDecoder::More;
        // Feeding stops at the first result other than More, so the bytes after the final chunk
        // are never passed in.
        for (std::size_t at = 0; at < wire.size() && last == TChunkedDecoder::More; at += cut)
            last = d.Feed(std::string_view(wire).substr(at, cut), out);
        EXPECT_EQ(last, TChunkedDecoder::Done) << cut;
        EXPECT_EQ(out, "helloabcdefghijklmnopqrstuvwxyz") << cut;
    }
    // Line ends of a bare LF are read too.
    TChunkedDecoder lf;
    std::string out;
    EXPECT_EQ(lf.Feed("3\nabc\n0\n\n", out), TChunkedDecoder::Done);
    EXPECT_EQ(out, "abc");
    // Bad cases: a size that is not hex, data not followed by a line end, an empty size line, and
    // 16 hex digits.
    for (const char* bad : {"x\r\n", "3\r\nabcX", "\r\n", "1234567890123456\r\n"}) {
        TChunkedDecoder d;
        std::string o;
        EXPECT_EQ(d.Feed(bad, o), TChunkedDecoder::Bad) << bad;
    }
}

TEST(HTTPText, AddressesFromOutsideBecomeRequestTargets) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"http://host/日本.txt", "http://host/%E6%97%A5%E6%9C%AC.txt"},
        {"http://host/a b.zip?q=\"x\"", "http://host/a%20b.zip?q=%22x%22"},
        {"http://host/caf\xe9.zip", "http://host/caf%C3%A9.zip"}, // Windows-1252 text
        {"http://host/%E6%97%A5.txt", "http://host/%E6%97%A5.txt"},
        {"  http://host:81/x  ", "http://host:81/x"},
        {"http://bücher.example/b", "http://xn--bcher-kva.example/b"},
        {"http://[::1]:8080/a", "http://[::1]:8080/a"},
        {"http://host/a\r\nX: y", "http://host/a\r\nX:%20y"}, // refused later, never hidden
    };
    for (auto& c : cases) {
        EXPECT_EQ(EncodeURL(c.in), c.out) << c.in;
        EXPECT_EQ(EncodeURL(EncodeURL(c.in)), c.out) << "twice: " << c.in;
    }
    EXPECT_EQ(EncodeTarget("dir/日 x"), "dir/%E6%97%A5%20x");
    // Hex digits of either case decode. An incomplete escape such as "%2" or a lone "%" stays
    // literal.
    EXPECT_EQ(DecodePercent("%E6%97%A5%e6%9c%ac.txt%2"), "日本.txt%2");
    EXPECT_EQ(DecodePercent("100%"), "100%");
}
