/*
 * Implements the connection-free text layer of the HTTP downloader. It splits off and reads a
 * response header, interprets the framing fields, decodes chunked bodies piece by piece, encodes
 * and resolves addresses, builds Basic credentials, and converts header dates to and from a packed
 * FAT-style local value. THeaderFields keeps two views of every header line: a "name=value" list
 * that Has and Value search, and a (name, trimmed value) list that Fields searches and that
 * ContentLengthOf and TransferCodings build on. TChunkedDecoder keeps its parse state between Feed
 * calls, so a body may arrive in any number of pieces. Header dates flow from ParseHTTPDate to
 * PackHTTPDate (through timegm and localtime_r), and UnpackFileDate turns the packed value back
 * into a moment with mktime.
 */
#include "engine/UnitHTTPText.h"

#include "platform/Cp1252.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace http {
namespace {

// ASCII-only folding: unlike tolower it ignores the locale and leaves every byte outside A–Z
// unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Different lengths never match, so a name never matches a mere prefix of itself.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Drops every byte at or below the space (tabs, CR, LF, other control bytes) from both ends; an
// all-blank input gives an empty string.
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// "name=value" -> value when the name matches.
bool MatchPair(const std::string& line, std::string_view name, std::string* value) {
    // Only the first '=' splits the line, so a value may itself hold '='; with name "basic realm",
    // the line "Basic realm=a=b" gives "a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    if (!SameText(std::string_view(line).substr(0, eq), name)) return false;
    if (value) *value = line.substr(eq + 1);
    return true;
}

} // namespace

// The returned position is the start of the four bytes, so the header text is data.substr(0, pos)
// and the body starts at pos + 4.
std::size_t FindHeaderEnd(std::string_view data) {
    return data.find("\r\n\r\n");
}

std::size_t FindHeaderEnd(std::string_view data, std::size_t& terminator) {
    // Each LF is a possible line end; the line after it is empty when an optional CR and then
    // another LF follow at once.
    for (std::size_t nl = data.find('\n'); nl != std::string_view::npos;
         nl = data.find('\n', nl + 1)) {
        std::size_t next = nl + 1;
        if (next < data.size() && data[next] == '\r') ++next;
        if (next < data.size() && data[next] == '\n') {
            // The CR before the first LF, if any, belongs to the terminator, so the returned
            // position is where the last header line's text ends.
            std::size_t start = nl > 0 && data[nl - 1] == '\r' ? nl - 1 : nl;
            // The terminator ranges from 2 to 4 bytes: "A\r\n\r\nB" gives start 1 and terminator
            // 4, "A\n\nB" gives start 1 and 2, and "A\r\n\nB" gives start 1 and 3.
            terminator = next + 1 - start;
            return start;
        }
    }
    return std::string_view::npos;
}

