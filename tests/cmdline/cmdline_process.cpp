/*
 * Starts KivWinComLine as a child process and collects its exit status and output, in three ways.
 * StartCommandLine and RunCommandLineAs send stdout and stderr to files beside the work directory,
 * and RunningCommandLine::Finish waits for the child, reads those files and removes them.
 * RunCommandLineWithFileSizeLimit reads pipes while the child runs instead, since the limit would
 * cut any file it writes. Each runner first builds the same filtered environment and argument
 * vector, and the char* vectors point into those strings, so the strings must live until spawn or
 * exec. FifoReader drains a named pipe on a thread, and ScratchDir gives each test a fresh
 * directory that is removed with it.
 */
#include "cmdline_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The test's own environment, which CommandLineEnvironment copies entry by entry.
extern char** environ;

namespace kivtest {
namespace {

// Reads in binary. A file that cannot be opened inserts no characters, so the result is an empty
// string rather than an error.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::vector<std::string> CommandLineEnvironment(const std::map<std::string, std::string>& extraEnv) {
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name is the text before the first '='; an entry without '=' makes find return npos,
        // so the whole entry is the name.
        const std::string name = entry.substr(0, entry.find('='));
        // Any name given in extraEnv is dropped here and appended below, so it appears once with
        // the given value: a KIV_COM1 inherited from the test's shell is replaced, not duplicated.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
            name == "KIV_MESSAGE_BOX_WINDOW" || extraEnv.count(name) != 0)
            continue;
        envText.push_back(entry);
    }
    // Appended in the map's order, that is, sorted by name.
    for (const auto& [name, value] : extraEnv) envText.push_back(name + "=" + value);
    return envText;
}

std::vector<std::string> CommandLineArguments(const std::vector<std::string>& args) {
    // posix_spawn and execve take argv[0] as the file to run without searching PATH, so
    // KIV_CMDLINE_EXE must name the file itself.
    std::vector<std::string> argText{KIV_CMDLINE_EXE};
    argText.insert(argText.end(), args.begin(), args.end());
    return argText;
}

// The pointers are valid only while `texts` lives and none of its strings is changed. The trailing
// null ends the vector, as argv and envp require.
static std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::unique_ptr<RunningCommandLine> StartCommandLine(const std::vector<std::string>& args, const std::string& workDir,
                                                     const std::map<std::string, std::string>& extraEnv) {
    std::vector<std::string> envText = CommandLineEnvironment(extraEnv);
    std::vector<std::string> argText = CommandLineArguments(args);
    std::vector<char*> argv = PointersTo(argText);
    std::vector<char*> envp = PointersTo(envText);

    // Output goes to files beside the work directory, so that it is no file
    // the program could mistake for its own.
    const std::string outPath = workDir + ".stdout";
    const std::string errPath = workDir + ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so anything the program reads from it gets end of file at once
    // instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child changes directory before exec, so relative names in the arguments, such as
    // kiv.cfg, resolve inside workDir.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so that number is what
    // strerror is given below.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // On failure the pid is -1, and Finish then returns the spawn message as err without waiting.
    return std::make_unique<RunningCommandLine>(spawned == 0 ? pid : -1, workDir,
                                                spawned == 0 ? "" : std::string("spawn failed: ") +
                                                                        std::strerror(spawned));
}

ProcessResult RunCommandLineAs(uid_t uid, gid_t gid, const std::vector<std::string>& args, const std::string& workDir,
                               const std::map<std::string, std::string>& extraEnv) {
    std::vector<std::string> envText = CommandLineEnvironment(extraEnv);
    std::vector<std::string> argText = CommandLineArguments(args);
    std::vector<char*> argv = PointersTo(argText);
    std::vector<char*> envp = PointersTo(envText);
    // Opened here, as the test's user, so the program need not be able to.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open((workDir + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open((workDir + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // fork runs only when all three descriptors opened; otherwise pid stays -1 and the failure is
    // reported through RunningCommandLine.
    const pid_t pid = (in >= 0 && out >= 0 && err >= 0) ? fork() : -1;
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(workDir.c_str()) != 0 ||
            setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(127);
        // The originals carry O_CLOEXEC and close at exec; only the dup2 copies on 0, 1 and 2
        // survive.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Only the parent's copies are closed here; the child still holds the files through its own
    // descriptors.
    for (int fd : {in, out, err})
        if (fd >= 0) close(fd);
    // Finish waits, then reads and removes the .stdout and .stderr files, exactly as for a
    // StartCommandLine run.
    RunningCommandLine running(pid, workDir, pid < 0 ? std::string("fork failed: ") + std::strerror(errno) : "");
    return running.Finish();
}

