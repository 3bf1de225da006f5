// Feeds arbitrary bytes to the HTTP downloader's text layer as a server's
// answer: the header is split off as the engine does, and every field the
// engine reads is looked up and parsed as it does; the framing fields, the
// chunked decoder (whole and cut in two) and the address encoder too. Checks
// that nothing crashes and that the parsed values keep their contracts.
// Built and run by scripts/run-fuzzers (cmake/Fuzz.cmake).
#include "engine/UnitHTTPText.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const std::size_t end = http::FindHeaderEnd(answer);
    if (end != std::string_view::npos && answer.substr(end, 4) != "\r\n\r\n")
        Fail("header end not at CR LF CR LF");
    const std::string headerText(answer.substr(0, end));
    const http::THeaderFields h(headerText);

    if (h.StatusCode().size() > 3) Fail("status code longer than three characters");
    if (h.StatusClass() != '\0' && h.StatusClass() != h.StatusCode()[0])
        Fail("status class is not the code's first character");

    if (auto n = http::ParseDecimal(h.Value("Content-Length")); n && *n < 0)
        Fail("negative length");
    if (auto start = http::ContentRangeStart(h.Value("Content-Range")); start && *start < 0)
        Fail("negative range start");

    const std::string lastModified = h.Value("Last-Modified");
    if (!lastModified.empty() && !h.Has("Last-Modified")) Fail("a value without its field");
    if (auto d = http::ParseHTTPDate(lastModified)) {
        if (d->Month < 1 || d->Month > 12 || d->Day < 1 || d->Day > 31 || d->Hour > 23)
            Fail("date out of range");
        if (std::uint32_t packed = http::PackHTTPDate(*d)) (void)http::UnpackFileDate(packed);
    }

    (void)http::BasicRealmOf(h.Value("WWW-Authenticate"));
    const std::string location = h.Value("Location");
    (void)http::HasControlChars(location);
    (void)http::ResolveURL("http://h/d/p.htm?q#f", location);
    (void)http::ResolveURL(location, "../x");
    (void)h.Value("Accept-Ranges");

    std::size_t term = 0;
    const std::size_t tolerant = http::FindHeaderEnd(answer, term);
    if (tolerant != std::string_view::npos && (term < 2 || term > 4 || tolerant + term > size))
        Fail("tolerant header end out of place");
    (void)http::ContentLengthOf(h);
    (void)http::TransferCodings(h);
    if (auto r = http::ParseContentRange(h.Value("Content-Range")))
        if (r->first >= 0 && (r->last < r->first || (r->total >= 0 && r->last >= r->total)))
            Fail("a range that ends before it starts or past its total");
    // The decoder gives the same bytes however its input is cut.
    std::string whole, cut;
    http::TChunkedDecoder a, b;
    const auto ra = a.Feed(answer, whole);
    auto rb = b.Feed(answer.substr(0, size / 2), cut);
    if (rb == http::TChunkedDecoder::More) rb = b.Feed(answer.substr(size / 2), cut);
    if (ra != rb || whole != cut || whole.size() > size) Fail("chunks decoded differently");
    const std::string url = http::EncodeURL(std::string(answer));
    if (http::EncodeURL(url) != url) Fail("an encoded address changed when encoded again");
    (void)http::DecodePercent(answer);
    return 0;
}
