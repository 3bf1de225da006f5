/*
 * Runs IniFile against real files in a fresh temporary folder. Each test writes or hand-crafts an
 * INI file or journal with Spit, drives an IniFile, and checks both what it reads and the exact
 * bytes it leaves on disk, using Slurp and Exists. DumpOf turns a loaded object into nested
 * std::maps, so two loads compare by content and not by section order. Some tests copy the INI
 * file and journal mid-session and load the copies, to stand for a killed process. Others fix the
 * moment of folding the journal into the file with SetClock and SetFoldPolicy, or with an event
 * loop.
 */
#include "platform/IniFile.h"

#include "platform/DateTimeText.h"
#include "platform/testing/EventLoop.h"
#include "platform/testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

using platform::IniFile;

namespace {

// Reads the whole file in binary mode, so CR LF pairs reach the checks unchanged.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Writes in binary mode and truncates, so the exact bytes land in the file: bare LFs, byte-order
// marks, a missing final line end.
void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
// stat also succeeds for directories, so this reports true for the folder some tests put in the
// INI file's place.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

using Dump = std::map<std::string, std::map<std::string, std::string>>;
// Reads every section and key back through the public API only. The "<absent>" default would
// expose a key that ReadSection lists but ReadString cannot find.
Dump DumpOf(const IniFile& ini) {
    Dump d;
    for (const auto& s : ini.ReadSections()) {
        auto& keys = d[s];
        for (const auto& k : ini.ReadSection(s))
            keys[k] = ini.ReadString(s, k, "<absent>");
    }
    return d;
}

// Every line of text written by us ends in CR LF.
void ExpectCrLfOnly(const std::string& text) {
    // Each LF must be preceded by CR; ASSERT stops at the first bare LF and reports its offset.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
    // A nonempty text must also end with a line end, so the last line is terminated too.
    if (!text.empty()) {
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
}

// Each test gets its own temporary folder. path names the INI file in it, which nothing creates
// until a test or an IniFile writes it.
class IniFileTest : public ::testing::Test {
protected:
    platform::testing::TempDir dir;
    std::string path = dir.File("velomar.ini");
};

// Covers a byte-order mark, lines before any section, mixed line ends, padding around names and
// values, quotes, repeated keys and sections, and a last line with no end.
TEST_F(IniFileTest, HandEditedFileLoads) {
    Spit(path, "\xEF\xBB\xBF"
               "orphan=ignored\n"
               "; a comment\r\n"
               "\n"
               "[Main]\r\n"
               "  Logging =  1  \r\n"
               "PulseInterval=250\n"
               "\t\n"
               "pulseinterval=999\n" // repeated key: first wins
               "Empty=\n"
               "Eq=a=b\n"
               "no equals sign here\n"
               "[ Other ]\n"
               "Quoted=\"  padded \"\n"
               "Path=C:\\Downloads\\\n"
               "[main]\n" // repeated section merges into the first
               "Extra=x\n"
               "Logging=0\n"
               "[Last]\n"
               "Tail=no final line end");
    IniFile ini(path);
    EXPECT_TRUE(ini.ReadBool("Main", "Logging", false));
    // The section matches in any case, and the first PulseInterval (250) beats the later lowercase
    // 999.
    EXPECT_EQ(ini.ReadInteger("MAIN", "PulseInterval", 100), 250);
    EXPECT_EQ(ini.ReadString("Main", "Empty", "def"), "");
    EXPECT_EQ(ini.ReadString("Main", "Eq", ""), "a=b");
    EXPECT_EQ(ini.ReadString("Main", "Extra", ""), "x");
    // Surrounding double quotes are removed and the spaces inside them kept.
    EXPECT_EQ(ini.ReadString("Other", "Quoted", ""), "  padded ");
    // A trailing backslash is plain text, not a line continuation.
    EXPECT_EQ(ini.ReadString("Other", "Path", ""), "C:\\Downloads\\");
    EXPECT_EQ(ini.ReadString("Last", "Tail", ""), "no final line end");
    // The repeated [main] merges into Main, so only three sections are listed, in first-seen
    // order.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Other", "Last"}));
    // Extra from the second [main] block joins after the first block's keys. That block's
    // Logging=0 did not replace the first Logging, as the ReadBool above shows.
    EXPECT_EQ(ini.ReadSection("main"),
              (std::vector<std::string>{"Logging", "PulseInterval", "Empty", "Eq", "Extra"}));

    // Comments and stray lines survive a rewrite; the file is CR LF throughout.
    ini.WriteString("Main", "New", "1");
    // Forces the write now instead of waiting for a fold.
    ini.UpdateFile();
    std::string text = Slurp(path);
    ExpectCrLfOnly(text);
    EXPECT_NE(text.find("; a comment\r\n"), std::string::npos);
    EXPECT_NE(text.find("no equals sign here\r\n"), std::string::npos);
    // The losing duplicate pulseinterval=999 is not written back.
    EXPECT_EQ(text.find("999"), std::string::npos);
    IniFile again(path);
    EXPECT_EQ(DumpOf(again), DumpOf(ini));
}

// The exact bytes of a written file: a blank line between sections, CR LF everywhere, integers
// beyond 32 bits in full, and booleans as 1 and 0.
TEST_F(IniFileTest, WrittenFormat) {
    {
        IniFile ini(path);
        ini.WriteString("Main", "Job.Count", "2");
        ini.WriteInteger("7", "Download.Size", 5'000'000'000);
        ini.WriteBool("7", "Selected", true);
        ini.WriteBool("7", "Failed", false);
    }
    EXPECT_EQ(Slurp(path), "[Main]\r\nJob.Count=2\r\n\r\n[7]\r\nDownload.Size=5000000000\r\n"
                           "Selected=1\r\nFailed=0\r\n");
    EXPECT_FALSE(Exists(path + ".journal")); // a clean shutdown leaves no journal
}

TEST_F(IniFileTest, MissingOrUnreadableFileReadsEmpty) {
    {
        IniFile missing(dir.File("none.ini"));
        EXPECT_TRUE(missing.ReadSections().empty());
        EXPECT_EQ(missing.ReadString("Main", "x", "def"), "def");
    }
    EXPECT_FALSE(Exists(dir.File("none.ini"))); // nothing written, nothing made

    // A folder in the file's place cannot be read; writes still work in memory
    // and the folder is left alone.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    {
        IniFile ini(path);
        EXPECT_TRUE(ini.ReadSections().empty());
        ini.WriteInteger("Main", "n", 5);
        EXPECT_EQ(ini.ReadInteger("Main", "n", 0), 5);
        // UpdateFile with a folder at the path must return normally and leave the folder in place,
        // as checked below.
        ini.UpdateFile();
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(IniFileTest, NamesIgnoreCaseAndKeepFirstSpelling) {
    {
        IniFile ini(path);
        ini.WriteBool("Main", "HTTP.ProxyEnabled", true);
        EXPECT_TRUE(ini.ReadBool("main", std::string("http") + ".ProxyEnabled", false));
        // Writing through other spellings updates the same key, and the listings keep the first
        // spelling.
        ini.WriteBool("MAIN", "http.proxyenabled", false);
        EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Main"});
        EXPECT_EQ(ini.ReadSection("Main"), std::vector<std::string>{"HTTP.ProxyEnabled"});
        EXPECT_TRUE(ini.ValueExists("mAiN", "Http.ProxyEnabled"));
        ini.DeleteKey("Main", "x"); // absent: nothing happens
        ini.WriteString("Main", "Gone", "1");
        ini.DeleteKey("main", "GONE");
        ini.WriteString("Main", "gone", "2"); // a deleted name starts afresh
    }
    IniFile ini(path);
    // After the reload, "gone" sits at the end with its new lowercase spelling, since deleting
    // dropped the old "Gone" entry.
    EXPECT_EQ(ini.ReadSection("Main"), (std::vector<std::string>{"HTTP.ProxyEnabled", "gone"}));
    EXPECT_FALSE(ini.ReadBool("Main", "HTTP.ProxyEnabled", true));
}

// Values and names holding line breaks, brackets, '=', ';', quotes, backslashes, padding and a NUL
// byte must all read back exactly after a write and reload, without creating extra sections or
// keys.
TEST_F(IniFileTest, ValuesAndNamesCannotBreakTheFile) {
    const std::vector<std::string> values = {
        "a\r\nb",     "line\n[Evil]\r\nInjected=1",
        "\r",         "\n",
        " leading",   "trailing\t",
        "\"quoted\"", "\"",
        "\"\"",       "\\\\server\\share",
        "C:\\dir\\",  "literal \\n and \\r",
        "\\\"",       std::string("nul\0byte", 8),
        "",           "plain=value ; not a comment",
    };
    {
        IniFile ini(path);
        for (size_t i = 0; i < values.size(); ++i)
            ini.WriteString("S", "k" + std::to_string(i), values[i]);
        // Key names with CR LF, brackets or a leading ';', and a section name with LF and ']',
        // must be stored so they read back under the same names.
        ini.WriteString("S", "bad\r\nkey=x", "v1");
        ini.WriteString("S", "[Sect]", "v2");
        ini.WriteString("S", ";comment", "v3");
        ini.WriteString("Sec\ntion]", "k", "v4");
        EXPECT_EQ(ini.ReadString("S", "bad\r\nkey=x", ""), "v1");
    }
    std::string text = Slurp(path);
    ExpectCrLfOnly(text);
    // Pass 0 loads the file written when the first object was destroyed. Pass 1 loads the file
    // written again after pass 0's extra "touch" key.
    for (size_t pass = 0; pass < 2; ++pass) {
        IniFile ini(path);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(ini.ReadString("S", "k" + std::to_string(i), "<absent>"), values[i]) << i;
        EXPECT_EQ(ini.ReadString("S", "bad\r\nkey=x", ""), "v1");
        EXPECT_EQ(ini.ReadString("S", "[Sect]", ""), "v2");
        EXPECT_EQ(ini.ReadString("S", ";comment", ""), "v3");
        EXPECT_EQ(ini.ReadString("Sec\ntion]", "k", ""), "v4");
        // Only S and the odd section. The "[Evil]" inside a value created neither a section nor
        // the Injected key.
        EXPECT_EQ(ini.ReadSections().size(), 2u);
        EXPECT_FALSE(ini.SectionExists("Evil"));
        EXPECT_FALSE(ini.ValueExists("S", "Injected"));
        // The 16 values plus three odd key names, plus "touch" once pass 0 has written it: 19,
        // then 20.
        EXPECT_EQ(ini.ReadSection("S").size(), values.size() + 3 + pass);
        ini.WriteString("S", "touch", "1"); // the second pass reads a file folded again
    }
}

// Hand-edited files that once changed meaning when written back.
TEST_F(IniFileTest, HandEditedFileWrittenBackLoadsTheSame) {
    const std::string cases[] = {
        // A second byte-order mark starts a stray line, not a section.
        "\xEF\xBB\xBF\xEF\xBB\xBF[a]\nk=1\n",
        // A key that starts with "[" and a value that ends in "]".
        "[s]\n[x=\"]\"\n",
    };
    // Each case writes the hand-made text, adds a key so the file is written back, and then
    // compares the reload with what was read before the write.
    for (const auto& text : cases) {
        Spit(path, text);
        Dump first;
        {
            IniFile ini(path);
            ini.WriteString("Added", "k", "v"); // the file is written back
            first = DumpOf(ini);
        }
        IniFile again(path);
        EXPECT_EQ(DumpOf(again), first) << text;
    }
}

TEST_F(IniFileTest, NumbersBooleansFloatsAndMoments) {
    Spit(path, "[N]\nsp= 12 \nneg=-7\nplus=+3\nhex=0x10\nbig=99999999999999999999\nword=yes\n"
               "two=2\nzero=0\nwhen=2026-12-11 10:00:00\nwhenbad=11.12.2026\n");
    IniFile ini(path);
    // Spaces around a number are trimmed, and a leading sign of either kind is accepted.
    EXPECT_EQ(ini.ReadInteger("N", "sp", 0), 12);
    EXPECT_EQ(ini.ReadInteger("N", "neg", 0), -7);
    EXPECT_EQ(ini.ReadInteger("N", "plus", 0), 3);
    // Hexadecimal, a value past 64 bits, and non-numeric text all fall back to the default, as
    // does a missing key.
    for (const char* k : {"hex", "big", "word", "absent"})
        EXPECT_EQ(ini.ReadInteger("N", k, 42), 42) << k;
    EXPECT_TRUE(ini.ReadBool("N", "two", false));
    EXPECT_FALSE(ini.ReadBool("N", "zero", true));
    // A non-numeric value gives the default for ReadBool, whichever default is passed.
    EXPECT_TRUE(ini.ReadBool("N", "word", true));
    EXPECT_FALSE(ini.ReadBool("N", "word", false));
    EXPECT_EQ(ini.ReadDateTime("N", "when", 0),
              platform::TextToDateTime("2026-12-11 10:00:00").value());
    // Text not in the DateTimeText layout gives the default.
    EXPECT_EQ(ini.ReadDateTime("N", "whenbad", -1), -1);

    // INT64_MIN round-trips, and 2^31 is written in full, not truncated to 32 bits.
    ini.WriteInteger("N", "i", INT64_MIN);
    EXPECT_EQ(ini.ReadInteger("N", "i", 0), INT64_MIN);
    ini.WriteInteger("N", "i", 2'147'483'648);
    EXPECT_EQ(ini.ReadString("N", "i", ""), "2147483648");
    const auto now = platform::NowSeconds();
    ini.WriteDateTime("N", "when", now);
    // WriteDateTime stores the same text DateTimeToText produces, and ReadDateTime parses it back
    // to the same seconds.
    EXPECT_EQ(ini.ReadString("N", "when", ""), platform::DateTimeToText(now));
    EXPECT_EQ(ini.ReadDateTime("N", "when", 0), now);
}

TEST_F(IniFileTest, SectionsKeepOrderThroughDeletesAndErases) {
    {
        IniFile ini(path);
        // 60 sections of 50 keys each, 3000 keys in all, with values such as 5949 for section 59,
        // key 49.
        for (int s = 0; s < 60; ++s)
            for (int k = 0; k < 50; ++k)
                ini.WriteInteger(std::to_string(s), "k" + std::to_string(k), s * 100 + k);
        // Erases the 30 even sections 0, 2, ... 58, leaving the 30 odd ones in their original
        // order.
        for (int s = 0; s < 60; s += 2)
            ini.EraseSection(std::to_string(s));
        // Keeps only keys whose number divides by 5 (k0, k5, ... k45): 10 of the 50.
        for (int k = 0; k < 50; ++k)
            if (k % 5) ini.DeleteKey("1", "k" + std::to_string(k));
        ini.WriteInteger("0", "back", 1); // an erased section comes back at the end
        EXPECT_EQ(ini.ReadSection("1"),
                  (std::vector<std::string>{"k0", "k5", "k10", "k15", "k20", "k25", "k30", "k35",
                                            "k40", "k45"}));
        EXPECT_EQ(ini.ReadSectionValues("0"), std::vector<std::string>{"back=1"});
    }
    IniFile ini(path);
    auto sections = ini.ReadSections();
    // 30 odd sections plus the recreated "0" make 31. "1" stays first and "0" is now last.
    ASSERT_EQ(sections.size(), 31u);
    EXPECT_EQ(sections.front(), "1");
    EXPECT_EQ(sections[1], "3");
    EXPECT_EQ(sections.back(), "0");
    EXPECT_EQ(ini.ReadInteger("59", "k49", 0), 5949);
    EXPECT_EQ(ini.ReadSection("1").size(), 10u);
    EXPECT_FALSE(ini.SectionExists("2"));
    // Deleting one key leaves its section in place.
    ini.DeleteKey("3", "k0");
    EXPECT_TRUE(ini.SectionExists("3"));
}

// What a killed process leaves behind: the INI file as of the last fold and
// the journal, possibly ending in half a line.
TEST_F(IniFileTest, NextLoadReplaysJournalAndIgnoresTornLine) {
    const std::string snapIni = path + ".snap", snap = dir.File("snap.ini");
    {
        IniFile ini(path);
        ini.WriteString("Main", "a", "1");
        ini.UpdateFile();
        // A value holding CR LF goes into the journal. The check below shows it replays intact.
        ini.WriteString("Main", "b", "2\r\nc=3");
        ini.WriteInteger("7", "Position", 1234);
        ini.DeleteKey("Main", "a");
        ini.WriteString("8", "x", "y");
        ini.EraseSection("8");
        // The writes since UpdateFile exist only in the journal, so the snapshot taken next holds
        // the folded file plus that journal.
        ASSERT_TRUE(Exists(ini.JournalName()));
        Spit(snap, Slurp(path));
        // Appends a journal line with no line end, as if the process died while writing it.
        Spit(snap + ".journal", Slurp(ini.JournalName()) + "W\tMain\ttorn\tva");
    }
    {
        IniFile ini(snap);
        // "a" deleted, section 8 written and then erased, b with its CR LF intact, and the torn
        // line dropped.
        EXPECT_EQ(DumpOf(ini),
                  (Dump{{"Main", {{"b", "2\r\nc=3"}}}, {"7", {{"Position", "1234"}}}}));
        EXPECT_FALSE(Exists(snap + ".journal")); // folded at load
        // This write must reach the file even though the load already folded the journal.
        ini.WriteString("Main", "after", "1");
    }
    IniFile ini(snap);
    EXPECT_EQ(ini.ReadString("Main", "after", ""), "1");
    EXPECT_FALSE(ini.ValueExists("Main", "torn"));
}

TEST_F(IniFileTest, TornJournalThatCannotBeFoldedKeepsLaterWrites) {
    // The INI file cannot be written (a folder in its place), so the journal
    // stays, torn last line included, and later writes must still replay.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    {
        IniFile ini(path);
        ini.WriteString("Main", "a", "1");
        // Keeps a copy of the journal as it stands with one write recorded.
        Spit(dir.File("whole"), Slurp(ini.JournalName()));
    }
    // Replaces the journal with that copy plus a torn final line.
    Spit(path + ".journal", Slurp(dir.File("whole")) + "W\tMain\ttorn\tva");
    {
        IniFile ini(path);
        // This write goes after the torn line in the journal. The check below shows it still
        // replays.
        ini.WriteString("Main", "b", "2");
    }
    IniFile ini(path);
    EXPECT_EQ(DumpOf(ini), (Dump{{"Main", {{"a", "1"}, {"b", "2"}}}}));
}

TEST_F(IniFileTest, ReplayOverAlreadyFoldedFileAndDamagedLines) {
    std::string journal;
    {
        IniFile ini(path);
        ini.WriteString("S", "k", "1");
        ini.EraseSection("S");
        ini.WriteString("S", "k2", "2");
        ini.DeleteKey("S", "k2");
        ini.WriteString("S", "k3", "3");
        journal = Slurp(ini.JournalName());
    }
    // Killed after the rename but before the journal went: the journal replays
    // over a file that already holds it.
    std::string damaged = "W\tS\tbad\tsum\t00000000\n" + journal + "garbage line\n";
    Spit(path + ".journal", damaged);
    IniFile ini(path);
    // Replaying the write, erase, delete sequence over a file that already holds only k3 ends with
    // that same single key.
    EXPECT_EQ(DumpOf(ini), (Dump{{"S", {{"k3", "3"}}}}));
}

TEST_F(IniFileTest, FoldsWhenJournalGrowsOrIntervalPasses) {
    std::int64_t now = 1000;
    IniFile ini(path);
    ini.SetClock([&] { return now; });
    // Journal size limit of 2000 bytes, fold interval of 3000 in the clock's units.
    ini.SetFoldPolicy(2000, 3000);
    ini.WriteInteger("7", "Position", 1);
    EXPECT_TRUE(Exists(ini.JournalName()));
    // The first write goes only to the journal; the INI file does not exist yet.
    EXPECT_FALSE(Exists(path));
    // 2999 units later the interval has not passed, so the next write still only journals.
    now += 2999;
    ini.WriteInteger("7", "Position", 2);
    EXPECT_FALSE(Exists(path));
    now += 1;
    ini.WriteInteger("7", "Position", 3); // interval passed: folded
    EXPECT_EQ(Slurp(path), "[7]\r\nPosition=3\r\n");
    EXPECT_FALSE(Exists(ini.JournalName()));
    ini.WriteInteger("7", "Position", 3); // unchanged value: nothing to record
    EXPECT_FALSE(Exists(ini.JournalName()));

    // The clock stays frozen, so only the journal's size can trigger a fold. New values are
    // written until a fold drops Position=3 from the file, giving up after 100 writes.
    for (int i = 0; i < 100 && Slurp(path).find("Position=3") != std::string::npos; ++i)
        ini.WriteInteger("7", "Position", 100 + i);
    EXPECT_EQ(Slurp(path).find("Position=3"), std::string::npos) << "no fold by size";
    // After a size fold the journal starts small again, under the limit.
    EXPECT_LT(Slurp(ini.JournalName()).size(), 2000u);
}

TEST_F(IniFileTest, EventLoopFoldsSoonAfterTheLastWrite) {
    // Creates the application and event loop that the fold timer runs on.
    platform::testing::App();
    IniFile ini(path);
    // A size limit of 1 MiB leaves only the 20-unit interval to trigger the fold. RunUntil waits
    // up to 5000 for the file to appear.
    ini.SetFoldPolicy(1 << 20, 20);
    ini.WriteString("Main", "Idle", "yes");
    EXPECT_TRUE(platform::testing::RunUntil([&] { return Exists(path); }, 5000));
    EXPECT_EQ(Slurp(path), "[Main]\r\nIdle=yes\r\n");
}

TEST_F(IniFileTest, ReadOnlyNeverTouchesDisk) {
    Spit(path, "[Lang]\nName=English\n");
    {
        IniFile ini(path, IniFile::Mode::ReadOnly);
        EXPECT_EQ(ini.ReadString("lang", "name", ""), "English");
        // In read-only mode, writes change only the in-memory values, and UpdateFile writes
        // nothing.
        ini.WriteString("Lang", "Name", "changed");
        EXPECT_EQ(ini.ReadString("Lang", "Name", ""), "changed");
        ini.UpdateFile();
    }
    EXPECT_EQ(Slurp(path), "[Lang]\nName=English\n");
    EXPECT_FALSE(Exists(path + ".journal"));
}

} // namespace
