#pragma once
// Text handling of the HTTP downloader that needs no connection: the header
// split, header lookup, dates, Basic credentials and address resolution.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Position of the first CR LF CR LF in `data`, or npos.
std::size_t FindHeaderEnd(std::string_view data);
// The end of a header as a tolerant reader sees it: a bare LF ends a line as
// CR LF does. Returns the position of the terminating empty line, with its
// length (the line end before it included) in `terminator`; npos when absent.
std::size_t FindHeaderEnd(std::string_view data, std::size_t& terminator);

// A response header as name=value pairs: each line has its first ": "
// replaced by "=", so a colon without a blank after it is not recognised.
// Names are matched without regard to case.
class THeaderFields {
public:
    explicit THeaderFields(const std::string& headerText);
    const std::string& StatusLine() const { return status_; }
    // The character after the first blank of the status line ('\0' if none).
    char StatusClass() const;
    // The three characters after the first blank of the status line.
    std::string StatusCode() const;
    bool Has(std::string_view name) const;
    // The value of the first line with this name; empty when absent.
    std::string Value(std::string_view name) const;
    // Every value of the fields with this name, read as the wire format has
    // them ("name" ":" blanks value; a line that starts with a blank
    // continues the one before). Used where the message's framing depends
    // on them.
    std::vector<std::string> Fields(std::string_view name) const;

private:
    std::string status_;
    std::vector<std::string> lines_; // "name=value", header lines after the status line
    std::vector<std::pair<std::string, std::string>> fields_;
};

// What an answer's Content-Length fields say. Several fields, or a list,
// whose values are all the same number count as that number.
struct TContentLength {
    enum Kind { Absent, Valid, Conflicting, Unreadable } kind = Absent;
    std::int64_t value = 0;
};
TContentLength ContentLengthOf(const THeaderFields& h);

// Transfer codings of the answer, in the order applied; empty when none.
std::vector<std::string> TransferCodings(const THeaderFields& h);

// A "Content-Range" value: "bytes first-last/total" (total -1 for "*"), or
// "bytes */total" for an unsatisfied range (first and last -1).
struct TContentRange {
    std::int64_t first = -1, last = -1, total = -1;
};
std::optional<TContentRange> ParseContentRange(const std::string& value);

// Decodes a chunked body piece by piece; trailers are read and dropped.
class TChunkedDecoder {
public:
    enum Result { More, Done, Bad };
    // Appends the data bytes of `in` to `out`; Done once the last chunk and
    // the trailer ended (bytes after it are ignored), Bad on a broken frame.
    Result Feed(std::string_view in, std::string& out);

private:
    enum State : std::uint8_t { Size, Extension, SizeLF, Data, DataCR, DataLF, Trailer, End };
    State state_ = Size;
    std::int64_t left_ = 0;
    int digits_ = 0;
    bool lineEmpty_ = true;
};

// "Basic realm" of a WWW-Authenticate value (the text after its equals sign,
// quotes included); empty when the challenge is not Basic.
std::string BasicRealmOf(const std::string& wwwAuthenticate);

// Base64 (standard alphabet, "=" padding) of user ":" password.
std::string BasicCredentials(const std::string& user, const std::string& password);

// Broken-down date and time as written in the header.
struct THTTPDate {
    int Year, Month, Day, Hour, Minute, Second;
    bool Utc; // the zone named GMT/UT/UTC/Z
};
// RFC 1123 date: weekday and comma skipped, day, English month name (any
// case), year (two digits get 1900 added), hh:mm:ss, zone. nullopt when
// unreadable.
std::optional<THTTPDate> ParseHTTPDate(const std::string& text);

// The FAT layout of a local date-time (date in the high 16 bits).
std::uint32_t PackFileDate(int year, int month, int day, int hour, int minute, int second);
// Packed date of a header date: a UTC date is converted to local time first.
// 0 when it cannot be packed (years outside 1980..2107).
std::uint32_t PackHTTPDate(const THTTPDate& date);
// Packed date of a moment (seconds since the epoch), in local time.
std::uint32_t PackUnixTime(std::int64_t t);
// The moment of a packed local date; nullopt for 0 or an impossible date.
std::optional<std::int64_t> UnpackFileDate(std::uint32_t packed);

// Decimal digits only (no sign, no blanks), fitting in 63 bits.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

// Resolves `link` against the absolute address `base` ("scheme://authority/path").
// Absolute links (with "://") are returned unchanged.
std::string ResolveURL(const std::string& base, const std::string& link);

// True when the text holds a byte below 0x20 or the DEL byte.
bool HasControlChars(std::string_view text);

// An address from outside (the command line, the job dialog, a hand-over, a
// Location) as browsers send it: UTF-8 (text that is not valid UTF-8 is read
// as Windows-1252), every byte outside ASCII and the blanks and quotes that
// cannot stand in a request target percent-encoded; a host outside ASCII
// in its ASCII form. Escapes already present stay as they are, so the result
// is ASCII and the function may be applied twice.
std::string EncodeURL(const std::string& text);
// The path and query part of an address escaped as EncodeURL does.
std::string EncodeTarget(const std::string& text);
// Percent escapes decoded ("%E6%97%A5" -> the three bytes); a "%" not
// followed by two hex digits stays.
std::string DecodePercent(std::string_view text);

// First byte position of a "Content-Range: bytes A-B/C" value, or nullopt.
std::optional<std::int64_t> ContentRangeStart(const std::string& value);

// Seconds a Retry-After value (delay seconds, or an HTTP date read against
// `now`, seconds since the epoch) asks the client to wait; a date in the past
// is 0; nullopt when unreadable.
std::optional<std::int64_t> RetryAfterSeconds(const std::string& value, std::int64_t now);

} // namespace http
