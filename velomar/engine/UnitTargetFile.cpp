/*
 * Handles the partial file a download writes at byte offsets and the file-system helpers around
 * it. It also picks the name a download is saved under. Paths are Windows-1252 text unless they
 * name something outside that code page, in which case they are UTF-8 throughout. NativePath turns
 * either form into the bytes passed to the system calls, so every helper here converts its path
 * before use. Names are cut to fit the file system's limit on the UTF-8 form, keeping the
 * extension and never splitting a character or an escape. Writes go through a replaceable function
 * pointer so a test can simulate a full disk.
 */
#include "engine/UnitTargetFile.h"

#include "engine/UnitHTTPText.h"
#include "platform/Cp1252.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
std::string Native(const std::string& path) {
    return NativePath(path);
}

bool ValidUtf8(const std::string& s) {
    // Invalid sequences are replaced when decoded, so only valid UTF-8 comes back byte for byte.
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toUtf8().toStdString() == s;
}

// UTF-8 that Windows-1252 cannot hold.
bool Utf8Beyond1252(const std::string& s) {
    return ValidUtf8(s) && platform::Cp1252ToUtf8(platform::Utf8ToCp1252(s)) != s;
}

// The file name an address's last segment stands for, as browsers save it:
// percent escapes decoded, unless that would make a path separator or a
// control character.
std::string DecodedName(const std::string& segment) {
    std::string name = http::DecodePercent(segment);
    // One unwanted byte anywhere means the segment is kept undecoded as a whole, rather than
    // partly decoded.
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return segment;
    return name;
}

long SystemWriteAt(int fd, const void* data, std::size_t count, std::int64_t offset) {
    return ::pwrite(fd, data, count, static_cast<off_t>(offset));
}

// Every TTargetFile write goes through this pointer. SetTargetWriteForTest swaps it, and passing
// nullptr restores pwrite.
TWriteAtFn writeAt = SystemWriteAt;

// Longest extension kept whole when a name is shortened; a longer "extension"
// is more likely a dotted name.
constexpr std::size_t kExtensionMax = 32;

std::size_t NativeSize(const std::string& s) {
    return Native(s).size();
}

// `stem` + `suffix` + extension of `name`, the stem cut to fit `limit`.
std::string FitWithSuffix(const std::string& name, const std::string& suffix, std::size_t limit) {
    std::string stem = name;
    std::string ext;
    const std::size_t dot = name.rfind('.');
    // A leading dot is not an extension, so ".profile" is all stem. An extension is also ignored
    // when its native form is longer than 32 bytes.
    if (dot != std::string::npos && dot > 0 && NativeSize(name.substr(dot)) <= kExtensionMax) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    const std::size_t tail = NativeSize(suffix) + NativeSize(ext);
    if (NativeSize(stem) + tail <= limit) return stem + suffix + ext;
    // When suffix and extension alone exceed the limit, room is 0 and the stem disappears
    // entirely.
    const std::size_t room = tail < limit ? limit - tail : 0;
    // Every Windows-1252 byte is one character: count its UTF-8 width.
    std::size_t cut = 0;
    std::size_t used = 0;
    // The stem is measured one byte at a time. With limit 10, suffix " (1)" and ".zip", room is 2,
    // so "abcdef.zip" becomes "ab (1).zip".
    while (cut < stem.size()) {
        const std::size_t w =
            static_cast<unsigned char>(stem[cut]) < 0x80 ? 1 : NativeSize(stem.substr(cut, 1));
        if (used + w > room) break;
        used += w;
        ++cut;
    }
    // "%4" of "%41" would read as another name.
    if (cut >= 1 && stem[cut - 1] == '%')
        cut -= 1;
    else if (cut >= 2 && stem[cut - 2] == '%')
        cut -= 2;
    return stem.substr(0, cut) + suffix + ext;
}
} // namespace

std::string SystemReason(int error) {
    // Both a full disk and an exhausted quota are reported as a full disk.
    if (error == ENOSPC || error == EDQUOT) return "The disk is full";
    if (error == EFBIG) return "The file is too large for the disk";
    return std::strerror(error);
}

void SetTargetWriteForTest(TWriteAtFn fn) {
    writeAt = fn ? fn : SystemWriteAt;
}

std::string NativePath(const std::string& path) {
    return Utf8Beyond1252(path) ? path : platform::Cp1252ToUtf8(path);
}

TTargetFile::~TTargetFile() {
    Close();
}

