// The names downloads are saved under: jobs whose URLs give the same name
// never share a partial file, a file the job did not make is never replaced,
// and a name too long for the file system is shortened.
#include "engine/UnitDownloaderHTTP.h"
#include "engine/UnitTargetFile.h"
#include "engine/testing/EngineTestSupport.h"
#include "jobs/UnitJobFiles.h"
#include "platform/Cp1252.h"
#include "platform/testing/FaultServer.h"
#include "storage/UnitKeys.h"

#include <fstream>

using namespace enginetest;
using platform::testing::FaultRoute;
using platform::testing::FaultServer;
using platform::testing::PatternBytes;
using platform::testing::ReadFile;
using platform::testing::RunUntil;

namespace {

class NamesDownload : public EngineFixture {
protected:
    static FaultRoute Body(const std::string& body, bool slow = false) {
        FaultRoute r;
        r.body = body;
        r.lastModified = "Tue, 15 Nov 1994 08:12:31 GMT";
        if (slow) { // both jobs are under way together
            r.chunk = 4096;
            r.delayMs = 2;
        }
        return r;
    }
    // Runs the jobs side by side until each has reported.
    void RunAll(const std::vector<TJobItem*>& jobs) {
        for (TJobItem* j : jobs)
            j->SetState(jsDownloading);
        ASSERT_TRUE(RunUntil(
            [&] {
                for (TJobItem* j : jobs)
                    if (!Finished(*j)) return false;
                return true;
            },
            30000));
    }
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    FaultServer server;
};

std::string Content(char tag, std::size_t size) {
    std::string s = PatternBytes(0, static_cast<std::int64_t>(size));
    for (std::size_t i = 0; i < s.size(); i += 1000)
        s[i] = tag;
    return s;
}

} // namespace