THeaderFields::THeaderFields(const std::string& headerText) {
    std::size_t start = 0;
    bool first = true;
    // Using <= also handles the text after the last LF; the loop ends only through the break once
    // no LF remains.
    while (start <= headerText.size()) {
        std::size_t nl = headerText.find('\n', start);
        std::string line =
            headerText.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // Lines ending in CR LF and lines ending in a bare LF end up alike.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first line is always the status line, even when it is empty or looks like a field.
        if (first) {
            status_ = line;
            first = false;
        } else if (!line.empty()) {
            // A folded line needs a field before it; a blank-led line with no field before it is
            // not added to fields_.
            if ((line[0] == ' ' || line[0] == '\t') && !fields_.empty()) {
                fields_.back().second += ' ' + Trim(line); // a folded line
            } else if (std::size_t c = line.find(':'); c != std::string::npos && c > 0 &&
                                                       line[c - 1] != ' ' && line[c - 1] != '\t') {
                // Blanks before the colon make the line no field at all.
                fields_.emplace_back(line.substr(0, c), Trim(std::string_view(line).substr(c + 1)));
            }
            // Blanks around a value are not part of it ("bytes ", "Content-Length:  12").
            std::size_t p = line.find(": ");
            // Each non-empty line after the status line, folded lines included, goes into lines_.
            // Only the first ": " becomes '=', so "Name:value" keeps no '=' of its own and Has and
            // Value cannot find it under "Name", while Fields can.
            if (p != std::string::npos) line = line.substr(0, p) + '=' + Trim(line.substr(p + 2));
            lines_.push_back(std::move(line));
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

char THeaderFields::StatusClass() const {
    std::size_t b = status_.find(' ');
    if (b == std::string::npos || b + 1 >= status_.size()) return '\0';
    return status_[b + 1];
}

std::string THeaderFields::StatusCode() const {
    std::size_t b = status_.find(' ');
    if (b == std::string::npos) return {};
    return status_.substr(b + 1, 3);
}

bool THeaderFields::Has(std::string_view name) const {
    for (const auto& l : lines_)
        if (MatchPair(l, name, nullptr)) return true;
    return false;
}

// An absent field and a field with an empty value both give an empty string.
std::string THeaderFields::Value(std::string_view name) const {
    std::string v;
    for (const auto& l : lines_)
        if (MatchPair(l, name, &v)) return v;
    return {};
}

// Values come in header order from fields_, with folded continuations already joined by one space.
std::vector<std::string> THeaderFields::Fields(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : fields_)
        if (SameText(n, name)) out.push_back(v);
    return out;
}

namespace {
// The comma-separated elements of the values, blanks dropped, empty ones skipped.
std::vector<std::string> ListElements(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        std::size_t start = 0;
        // Using <= processes the piece after the last comma too; "12, ,12," gives {"12", "12"}
        // because empty pieces are skipped.
        while (start <= v.size()) {
            std::size_t comma = v.find(',', start);
            std::string e = Trim(std::string_view(v).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!e.empty()) out.push_back(std::move(e));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return out;
}
} // namespace

// Any field with no readable element makes the result Unreadable, and a readable but different
// number makes it Conflicting. Fields "12" and "12, 12" give Valid 12, "12" and "13" give
// Conflicting, and "12" and "x" give Unreadable.
TContentLength ContentLengthOf(const THeaderFields& h) {
    TContentLength r;
    const std::vector<std::string> values = h.Fields("Content-Length");
    if (values.empty()) return r;
    const std::vector<std::string> elements = ListElements(values);
    // Fields that hold only blanks or commas count as Unreadable, not Absent.
    if (elements.empty()) {
        r.kind = TContentLength::Unreadable;
        return r;
    }
    for (const auto& e : elements) {
        auto n = ParseDecimal(e);
        if (!n) {
            r.kind = TContentLength::Unreadable;
            r.value = 0;
            return r;
        }
        // The first element sets Valid and each later one is compared with it; elements are
        // checked in order, so "12, 13, x" stops at 13 as Conflicting.
        if (r.kind == TContentLength::Valid && *n != r.value) {
            r.kind = TContentLength::Conflicting;
            r.value = 0;
            return r;
        }
        r.kind = TContentLength::Valid;
        r.value = *n;
    }
    return r;
}

// Header order and duplicates are kept; "gzip, Chunked ; x=1" gives {"gzip", "chunked"}, and an
// element that starts with ';' becomes an empty string.
std::vector<std::string> TransferCodings(const THeaderFields& h) {
    std::vector<std::string> out = ListElements(h.Fields("Transfer-Encoding"));
    for (auto& c : out) {
        c = c.substr(0, c.find(';')); // parameters do not change the coding
        c = Trim(c);
        std::transform(c.begin(), c.end(), c.begin(), Lower);
    }
    return out;
}

std::optional<TContentRange> ParseContentRange(const std::string& value) {
    std::string v = Trim(value);
    // The "bytes " prefix is matched without regard to case, and further blanks after it are
    // skipped.
    if (v.size() < 6 || !SameText(std::string_view(v).substr(0, 6), "bytes ")) return std::nullopt;
    std::size_t p = v.find_first_not_of(' ', 6);
    if (p == std::string::npos) return std::nullopt;
    std::size_t slash = v.find('/', p);
    if (slash == std::string::npos) return std::nullopt;
    TContentRange r;
    const std::string total = v.substr(slash + 1);
    // The total is read first because checking the span needs it; "*" leaves total at -1.
    if (total != "*") {
        auto t = ParseDecimal(total);
        if (!t) return std::nullopt;
        r.total = *t;
    }
    const std::string span = v.substr(p, slash - p);
    if (span == "*") {
        if (r.total < 0) return std::nullopt;
        return r;
    }
    std::size_t dash = span.find('-');
    if (dash == std::string::npos) return std::nullopt;
    auto first = ParseDecimal(std::string_view(span).substr(0, dash));
    auto last = ParseDecimal(std::string_view(span).substr(dash + 1));
    // ParseDecimal refuses blanks and signs, so "0 - 99" fails. "bytes 0-99/200" gives 0, 99 and
    // 200, and "bytes 100-199/150" fails because 199 is not below 150.
    if (!first || !last || *last < *first || (r.total >= 0 && *last >= r.total))
        return std::nullopt;
    r.first = *first;
    r.last = *last;
    return r;
}

// A state machine that resumes exactly where the previous call stopped. The body
// "3\r\nabc\r\n0\r\n\r\n" appends "abc" and returns Done. Input that runs out mid-frame returns
// More with the state kept.
TChunkedDecoder::Result TChunkedDecoder::Feed(std::string_view in, std::string& out) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        switch (state_) {
        case Size:
            if (hex(c) >= 0) {
                // Leading zeros count too; at most 15 hex digits keep left_ below 2^60, well
                // inside int64.
                if (++digits_ > 15) return Bad; // no chunk is that large
                left_ = left_ * 16 + hex(c);
            } else if (digits_ == 0) {
                return Bad;
            } else if (c == ';' || c == ' ' || c == '\t') {
                state_ = Extension;
            } else if (c == '\r') {
                state_ = SizeLF;
            } else if (c == '\n') {
                // A bare LF after the size is accepted like CR LF; a zero size starts the trailer,
                // any other starts the data.
                state_ = left_ == 0 ? Trailer : Data;
                lineEmpty_ = true;
            } else {
                return Bad;
            }
            ++i;
            break;
        // Everything up to the LF is skipped, so a CR before it needs no separate state.
        case Extension: // chunk extensions mean nothing to us
            if (c == '\n') {
                state_ = left_ == 0 ? Trailer : Data;
                lineEmpty_ = true;
            }
            ++i;
            break;
        case SizeLF:
            if (c != '\n') return Bad;
            state_ = left_ == 0 ? Trailer : Data;
            lineEmpty_ = true;
            ++i;
            break;
        case Data: {
            // Copies as much of the chunk as this input holds in one append; a chunk cut across
            // calls resumes with left_ reduced.
            std::size_t n = static_cast<std::size_t>(
                std::min<std::int64_t>(left_, std::int64_t(in.size() - i)));
            out.append(in.data() + i, n);
            i += n;
            left_ -= std::int64_t(n);
            if (left_ == 0) state_ = DataCR;
            break;
        }
        // left_ is 0 here, and resetting digits_ lets the next size line count from zero; a bare
        // LF after the data is accepted.
        case DataCR:
            if (c == '\r') {
                state_ = DataLF;
            } else if (c == '\n') {
                state_ = Size;
                digits_ = 0;
            } else {
                return Bad;
            }
            ++i;
            break;
        case DataLF:
            if (c != '\n') return Bad;
            state_ = Size;
            digits_ = 0;
            ++i;
            break;
        // lineEmpty_ is true at the start of each line and a CR does not clear it, so "\r\n"
        // counts as the empty line that ends the body.
        case Trailer: // trailer lines until an empty one
            if (c == '\n') {
                if (lineEmpty_) {
                    state_ = End;
                    return Done;
                }
                lineEmpty_ = true;
            } else if (c != '\r') {
                lineEmpty_ = false;
            }
            ++i;
            break;
        // Once the end is reached, each further call returns Done without reading or appending
        // anything.
        case End:
            return Done;
        }
    }
    return state_ == End ? Done : More;
}

namespace {
// Text that is not valid UTF-8 is Windows-1252.
std::string AsUtf8(const std::string& text) {
    // Decoding replaces invalid sequences, so a round trip that does not give back the same bytes
    // marks the text as not UTF-8.
    const QString utf8 = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (utf8.toUtf8().toStdString() == text) return text;
    return platform::Cp1252ToUtf8(text);
}

void Escape(std::string_view in, std::string& out) {
    static const char* digits = "0123456789ABCDEF";
    for (char c : in) {
        const auto u = static_cast<unsigned char>(c);
        // '%' is not escaped, so existing escapes pass through unchanged; UTF-8 "é" (C3 A9)
        // becomes "%C3%A9" and a space becomes "%20".
        if (u >= 0x80 || u == ' ' || u == '"' || u == '<' || u == '>' || u == '`') {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
}
} // namespace

// Unlike EncodeURL, no host is looked for; the whole text is escaped.
std::string EncodeTarget(const std::string& text) {
    std::string out;
    Escape(AsUtf8(text), out);
    return out;
}

std::string EncodeURL(const std::string& text) {
    std::string in = AsUtf8(text);
    // Only spaces and tabs are trimmed here; a text of nothing but those becomes empty.
    std::size_t b = in.find_first_not_of(" \t");
    std::size_t e = in.find_last_not_of(" \t");
    in = b == std::string::npos ? std::string() : in.substr(b, e - b + 1);
    // Without "://" the authority is everything before the first '/', '?' or '#', as in "host/x".
    std::size_t hostStart = in.find("://");
    hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
    std::size_t hostEnd = in.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = in.size();
    std::string authority = in.substr(hostStart, hostEnd - hostStart);
    // A host outside ASCII goes in its ASCII form.
    const std::size_t at = authority.rfind('@');
    // The host name starts after the last '@', so user info that itself holds '@' stays out of it.
    const std::size_t nameStart = at == std::string::npos ? 0 : at + 1;
    const bool bracketed = nameStart < authority.size() && authority[nameStart] == '[';
    // A bracketed literal ends at ']', any other name at the port's ':'; either way the name runs
    // to the end of the authority when no end mark is found.
    std::size_t nameEnd = authority.find(bracketed ? ']' : ':', nameStart);
    if (nameEnd == std::string::npos) nameEnd = authority.size();
    const std::string name = authority.substr(nameStart, nameEnd - nameStart);
    if (std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c >= 0x80; })) {
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(name.data(), qsizetype(name.size())));
        // When toAce gives nothing, the name stays as it is and Escape below percent-encodes its
        // non-ASCII bytes.
        if (!ace.isEmpty()) authority.replace(nameStart, nameEnd - nameStart, ace.toStdString());
    }
    // Scheme and "://" are copied unescaped.
    std::string out = in.substr(0, hostStart);
    Escape(authority, out); // user names may hold anything
    Escape(std::string_view(in).substr(hostEnd), out);
    return out;
}

