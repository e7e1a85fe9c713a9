#include "platform/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kiv {
namespace {

// As many hops as the kernel itself follows before it gives up.
constexpr int kMaxLinkHops = 40;

bool ReadLinkText(const std::string& path, std::string* target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            *target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool WriteAll(int fd, std::string_view content) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// A pipe whose reader has gone would end the whole process with SIGPIPE;
// the host's program must get a failed write instead. The signal is held
// for this thread while writing and a SIGPIPE this write raised is taken
// back, so the host's own handling of the signal is not disturbed.
bool WriteAllWithoutSigpipe(int fd, std::string_view content) {
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    if (pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) != 0) return WriteAll(fd, content);
    const bool alreadyPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const bool ok = WriteAll(fd, content);
    const int saved = errno;
    if (!ok && saved == EPIPE && !alreadyPending) {
        const timespec none{};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return ok;
}

constexpr char kTemporarySuffix[] = ".tmp";
constexpr size_t kTemporaryRandomChars = 6;  // as mkstemp's XXXXXX

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Temporary copies that a write of this path left when its process was
// killed between naming the copy and renaming it into place.
void RemoveStaleTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporarySuffix;
    const std::string folder = FolderOf(path);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string found = entry->d_name;
        if (found.size() == name.size() + kTemporaryRandomChars && found.compare(0, name.size(), name) == 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// The permissions of the file written: those of the file it replaces (a
// rewrite never widens them), else those of a new file under the umask. A
// secret is its owner's alone either way: a file that was readable by others
// before it held a key must not go on being so once it does.
mode_t ModeFor(const std::string& path, FileSecrecy secrecy) {
    const mode_t ownerOnly = secrecy == FileSecrecy::Secret ? 0600 : 07777;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & ownerOnly;
    if (secrecy == FileSecrecy::Secret) return 0600;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// An unnamed file in the folder (O_TMPFILE): a process killed while it is
// written leaves nothing behind. -1 where the file system has no such files.
int OpenUnnamed(const std::string& path) {
#ifdef O_TMPFILE
    return open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
    (void)path;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file a temporary name beside path (linkat cannot
// replace a file): that name, or empty on failure.
std::string NameUnnamed(int fd, const std::string& path) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char random[kTemporaryRandomChars + 1];
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::snprintf(random, sizeof random, "%06lx",
                      static_cast<unsigned long>((now.tv_nsec ^ (getpid() << 8) ^ attempt * 7919) & 0xFFFFFF));
        std::string tmp = path + kTemporarySuffix + random;
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) return tmp;
        if (errno != EEXIST) return {};
    }
    return {};
}

bool ReplaceRegularFile(const std::string& path, std::string_view content, FileSecrecy secrecy) {
    const mode_t mode = ModeFor(path, secrecy);
    RemoveStaleTemporaries(path);
    std::string tmp;
    int fd = OpenUnnamed(path);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        // mkstemp creates 0600: never more readable than a secret.
        tmp = path + kTemporarySuffix + "XXXXXX";
        fd = mkstemp(tmp.data());
        if (fd < 0) return false;
    }
    bool ok = WriteAll(fd, content);
    if (ok) ok = fchmod(fd, mode) == 0;
    if (ok) ok = fsync(fd) == 0;
    if (ok && unnamed) {
        tmp = NameUnnamed(fd, path);
        ok = !tmp.empty();
    }
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        if (!tmp.empty()) unlink(tmp.c_str());
        errno = saved;
    }
    return ok;
}

WriteOutcome WriteFifo(const std::string& path, std::string_view content) {
    // A pipe nobody reads would hold the writer (and the port) for ever:
    // opened without waiting, no reader is a failure (ENXIO). O_NOFOLLOW: the
    // name was a pipe a moment ago and must not have become a link to
    // something else since.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return WriteOutcome::Failed;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return WriteOutcome::NotRegular;
    }
    // The reader is there: the content goes at its pace.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return WriteOutcome::Failed;
    }
    bool ok = WriteAllWithoutSigpipe(fd, content);
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok ? WriteOutcome::Written : WriteOutcome::Failed;
}

}  // namespace

WritePathKind ResolveWritePath(const std::string& path, std::string* resolved) {
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return WritePathKind::Unusable;
            *resolved = current;
            return WritePathKind::Missing;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (!ReadLinkText(current, &target)) return WritePathKind::Unusable;
            if (target.empty()) {
                errno = ENOENT;
                return WritePathKind::Unusable;
            }
            const size_t slash = current.rfind('/');
            if (target[0] == '/' || slash == std::string::npos) current = target;
            else current = current.substr(0, slash + 1) + target;
            continue;
        }
        *resolved = current;
        if (S_ISREG(st.st_mode)) return WritePathKind::Regular;
        if (S_ISFIFO(st.st_mode)) return WritePathKind::Fifo;
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return WritePathKind::Unusable;
        }
        return WritePathKind::Special;
    }
    errno = ELOOP;
    return WritePathKind::Unusable;
}

WriteOutcome WriteFileAtomically(const std::string& path, std::string_view content, FileSecrecy secrecy) {
    std::string target;
    switch (ResolveWritePath(path, &target)) {
        case WritePathKind::Missing:
        case WritePathKind::Regular:
            return ReplaceRegularFile(target, content, secrecy) ? WriteOutcome::Written : WriteOutcome::Failed;
        case WritePathKind::Fifo: return WriteFifo(target, content);
        case WritePathKind::Special: return WriteOutcome::NotRegular;
        case WritePathKind::Unusable: break;
    }
    return WriteOutcome::Failed;
}

void ClearReadOnlyAttribute(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & S_IWUSR) == 0) chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

int GetFileSize32(const std::string& path, uint32_t* size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) return 0;
    if (size) *size = static_cast<uint32_t>(st.st_size);
    return 1;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace kiv
