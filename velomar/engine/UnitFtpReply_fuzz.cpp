// Feeds arbitrary bytes to the FTP reply parser, whole and cut at places the
// input itself chooses, and checks that both give the same replies (a reply
// is judged once however it arrives), that every reply is a final reply line,
// and that the passive-reply and escape readers take every text. Run by
// scripts/run-fuzzers.
#include "engine/UnitDownloaderFTP.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view src(reinterpret_cast<const char*>(data), size);
    TFtpReplyParser whole;
    const std::vector<std::string> all = whole.Feed(src);
    TFtpReplyParser cut;
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < src.size()) {
        const std::size_t n = 1 + static_cast<unsigned char>(src[at]) % 7;
        for (auto& r : cut.Feed(src.substr(at, n)))
            pieces.push_back(r);
        at += n;
    }
    if (pieces != all || cut.PendingReply() != whole.PendingReply()) std::abort();
    for (const std::string& r : all) {
        if (FtpReplyCode(r) < 0 || (r.size() > 3 && r[3] == '-')) std::abort();
        if (r.find('\n') != std::string::npos) std::abort();
        TPassiveAddress a;
        if (ParsePassiveReply(r, a) && (a.Port <= 0 || a.Port > 65535)) std::abort();
        int port = 0;
        if (ParseExtendedPassiveReply(r, port) && (port <= 0 || port > 65535)) std::abort();
    }
    const std::string decoded = FtpDecode(src);
    if (decoded.size() > src.size()) std::abort();
    return 0;
}