std::string DecodePercent(std::string_view text) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size ensures both hex digits exist, so "%4" at the end or "%zz" stays literal;
        // any byte may result, "%00" included.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string BasicRealmOf(const std::string& wwwAuthenticate) {
    std::string v;
    // The whole trimmed value splits at its first '=', so `Basic realm="x", charset=y` gives `"x",
    // charset=y`, and extra blanks between "Basic" and "realm" give no match.
    if (MatchPair(Trim(wwwAuthenticate), "Basic realm", &v)) return v;
    return {};
}

std::string BasicCredentials(const std::string& user, const std::string& password) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    // Exact output size: every started group of three input bytes becomes four characters.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        std::uint32_t v =
            (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three characters and "=". "u:"
    // (0x75 0x3A) gives "dTo=".
    if (i < in.size()) {
        std::uint32_t v = std::uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= std::uint8_t(in[i + 1]) << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += (i + 1 < in.size()) ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<THTTPDate> ParseHTTPDate(const std::string& text) {
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string s = Trim(text);
    std::size_t comma = s.find(',');
    // Everything up to the first comma (the weekday) is skipped; without a comma, reading starts
    // at the first character.
    std::size_t p = comma == std::string::npos ? 0 : comma + 1;
    auto skipBlanks = [&] {
        while (p < s.size() && s[p] == ' ')
            ++p;
    };
    auto number = [&](int maxDigits) -> std::optional<int> {
        int v = 0, n = 0;
        while (p < s.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(s[p]))) {
            v = v * 10 + (s[p] - '0');
            ++p;
            ++n;
        }
        if (n == 0) return std::nullopt;
        return v;
    };
    THTTPDate d{};
    skipBlanks();
    auto day = number(2);
    if (!day) return std::nullopt;
    skipBlanks();
    // The month is read as exactly three letters, so a full name such as "January" leaves "uary"
    // where the year should be and fails.
    if (p + 3 > s.size()) return std::nullopt;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (SameText(std::string_view(s).substr(p, 3), months[m])) month = m + 1;
    if (month == 0) return std::nullopt;
    p += 3;
    skipBlanks();
    std::size_t yStart = p;
    // Dashes between fields (the RFC 850 form) or the asctime order fail at the month or the day,
    // so only the blank-separated day-month-year form is read.
    auto year = number(4);
    if (!year) return std::nullopt;
    // One or two year digits become 1900 plus their value; three or four stay as written.
    if (p - yStart <= 2) *year += 1900;
    skipBlanks();
    auto hh = number(2);
    if (!hh || p >= s.size() || s[p] != ':') return std::nullopt;
    ++p;
    auto mm = number(2);
    if (!mm || p >= s.size() || s[p] != ':') return std::nullopt;
    ++p;
    auto ss = number(2);
    if (!ss) return std::nullopt;
    skipBlanks();
    // The zone is all that remains; a missing or numeric zone still returns a date, only with Utc
    // false.
    std::string zone = s.substr(p);
    d.Year = *year;
    d.Month = month;
    d.Day = *day;
    d.Hour = *hh;
    d.Minute = *mm;
    d.Second = *ss;
    // The day is checked only against 1..31, not against the month's length; a second of 60 allows
    // a leap second.
    if (d.Day < 1 || d.Day > 31 || d.Hour > 23 || d.Minute > 59 || d.Second > 60)
        return std::nullopt;
    d.Utc = SameText(zone, "GMT") || SameText(zone, "UT") || SameText(zone, "UTC") ||
            SameText(zone, "Z");
    return d;
}

std::uint32_t PackFileDate(int year, int month, int day, int hour, int minute, int second) {
    // Only the year is checked: 1980..2107 is exactly the 7-bit offset range. The other fields go
    // into their bit fields unchecked.
    if (year < 1980 || year > 2107) return 0;
    std::uint32_t date =
        (std::uint32_t(year - 1980) << 9) | (std::uint32_t(month) << 5) | std::uint32_t(day);
    // Seconds are stored halved, so an odd second is lost: 10:30:45 packs to (10<<11)|(30<<5)|22 =
    // 21462 and unpacks as 10:30:44.
    std::uint32_t time =
        (std::uint32_t(hour) << 11) | (std::uint32_t(minute) << 5) | std::uint32_t(second / 2);
    return (date << 16) | time;
}

std::uint32_t PackUnixTime(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm lt{};
    // A failed conversion, like a year outside the packable range, gives 0.
    if (!localtime_r(&tt, &lt)) return 0;
    return PackFileDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                        lt.tm_sec);
}

