// Runs KivWinComLine as a real process in a directory of its own and keeps
// what it printed and left behind.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kivtest {

// The closing message the program writes to stderr: its line
// "Errorcode=N: text" and the line after it, the reason (empty when none).
struct ClosingMessage {
    std::string first, second;
};

inline ClosingMessage ClosingMessageOf(const std::string& err) {
    ClosingMessage m;
    const size_t at = err.find("Errorcode=");
    if (at == std::string::npos) return m;
    const size_t end = err.find('\n', at);
    m.first = err.substr(at, end - at);
    if (end != std::string::npos && end + 1 < err.size())
        m.second = err.substr(end + 1, err.find('\n', end + 1) - end - 1);
    return m;
}

struct ProcessResult {
    int exitStatus = -1;   // 0..255, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// The program started and not yet waited for.
class RunningCommandLine {
public:
    RunningCommandLine(pid_t pid, std::string workDir, std::string spawnError);
    ~RunningCommandLine();
    RunningCommandLine(const RunningCommandLine&) = delete;
    RunningCommandLine& operator=(const RunningCommandLine&) = delete;
    pid_t Pid() const { return pid_; }
    // Waits for the program and collects what it printed.
    ProcessResult Finish();
    // Ends it at once, as a line controller or a power cut would.
    ProcessResult Kill();

private:
    pid_t pid_;
    std::string workDir_;
    std::string spawnError_;
};

// Starts the program with `args` in `workDir`. The environment is the test's
// own without a display or Qt platform, as on a production line where nothing
// may wait for a click, plus `extraEnv`.
std::unique_ptr<RunningCommandLine> StartCommandLine(const std::vector<std::string>& args, const std::string& workDir,
                                                     const std::map<std::string, std::string>& extraEnv = {});

// Starts the program and waits for it.
ProcessResult RunCommandLine(const std::vector<std::string>& args, const std::string& workDir,
                             const std::map<std::string, std::string>& extraEnv = {});

// As RunCommandLine, with the program run as another user and group (the
// test must be root to ask for that). `workDir` must let that user in.
ProcessResult RunCommandLineAs(uid_t uid, gid_t gid, const std::vector<std::string>& args, const std::string& workDir,
                               const std::map<std::string, std::string>& extraEnv = {});

// As RunCommandLine, with the program's files limited to `bytes` each
// (RLIMIT_FSIZE) and SIGXFSZ ignored, as a full disk would stop a write
// half-way; what it prints goes through pipes, which the limit leaves alone.
ProcessResult RunCommandLineWithFileSizeLimit(unsigned long bytes, const std::vector<std::string>& args,
                                              const std::string& workDir,
                                              const std::map<std::string, std::string>& extraEnv = {});

// The environment and the argument vector the program is started with.
std::vector<std::string> CommandLineEnvironment(const std::map<std::string, std::string>& extraEnv);
std::vector<std::string> CommandLineArguments(const std::vector<std::string>& args);

// Reads a named pipe from a thread of its own, as the program at the other
// end of a pipe would, while the program under test writes into it. The pipe
// has its reader from the moment this is made.
class FifoReader {
public:
    explicit FifoReader(std::string path);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    // Everything read until the writer closed. A reader still waiting for a
    // writer that never came is let go with an empty pipe first.
    const std::string& Finish();

private:
    std::string path_;
    int fd_ = -1;
    std::string text_;
    std::thread thread_;
};

// A fresh, empty directory under the temporary directory, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& text) const;
    bool Exists(const std::string& name) const;
    std::string Read(const std::string& name) const;

private:
    std::string path_;
};

// Splits a command line written as in a shell, without quotes, at blanks.
std::vector<std::string> SplitArgs(const std::string& line);

}  // namespace kivtest
