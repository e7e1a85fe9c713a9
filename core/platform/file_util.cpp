#include "platform/file_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

bool ReplaceRegularFile(const std::string& path, std::string_view content) {
    std::string tmp = path + ".tmpXXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content);
    // mkstemp creates 0600; give the file the usual permissions of a new file.
    mode_t mask = umask(0);
    umask(mask);
    if (ok) ok = fchmod(fd, 0666 & ~mask) == 0;
    if (ok) ok = fsync(fd) == 0;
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
        unlink(tmp.c_str());
        errno = saved;
    }
    return ok;
}

WriteOutcome WriteFifo(const std::string& path, std::string_view content) {
    // Blocks until the pipe has a reader, as any writer of a named pipe does.
    // O_NOFOLLOW: the name was a pipe a moment ago and must not have become
    // a link to something else since.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return WriteOutcome::Failed;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return WriteOutcome::NotRegular;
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

WriteOutcome WriteFileAtomically(const std::string& path, std::string_view content) {
    std::string target;
    switch (ResolveWritePath(path, &target)) {
        case WritePathKind::Missing:
        case WritePathKind::Regular:
            return ReplaceRegularFile(target, content) ? WriteOutcome::Written : WriteOutcome::Failed;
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