std::uint32_t PackHTTPDate(const THTTPDate& d) {
    // A date with no UTC zone is packed as written, as if already local.
    if (!d.Utc) return PackFileDate(d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second);
    std::tm gm{};
    gm.tm_year = d.Year - 1900;
    gm.tm_mon = d.Month - 1;
    gm.tm_mday = d.Day;
    gm.tm_hour = d.Hour;
    gm.tm_min = d.Minute;
    gm.tm_sec = d.Second;
    // timegm normalises overflowing fields, so a second of 60 rolls into the next minute before
    // conversion to local time.
    std::time_t t = timegm(&gm);
    if (t == static_cast<std::time_t>(-1)) return 0;
    return PackUnixTime(t);
}

std::optional<std::int64_t> UnpackFileDate(std::uint32_t packed) {
    if (packed == 0) return std::nullopt;
    std::uint32_t date = packed >> 16, time = packed & 0xFFFF;
    std::tm lt{};
    // tm_year counts from 1900, so the stored offset from 1980 gets 80 added.
    lt.tm_year = int((date >> 9) & 0x7F) + 80;
    lt.tm_mon = int((date >> 5) & 0x0F) - 1;
    lt.tm_mday = int(date & 0x1F);
    lt.tm_hour = int((time >> 11) & 0x1F);
    lt.tm_min = int((time >> 5) & 0x3F);
    lt.tm_sec = int(time & 0x1F) * 2;
    // -1 lets mktime decide whether daylight saving applied at that local time.
    lt.tm_isdst = -1;
    // The day's upper bound is not checked here; mktime normalises a day past the month's end into
    // the next month.
    if (lt.tm_mon < 0 || lt.tm_mon > 11 || lt.tm_mday < 1 || lt.tm_hour > 23 || lt.tm_min > 59)
        return std::nullopt;
    std::time_t t = std::mktime(&lt);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    // At most 18 digits keep every value below 2^63, so no overflow check is needed; leading zeros
    // count toward the 18.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string ResolveURL(const std::string& base, const std::string& link) {
    // A link holding "://" anywhere, even inside its query, is returned unchanged.
    if (link.find("://") != std::string::npos) return link;
    std::size_t sch = base.find("://");
    if (sch == std::string::npos) return link;
    const std::string scheme = base.substr(0, sch);
    std::size_t authEnd = base.find_first_of("/?#", sch + 3);
    const std::string root = base.substr(0, authEnd); // scheme://authority
    // An empty link resolves to the base itself, query and fragment included.
    if (link.empty()) return base;
    // A scheme-relative link keeps only the base's scheme.
    if (link.rfind("//", 0) == 0) return scheme + ":" + link;
    std::string basePath = authEnd == std::string::npos ? "/" : base.substr(authEnd);
    std::size_t q = basePath.find_first_of("?#");
    if (q != std::string::npos) basePath.erase(q);
    if (basePath.empty() || basePath[0] != '/') basePath = '/' + basePath;
    // A query-only link replaces the base's query and fragment but keeps its path.
    if (link[0] == '?') return root + basePath + link;
    // A fragment-only link replaces only the base's fragment.
    if (link[0] == '#') return base.substr(0, base.find('#')) + link;

    std::string path, tail;
    std::string l = link;
    std::size_t lq = l.find_first_of("?#");
    if (lq != std::string::npos) {
        tail = l.substr(lq);
        l.erase(lq);
    }
    // A relative path is merged with the base's directory, which ends at its last '/'.
    if (!l.empty() && l[0] == '/')
        path = l;
    else
        path = basePath.substr(0, basePath.rfind('/') + 1) + l;

    // Remove "." and ".." segments.
    std::vector<std::string> segs;
    // The path always starts with '/', so splitting starts after it. With base path "/d/p.htm",
    // "../x" gives "/d/../x", then segments "d", ".." (pops "d") and "x", so "/x".
    std::size_t i = 1;
    bool trailingDir = false;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        std::string seg = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
        trailingDir = false;
        // A final "." or ".." leaves a trailing slash: "/a/b/.." gives "/a/". ".." at the root is
        // dropped, and empty segments from "//" are kept.
        if (seg == ".") {
            trailingDir = true;
        } else if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
            trailingDir = true;
        } else {
            segs.push_back(seg);
        }
        if (j == std::string::npos) break;
        i = j + 1;
    }
    std::string out;
    for (const auto& s : segs)
        out += "/" + s;
    // A path that reduces to nothing becomes "/".
    if (trailingDir || out.empty()) out += "/";
    return root + out + tail;
}

