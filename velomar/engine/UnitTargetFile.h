#pragma once
// The partial file of a download: written in place at byte offsets, so the
// ranges may arrive in any order. Paths are Windows-1252 text.
#include <cstdint>
#include <string>

class TTargetFile {
public:
    TTargetFile() = default;
    ~TTargetFile();
    TTargetFile(const TTargetFile&) = delete;
    TTargetFile& operator=(const TTargetFile&) = delete;

    // Opens an existing file keeping its content, or creates it empty.
    bool Open(const std::string& path, bool create);
    // Creates `path` empty; fails (EEXIST) when anything is there already,
    // a link included, so a download never writes into a file it did not make.
    bool Create(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // errno of the latest failed call, 0 when none failed.
    int Error() const { return error_; }
    void Close();
    // Writes all `count` bytes at `offset`; false on any failure.
    bool WriteAt(std::int64_t offset, const char* data, std::size_t count);
    std::int64_t Size() const;
    bool Truncate(std::int64_t size);

private:
    int fd_ = -1;
    int error_ = 0;
};

// The system's text for an errno value, and for a failed write the reason a
// user can act on ("The disk is full" rather than "No space left on device").
std::string SystemReason(int error);

// Test seam: replaces pwrite for the partial files (nullptr restores it), so
// that a full disk can be shown without filling one.
using TWriteAtFn = long (*)(int fd, const void* data, std::size_t count, std::int64_t offset);
void SetTargetWriteForTest(TWriteAtFn fn);

// The file system's form of a path. Paths are Windows-1252 text, except
// those of files named from the web with characters outside that code page,
// which are UTF-8 throughout (TargetPathFor makes them).
std::string NativePath(const std::string& path);

// File-system helpers over such paths.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);
bool DeleteFileAt(const std::string& path);
// Anything is at `path`: a file, a folder or a link (even a dangling one).
bool PathTaken(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
bool SetFileTime(const std::string& path, std::int64_t unixSeconds);
// Bytes an unprivileged writer may still put on the file system of `path`
// (an existing file or folder); -1 when unknown.
std::int64_t FreeSpace(const std::string& path);
// The first `limit` bytes (all when limit < 0); false when unreadable.
bool ReadFileBytes(const std::string& path, std::string& out, std::int64_t limit = -1);

// Longest file name the file systems take, in bytes of its UTF-8 form.
constexpr std::size_t kNameMax = 255;
// `name` (Windows-1252) cut so that its UTF-8 form has at most `limit` bytes,
// keeping its extension; a character or a percent escape is never split.
std::string FitName(const std::string& name, std::size_t limit);

// The path a download is saved under: `saveAs` when set, otherwise the last
// segment of `location`'s path (a "/" inside the query does not count, and
// "http://host" has no name) with its percent escapes decoded, "index.html"
// when that leaves no usable name; inside `directory`. A name too long for
// the file system is shortened so that its partial file ("._") fits too.
std::string TargetPathFor(const std::string& saveAs, const std::string& location,
                          const std::string& directory);
// The n-th other name of `path` ("data (1).bin" for "data.bin"), short
// enough that its partial file fits.
std::string NumberedPath(const std::string& path, int n);