ProcessResult RunCommandLineWithFileSizeLimit(unsigned long bytes, const std::vector<std::string>& args,
                                              const std::string& workDir,
                                              const std::map<std::string, std::string>& extraEnv) {
    std::vector<std::string> envText = CommandLineEnvironment(extraEnv);
    std::vector<std::string> argText = CommandLineArguments(args);
    std::vector<char*> argv = PointersTo(argText);
    std::vector<char*> envp = PointersTo(envText);
    ProcessResult result;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.err = std::string("pipe failed: ") + std::strerror(errno);
        return result;
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Soft and hard limits are both `bytes`, so the program cannot raise its own limit.
    const rlimit limit{bytes, bytes};
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        signal(SIGXFSZ, SIG_IGN);   // kept across exec
        if (dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(workDir.c_str()) != 0 ||
            setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must close its write ends, or the pipes never report end of file and the read
    // loop below never ends.
    for (int fd : {in, out[1], err[1]})
        if (fd >= 0) close(fd);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        result.err = std::string("fork failed: ") + std::strerror(errno);
        return result;
    }
    // Both pipes are polled together: reading only one could stall for good once the child fills
    // the other pipe's buffer.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int reading = 2;
    while (reading > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --reading;
            }
        }
    }
    // Closes any pipe left open when poll failed with something other than EINTR.
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal leaves exitStatus at -1.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

RunningCommandLine::RunningCommandLine(pid_t pid, std::string workDir, std::string spawnError)
    : pid_(pid), workDir_(std::move(workDir)), spawnError_(std::move(spawnError)) {}

RunningCommandLine::~RunningCommandLine() {
    // A program never finished is killed and reaped, so no child outlives the object.
    if (pid_ > 0) Kill();
}

ProcessResult RunningCommandLine::Finish() {
    ProcessResult result;
    // pid_ is not positive after a failed start or a finished run. A second Finish therefore
    // returns only spawnError_, which is empty after a successful start.
    if (pid_ <= 0) {
        result.err = spawnError_;
        return result;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        // When waitpid fails for any reason but EINTR, the result keeps exitStatus -1 and the
        // output files are neither read nor removed.
        if (errno != EINTR) {
            pid_ = -1;
            return result;
        }
    }
    pid_ = -1;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    const std::string outPath = workDir_ + ".stdout";
    const std::string errPath = workDir_ + ".stderr";
    // The files are read only after the child has exited, so they hold everything it wrote.
    result.out = ReadWhole(outPath);
    result.err = ReadWhole(errPath);
    // Removed here because they sit beside the scratch directory, and ScratchDir's removal would
    // not reach them.
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

ProcessResult RunningCommandLine::Kill() {
    // SIGKILL cannot be caught. Finish then reaps the child, and the result has exitStatus -1
    // because it did not exit normally.
    if (pid_ > 0) kill(pid_, SIGKILL);
    return Finish();
}

ProcessResult RunCommandLine(const std::vector<std::string>& args, const std::string& workDir,
                             const std::map<std::string, std::string>& extraEnv) {
    // The temporary is destroyed after Finish has set pid_ to -1, so its destructor kills nothing.
    return StartCommandLine(args, workDir, extraEnv)->Finish();
}

FifoReader::FifoReader(std::string path) : path_(std::move(path)) {
    // Opened here, before the program starts: a writer that asks whether the
    // pipe has a reader must find this one, whenever the thread runs. Without
    // a writer yet, poll waits for one rather than reporting an end.
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // When open fails, no thread starts and Finish returns empty text.
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
        char buffer[4096];
        for (;;) {
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // read returns 0 once the last writer has closed. EAGAIN from the nonblocking
            // descriptor goes back to poll.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
            if (n > 0) text_.append(buffer, static_cast<size_t>(n));
        }
    });
}

FifoReader::~FifoReader() { Finish(); }

const std::string& FifoReader::Finish() {
    if (thread_.joinable()) {
        // Opening the write end and closing it at once gives a reader that never saw a writer an
        // end of file, so the thread leaves its loop and join returns. This open can succeed with
        // O_NONBLOCK only because fd_ is a reader.
        const int release = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (release >= 0) close(release);
        thread_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // text_ is returned after join, so the thread no longer writes to it.
    return text_;
}

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and not empty. mkdtemp replaces the XXXXXX in place and
    // creates the directory.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivcmdline-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name, const std::string& text) const {
    // Truncates any earlier content and writes the bytes unchanged. Failures are not reported.
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << text;
}

bool ScratchDir::Exists(const std::string& name) const {
    // True for any kind of entry, a directory included.
    struct stat st {};
    return stat(File(name).c_str(), &st) == 0;
}

std::string ScratchDir::Read(const std::string& name) const { return ReadWhole(File(name)); }

std::vector<std::string> SplitArgs(const std::string& line) {
    std::vector<std::string> args;
    std::istringstream in(line);
    // >> skips runs of whitespace, so no empty arguments arise, and a blank line gives none.
    for (std::string word; in >> word;) args.push_back(word);
    return args;
}

}  // namespace kivtest
