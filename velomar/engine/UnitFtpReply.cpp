// The text side of the FTP client: replies, passive addresses, escapes.
#include "engine/UnitDownloaderFTP.h"

#include "engine/UnitHTTPText.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a hex digit, and callers test for >= 0.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal number up to maxValue, blanks around it allowed.
bool SmallNumber(std::string_view s, int maxValue, int& out) {
    // Only spaces are trimmed, which lets "10, 1, 2" pass. Tabs or other blanks make the digit
    // check fail.
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    // At most five digits keeps v at or below 99999, well inside int, before it is compared with
    // maxValue.
    if (s.empty() || s.size() > 5) return false;
    int v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    // For example, 256 against 255 fails. On any failure `out` is left untouched.
    if (v > maxValue) return false;
    out = v;
    return true;
}

} // namespace

// Only the first three characters are read, so "220-x", "220 x" and "220x" all give 220. Anything
// shorter than three characters, or with a non-digit among them, gives -1.
int FtpReplyCode(std::string_view line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Drops any half-received line, any open multi-line reply and the overflow flag.
void TFtpReplyParser::Clear() {
    pending_.clear();
    multiCode_.clear();
    overflow_ = false;
}

// Only complete lines are consumed, and any tail without '\n' stays in pending_ for the next call.
// That makes the result the same however the text is split across reads. A multi-line reply opened
// by "ddd-" yields only its closing "ddd " line, and lines outside any reply that lack a
// three-digit code are skipped.
std::vector<std::string> TFtpReplyParser::Feed(std::string_view data) {
    std::vector<std::string> finals;
    pending_.append(data);
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = pending_.find('\n', start);
        if (nl == std::string::npos) break;
        std::size_t end = nl;
        // One '\r' before '\n' is removed, so both "\r\n" and bare '\n' end a line.
        if (end > start && pending_[end - 1] == '\r') --end;
        // The view points into pending_, which stays unchanged until the erase after the loop.
        // emplace_back copies the line into the result.
        std::string_view line(pending_.data() + start, end - start);
        start = nl + 1;
        if (!multiCode_.empty()) {
            // Inside a multi-line reply only "ddd " with its own code ends it.
            if (line.size() >= 4 && line.substr(0, 3) == multiCode_ && line[3] == ' ') {
                multiCode_.clear();
                finals.emplace_back(line);
            }
            continue;
        }
        if (FtpReplyCode(line) < 0) continue; // not a reply line
        if (line.size() >= 4 && line[3] == '-') {
            multiCode_ = std::string(line.substr(0, 3));
            continue;
        }
        finals.emplace_back(line);
    }
    // The consumed prefix is erased once, after all complete lines have been read.
    pending_.erase(0, start);
    // A tail longer than kMaxPending with no line end is thrown away and overflow_ is set. The
    // flag stays set until Clear, while multiCode_ is kept.
    if (pending_.size() > kMaxPending) {
        overflow_ = true;
        pending_.clear();
    }
    return finals;
}

bool ParsePassiveReply(std::string_view text, TPassiveAddress& out) {
    std::size_t open = text.find('(');
    std::size_t from = 0;
    std::size_t to = text.size();
    if (open != std::string_view::npos) {
        from = open + 1;
        std::size_t close = text.find(')', from);
        if (close == std::string_view::npos) return false;
        to = close;
    } else {
        // Some servers leave the parentheses out: the numbers follow the text.
        while (from < text.size() && !IsDigit(text[from]))
            ++from;
        to = from;
        while (to < text.size() && (IsDigit(text[to]) || text[to] == ',' || text[to] == ' '))
            ++to;
    }
    std::string_view s = text.substr(from, to - from);
    int n[6];
    for (int i = 0; i < 6; ++i) {
        // The first five fields end at a comma, and the sixth takes the rest, so trailing text
        // inside the parentheses makes it fail.
        std::size_t comma = i < 5 ? s.find(',') : s.size();
        if (comma == std::string_view::npos) return false;
        if (!SmallNumber(s.substr(0, comma), 255, n[i])) return false;
        s.remove_prefix(i < 5 ? comma + 1 : comma);
    }
    // `out` is filled before the port check, so it holds the address even when a zero port makes
    // the function return false.
    out.Address = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) +
                  "." + std::to_string(n[3]);
    out.Port = n[4] * 256 + n[5];
    return out.Port > 0;
}

bool ParseExtendedPassiveReply(std::string_view text, int& port) {
    std::size_t open = text.find('(');
    // The check open + 4 > size keeps the reads of the three delimiter characters within the text.
    if (open == std::string_view::npos || open + 4 > text.size()) return false;
    const char d = text[open + 1];
    // Three equal delimiters must follow '('. In "(||40001|)" the third character is '4', so the
    // reply is rejected.
    if (text[open + 2] != d || text[open + 3] != d) return false;
    std::size_t close = text.find(d, open + 4);
    if (close == std::string_view::npos) return false;
    // The port runs up to the next delimiter and must be between 1 and 65535, so 70000 is
    // rejected.
    return SmallNumber(text.substr(open + 4, close - open - 4), 65535, port) && port > 0;
}

std::string FtpDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size makes sure both hex digits exist, so "%4" or a trailing '%' is copied as
        // is.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            char c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // An escape that would produce a control character is not decoded, and the '%' and
            // both digits are copied literally. The output is never longer than the input.
            if (!http::HasControlChars(std::string_view(&c, 1))) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