bool TTargetFile::Open(const std::string& path, bool create) {
    // Close comes first so that reopening never leaks the earlier descriptor.
    Close();
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    fd_ = ::open(Native(path).c_str(), flags, 0644);
    // A successful open clears the error left by an earlier call.
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

bool TTargetFile::Create(const std::string& path) {
    Close();
    fd_ = ::open(Native(path).c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

void TTargetFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TTargetFile::WriteAt(std::int64_t offset, const char* data, std::size_t count) {
    // A negative offset is reported as EBADF, the same as a closed file.
    if (fd_ < 0 || offset < 0) {
        error_ = EBADF;
        return false;
    }
    // pwrite may take fewer bytes than asked. The loop advances data, count and offset until
    // everything is written. It retries an interrupted call, and an interruption is never treated
    // as failure.
    while (count > 0) {
        const long n = writeAt(fd_, data, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC; // a write that takes nothing found no room
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

std::int64_t TTargetFile::Size() const {
    struct stat st {};
    // Returns -1 both when the file is closed and when fstat fails.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool TTargetFile::Truncate(std::int64_t size) {
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
    error_ = fd_ < 0 ? EBADF : errno;
    return false;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts as one.
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    std::string p = Native(path);
    // Trailing slashes are dropped, but a lone "/" is kept.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty()) return false;
    // Each prefix ending just before a "/", plus the whole path, is created in turn. Starting at 1
    // skips the empty prefix of an absolute path, so "/a/b" creates "/a" then "/a/b".
    for (std::size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        std::string part = p.substr(0, i);
        // EEXIST is tolerated, so existing folders pass. The final stat then rejects a regular
        // file standing where a folder was wanted.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFileAt(const std::string& path) {
    return ::unlink(Native(path).c_str()) == 0;
}

bool PathTaken(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so even a dangling link counts as taken.
    return ::lstat(Native(path).c_str(), &st) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return ::rename(Native(from).c_str(), Native(to).c_str()) == 0;
}

bool SetFileTime(const std::string& path, std::int64_t unixSeconds) {
    struct timespec ts[2];
    // Access and modification times are both set to the same whole second.
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(unixSeconds);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, Native(path).c_str(), ts, 0) == 0;
}

std::int64_t FreeSpace(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(Native(path).c_str(), &st) != 0) return -1;
    // Uses blocks available to unprivileged users, not all free blocks.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

bool ReadFileBytes(const std::string& path, std::string& out, std::int64_t limit) {
    out.clear();
    int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    // With a limit, each read asks only for what is left of it, so `out` never grows beyond
    // `limit` bytes.
    while (limit < 0 || static_cast<std::int64_t>(out.size()) < limit) {
        std::size_t want = sizeof buf;
        if (limit >= 0) want = std::min<std::size_t>(want, std::size_t(limit) - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        // On a read error, `out` keeps the bytes read before it.
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string TargetPathFor(const std::string& saveAs, const std::string& location,
                          const std::string& directory) {
    std::string name = saveAs;
    if (name.empty()) {
        // Neither the query nor the fragment is part of the file's name.
        const std::string loc = location.substr(0, location.find_first_of("?#"));
        const std::size_t sch = loc.find("://");
        if (loc.find('/', sch == std::string::npos ? 0 : sch + 3) != std::string::npos)
            name = DecodedName(loc.substr(loc.rfind('/') + 1));
        // A name in UTF-8 is kept in the code page when it fits there; one
        // that does not makes the whole path UTF-8 (see NativePath).
        if (ValidUtf8(name) && !Utf8Beyond1252(name)) name = platform::Utf8ToCp1252(name);
    }
    // A "?" is cut even from a name given in `saveAs`.
    if (const std::size_t q = name.find('?'); q != std::string::npos) name.erase(q);
    if (name.empty() || name == "." || name == "..") name = "index.html";
    std::string dir = directory;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // A directory in the code page is converted too, so the whole path has one encoding.
    if (Utf8Beyond1252(name) && !Utf8Beyond1252(dir)) dir = platform::Cp1252ToUtf8(dir);
    // Two bytes are kept free so that the "._" name of the partial file also fits within kNameMax.
    return dir + FitName(name, kNameMax - 2);
}

std::string FitName(const std::string& name, std::size_t limit) {
    return FitWithSuffix(name, "", limit);
}

std::string NumberedPath(const std::string& path, int n) {
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The suffix goes between the stem and the extension. The stem is shortened first when needed,
    // so the numbered name and its partial file still fit.
    return path.substr(0, start) +
           FitWithSuffix(path.substr(start), " (" + std::to_string(n) + ")", kNameMax - 2);
}
