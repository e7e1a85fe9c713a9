// Runs KivWinComLine as a real process in a directory of its own and keeps
// what it printed and left behind.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kivtest {

struct ProcessResult {
    int exitStatus = -1;   // 0..255, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with `args` in `workDir`. The environment is the test's
// own without a display or Qt platform, as on a production line where nothing
// may wait for a click, plus `extraEnv`.
ProcessResult RunCommandLine(const std::vector<std::string>& args, const std::string& workDir,
                             const std::map<std::string, std::string>& extraEnv = {});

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
