// Loads arbitrary bytes as an INI file and its journal, the way IniFile does,
// and checks that what loads is written back and loads the same, and that
// replaying the journal over the file it was folded into changes no value
// (a crash between the rename and the journal's removal). Order may change
// there: a section erased and written again by the journal moves to the end.
//
// Input: INI text, then a NUL byte, then journal lines. When the first byte is
// '#', each journal line gets its checksum appended, so that replay is reached
// without guessing checksums; names then pass the cleaning every write does.
// Built and run by scripts/run-fuzzers (cmake/Fuzz.cmake).
#include "platform/IniFileStore.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace platform::inifile;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s\n--- first:\n", what);
    std::fwrite(a.data(), 1, a.size(), stderr);
    std::fprintf(stderr, "\n--- second:\n");
    std::fwrite(b.data(), 1, b.size(), stderr);
    std::fprintf(stderr, "\n");
    std::abort();
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return out;
}

// A journal line as IniFile writes it, from "op TAB section TAB key TAB value".
std::string Written(std::string_view rec) {
    std::string_view f[4];
    for (int i = 0; i < 3; ++i) {
        size_t tab = rec.find('\t');
        f[i] = rec.substr(0, tab);
        rec.remove_prefix(tab == std::string_view::npos ? rec.size() : tab + 1);
    }
    f[3] = rec;
    std::string b1, b2, line;
    const char op = f[0].empty() ? 'W' : f[0][0];
    JournalLine(line, op, CleanName(f[1], b1, false), CleanName(f[2], b2, true), f[3]);
    line.pop_back(); // the LF
    return line;
}

void Load(std::string_view ini, const std::vector<std::string>& journal, Store& st) {
    Parse(ini, st);
    for (const auto& l : journal)
        ReplayLine(l, st);
}

// Every live key of `a` reads the same in `b`, and both have as many.
void SameValues(const Store& a, const Store& b, const std::string& ta, const std::string& tb) {
    size_t na = 0, nb = 0;
    for (const auto& s : a.sections) {
        if (!s.alive) continue;
        if (!b.Find(s.name)) Fail("a section did not load back", ta, tb);
        for (const auto& e : s.entries) {
            if (e.kind != Kind::Key) continue;
            ++na;
            const Entry* o = b.FindKey(s.name, e.name);
            if (!o || o->value != e.value) Fail("a value did not load back", ta, tb);
        }
    }
    for (const auto& s : b.sections)
        if (s.alive)
            for (const auto& e : s.entries)
                nb += e.kind == Kind::Key;
    if (na != nb) Fail("a key more after loading back", ta, tb);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const bool sign = !in.empty() && in[0] == '#';
    const size_t nul = in.find('\0');
    const std::string_view ini = in.substr(0, nul);
    std::vector<std::string> journal;
    if (nul != std::string_view::npos)
        for (std::string_view l : Lines(in.substr(nul + 1)))
            journal.push_back(sign ? Written(l) : std::string(l));

    Store loaded;
    Load(ini, journal, loaded);
    const std::string text = Serialize(loaded, ini.size());

    Store again;
    Parse(text, again);
    const std::string text2 = Serialize(again, text.size());
    if (text2 != text) Fail("the written file does not write back the same", text, text2);
    SameValues(loaded, again, text, text2);

    Store replayed;
    Load(text, journal, replayed);
    SameValues(loaded, replayed, text, Serialize(replayed, text.size()));
    return 0;
}