// Both jobs used to write "data.bin._" at once: both reported success and one
// download was lost.
TEST_F(NamesDownload, JobsWhoseURLsGiveOneNameGetAFileEach) {
    struct Case {
        const char* first;
        const char* second;
        const char* secondName;
    };
    const Case cases[] = {
        {"/a/data.bin", "/b/data.bin", "data (1).bin"},
        {"/big.bin", "/big.bin?copy=2", "big (1).bin"},
        {"/dir/", "/other/", "index (1).html"},
        {"/README", "/x/README", "README (1)"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string one = Content('1', 150000 + round);
        const std::string two = Content('2', 170000 + round);
        server.Route(c.first, Body(one, true));
        server.Route(c.second, Body(two, true));
        TJobItem& a = NewJob(server.Url(c.first), 3);
        TJobItem& b = NewJob(server.Url(c.second), 3);
        const std::string dir = Downloads() + "/" + std::to_string(++round);
        a.WriteString(JobKey::DownloadDirectory, dir);
        b.WriteString(JobKey::DownloadDirectory, dir);
        RunAll({&a, &b});
        ASSERT_EQ(finished_[&a], ncSucceeded) << LogText(a);
        ASSERT_EQ(finished_[&b], ncSucceeded) << LogText(b);
        const std::string aFile = a.ReadString(JobKey::DownloadTargetFileName);
        const std::string bFile = b.ReadString(JobKey::DownloadTargetFileName);
        EXPECT_NE(aFile, bFile);
        // Which job starts first is up to the event loop; each file holds its own bytes.
        EXPECT_TRUE(ReadFile(aFile) == one) << aFile;
        EXPECT_TRUE(ReadFile(bFile) == two) << bFile;
        const std::string names = aFile.substr(dir.size() + 1) + "|" + bFile.substr(dir.size() + 1);
        EXPECT_NE(names.find(c.secondName), std::string::npos) << names;
        EXPECT_FALSE(PathTaken(aFile + "._"));
        EXPECT_FALSE(PathTaken(bFile + "._"));
    }
}

TEST_F(NamesDownload, AFileTheJobDidNotMakeIsNeverReplaced) {
    const std::string bytes = Content('n', 120000);
    server.Route("/keep.bin", Body(bytes));
    ASSERT_TRUE(ForceDirectories(Downloads()));
    WriteFile(Downloads() + "/keep.bin", "precious");
    ASSERT_TRUE(ForceDirectories(Downloads() + "/keep (1).bin")); // a folder in the way
    TJobItem& job = NewJob(server.Url("/keep.bin"), 2);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_TRUE(ReadFile(Downloads() + "/keep.bin") == "precious");
    EXPECT_EQ(job.ReadString(JobKey::DownloadTargetFileName), Downloads() + "/keep (2).bin");
    EXPECT_TRUE(ReadFile(Downloads() + "/keep (2).bin") == bytes);

    // Downloading it again replaces the job's own file, under the same name.
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_EQ(job.ReadString(JobKey::DownloadTargetFileName), Downloads() + "/keep (2).bin");
    EXPECT_TRUE(ReadFile(Downloads() + "/keep (2).bin") == bytes);
    EXPECT_FALSE(PathTaken(Downloads() + "/keep (3).bin"));
    EXPECT_TRUE(ReadFile(Downloads() + "/keep.bin") == "precious");
}

TEST_F(NamesDownload, AResumeFindsThePartialFileOfTheNameItChose) {
    const std::string bytes = Content('r', 200000);
    FaultRoute broken = Body(bytes);
    broken.resetAfter = 60000;
    server.Route("/r.bin", broken);
    ASSERT_TRUE(ForceDirectories(Downloads()));
    WriteFile(Downloads() + "/r.bin", "someone else's");
    TJobItem& job = NewJob(server.Url("/r.bin"), 1);
    ASSERT_EQ(Run(job), ncFailed) << LogText(job);
    ASSERT_TRUE(FileExists(Downloads() + "/r (1).bin._"));
    EXPECT_EQ(job.ReadString(JobKey::DownloadTarget), Downloads() + "/r (1).bin");
    // The delete flow finds that partial file, not the other job's.
    EXPECT_EQ(JobTargetFileName(job), Downloads() + "/r (1).bin");

    server.Route("/r.bin", Body(bytes));
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    std::vector<std::string> asked;
    for (const auto& r : server.RequestsFor("/r.bin"))
        if (r.method == "GET") asked.push_back(r.Header("Range"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "bytes=60000-199999") << "resumed, not started over";
    EXPECT_TRUE(ReadFile(Downloads() + "/r (1).bin") == bytes);
    EXPECT_TRUE(ReadFile(Downloads() + "/r.bin") == "someone else's");
}

TEST_F(NamesDownload, AJobStoredBeforeNamesWereChosenResumesItsPartialFile) {
    const std::string bytes = Content('o', 200000);
    FaultRoute broken = Body(bytes);
    broken.resetAfter = 60000;
    server.Route("/old.bin", broken);
    TJobItem& job = NewJob(server.Url("/old.bin"), 1);
    ASSERT_EQ(Run(job), ncFailed) << LogText(job);
    // As such a job was stored: a range layout, no chosen name.
    job.DeleteKey(JobKey::DownloadTarget);
    job.DeleteKey(JobKey::DownloadTargetFor);

    // A new job for the same name does not take the old job's partial file over.
    server.Route("/x/old.bin", Body(Content('x', 90000)));
    TJobItem& other = NewJob(server.Url("/x/old.bin"), 1);
    ASSERT_EQ(Run(other), ncSucceeded) << LogText(other);
    EXPECT_EQ(other.ReadString(JobKey::DownloadTargetFileName), Downloads() + "/old (1).bin");

    server.Route("/old.bin", Body(bytes));
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    EXPECT_EQ(server.RequestsFor("/old.bin").back().Header("Range"), "bytes=60000-199999");
    EXPECT_TRUE(ReadFile(Downloads() + "/old.bin") == bytes);
    EXPECT_TRUE(ReadFile(Downloads() + "/old (1).bin") == Content('x', 90000));
}

// A name over the file system's limit failed the job ("Cannot open").
TEST_F(NamesDownload, ANameTooLongForTheFileSystemIsShortenedKeepingItsExtension) {
    const std::string stem(300, 'n');
    const std::string bytes = Content('l', 80000);
    server.Route("/" + stem + ".tar.gz", Body(bytes));
    TJobItem& job = NewJob(server.Url("/" + stem + ".tar.gz"), 2);
    ASSERT_EQ(Run(job), ncSucceeded) << LogText(job);
    const std::string saved = job.ReadString(JobKey::DownloadTargetFileName);
    const std::string name = saved.substr(saved.rfind('/') + 1);
    EXPECT_LE(name.size() + 2, kNameMax);
    EXPECT_EQ(name, std::string(kNameMax - 2 - 3, 'n') + ".gz");
    EXPECT_TRUE(ReadFile(saved) == bytes);

    // A second job of that name gets a numbered one that fits as well.
    TJobItem& again = NewJob(server.Url("/" + stem + ".tar.gz"), 2);
    ASSERT_EQ(Run(again), ncSucceeded) << LogText(again);
    const std::string second = again.ReadString(JobKey::DownloadTargetFileName);
    EXPECT_EQ(second.substr(second.rfind('/') + 1),
              std::string(kNameMax - 2 - 3 - 4, 'n') + " (1).gz");
    EXPECT_TRUE(ReadFile(second) == bytes);
}

TEST(TargetNames, FitAndNumberWithinTheLimit) {
    const std::string e9(200, '\xE9'); // two UTF-8 bytes each
    struct Case {
        std::string name;
        std::size_t limit;
        std::string fitted;
    };
    const Case cases[] = {
        {"short.bin", 253, "short.bin"},
        {std::string(260, 'a') + ".bin", 253, std::string(249, 'a') + ".bin"},
        {e9 + ".txt", 253, std::string(124, '\xE9') + ".txt"},
        {std::string(260, 'a'), 253, std::string(253, 'a')},
        // An extension longer than any real one is part of the name.
        {"a." + std::string(300, 'b'), 253, "a." + std::string(251, 'b')},
        // A percent escape is not split: "%4" would be another name.
        {std::string(246, 'a') + "%41%42.bin", 253, std::string(246, 'a') + "%41.bin"},
        {std::string(247, 'a') + "%41%42.bin", 253, std::string(247, 'a') + ".bin"},
        {std::string(248, 'a') + "%41%42.bin", 253, std::string(248, 'a') + ".bin"},
    };
    for (const Case& c : cases) {
        const std::string fitted = FitName(c.name, c.limit);
        EXPECT_EQ(fitted, c.fitted) << c.name;
        EXPECT_LE(platform::Cp1252ToUtf8(fitted).size(), c.limit);
    }
    EXPECT_EQ(NumberedPath("/d/data.bin", 1), "/d/data (1).bin");
    EXPECT_EQ(NumberedPath("/d/README", 12), "/d/README (12)");
    EXPECT_EQ(NumberedPath("/d/.profile", 2), "/d/.profile (2)");
    const std::string longer = NumberedPath("/d/" + e9 + ".txt", 3);
    EXPECT_EQ(longer, "/d/" + std::string(122, '\xE9') + " (3).txt");
    EXPECT_EQ(TargetPathFor("", "http://h/" + std::string(300, 'z') + ".iso", "/d"),
              "/d/" + std::string(249, 'z') + ".iso");
}