// Bytes at or above 0x80 do not count as control characters.
bool HasControlChars(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::optional<std::int64_t> ContentRangeStart(const std::string& value) {
    std::string v = Trim(value);
    if (v.size() < 6 || !SameText(std::string_view(v).substr(0, 6), "bytes ")) return std::nullopt;
    std::size_t p = 6;
    while (p < v.size() && v[p] == ' ')
        ++p;
    std::size_t dash = v.find('-', p);
    if (dash == std::string::npos) return std::nullopt;
    return ParseDecimal(std::string_view(v).substr(p, dash - p));
}

std::optional<std::int64_t> RetryAfterSeconds(const std::string& value, std::int64_t now) {
    const std::string v = Trim(value);
    // A plain number is returned as it is, without regard to now.
    if (auto seconds = ParseDecimal(v)) return seconds;
    auto d = ParseHTTPDate(v);
    if (!d || !d->Utc) return std::nullopt; // an HTTP date is always in GMT
    std::tm gm{};
    gm.tm_year = d->Year - 1900;
    gm.tm_mon = d->Month - 1;
    gm.tm_mday = d->Day;
    gm.tm_hour = d->Hour;
    gm.tm_min = d->Minute;
    gm.tm_sec = d->Second;
    const std::time_t t = timegm(&gm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // A date 90 seconds after now gives 90; any past date gives 0.
    return std::max<std::int64_t>(0, std::int64_t(t) - now);
}

} // namespace http
