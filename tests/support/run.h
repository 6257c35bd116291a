// Runs a program as a child process with a given standard input, for end-to-end tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;      // exit status; 128 + signal number when killed by a signal
    bool timedout = false;
    long peakkb = -1;     // the child's peak resident memory, KiB
    std::string out;      // standard output
    std::string err;      // error output
};

// A fresh directory under the temp dir, removed with all it holds at the end of scope.
class Scratch {
public:
    explicit Scratch(const std::string& tag);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    const std::string dir;
};

// Every entry under dir, hidden ones too, for "nothing else changed": a file with
// its bytes, a directory as "name/" and a symbolic link as "name@" with its target.
std::map<std::string, std::vector<uint8_t>> tree(const std::string& dir);

// Runs exe with no arguments in directory cwd, feeds it input on standard input
// (then end of file) and waits for it, killing it after timeoutsec seconds.
RunResult runprogram(const std::string& exe, const std::string& cwd, const std::string& input,
                     int timeoutsec = 60);

// How else the child is started.
struct RunOptions {
    std::vector<std::string> args;  // command-line arguments after the program name
    long filesizelimit = -1;        // bytes; the limit a shell's "ulimit -f" sets
    long memorylimit = -1;          // bytes of address space; "ulimit -v"
    bool asnobody = false;          // drop to the unprivileged user, so permissions count for root too
};
RunResult runprogram(const std::string& exe, const std::string& cwd, const std::string& input,
                     const RunOptions& options, int timeoutsec = 60);

// A program left running while the test acts on it: standard input is a pipe the
// test writes into, standard output and error are discarded.
class Started {
public:
    Started(const std::string& exe, const std::string& cwd, const RunOptions& options);
    ~Started();  // kills a child still running
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    bool ok() const { return pid_ > 0; }
    void write(const std::string& text);
    bool running();          // not ended yet
    void signal(int sig);
    int wait();              // closes standard input first; the status as RunResult gives it
private:
    int pid_ = -1;
    int input_ = -1;
    int status_ = -1;
};

// An executable named program in one of PATH's directories.
bool onpath(const std::string& program);
// Its path, the first one PATH gives; "" when there is none.
std::string findonpath(const std::string& program);

}  // namespace testsupport
