/*
 * Test helpers for child processes and temporary directories. runprogram forks, puts pipes on the
 * child's three standard streams, applies the limits and execs. It then feeds input and drains
 * output in one poll loop until both output pipes close or time runs out, and reaps the child for
 * its status and peak memory. Started keeps a child running for the test to write to, signal and
 * wait on, and caches its status once reaped. Scratch, tree and findonpath handle a temporary
 * directory, a snapshot of a tree and a PATH search.
 */
#include "support/run.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testbank.h"

namespace testsupport {

namespace {

// -1 marks an end that was never opened, so this is also correct after a partial pipe2 failure.
void closeboth(int p[2]) {
    if (p[0] >= 0) close(p[0]);
    if (p[1] >= 0) close(p[1]);
}

}  // namespace

Scratch::Scratch(const std::string& tag) : dir(tempdir(tag)) {}

Scratch::~Scratch() {
    std::error_code ec;
    // The error_code form keeps removal failures from throwing out of the destructor.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

std::map<std::string, std::vector<uint8_t>> tree(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::vector<uint8_t>> out;
    std::error_code ec;
    // Errors go into ec instead of throwing, and the walk stops at the first one.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir, ec).string();
        // Tested before is_directory, which follows links, so a link to a directory is recorded as
        // "name@" and not as a directory.
        if (it->is_symlink(ec)) {
            const std::string to = fs::read_symlink(it->path(), ec).string();
            out[rel + "@"] = std::vector<uint8_t>(to.begin(), to.end());
        } else if (it->is_directory(ec)) {
            out[rel + "/"] = {};
        } else {
            out[rel] = readfile(it->path().string());
        }
    }
    return out;
}

RunResult runprogram(const std::string& exe, const std::string& cwd, const std::string& input, int timeoutsec) {
    return runprogram(exe, cwd, input, RunOptions{}, timeoutsec);
}

RunResult runprogram(const std::string& exe, const std::string& cwd, const std::string& input,
                     const RunOptions& options, int timeoutsec) {
    RunResult r;
    // The const_cast only fits execv's signature; the strings stay alive until exec.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // O_CLOEXEC keeps every pipe end out of the executed program except the copies dup2 puts on 0,
    // 1 and 2, which lose the flag; a leaked stdin write end would keep the child from ever seeing
    // end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        closeboth(in);
        closeboth(out);
        closeboth(err);
        r.err = "pipe failed";
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The parent ignores SIGPIPE; the program must get the default back.
        signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // 126, 125 and 127 tell a failed chdir, a failed limit or identity change and a failed
        // exec apart in the parent's status.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (options.filesizelimit >= 0) {
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.filesizelimit);
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
        }
        if (options.memorylimit >= 0) {
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.memorylimit);
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(125);
        }
        // Only as root: supplementary groups first, then group, then user, all to 65534; the user
        // goes last because after it the group could no longer be changed.
        if (options.asnobody && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes the child's ends at once; its own write ends of out and err would
    // otherwise keep those pipes open, and the loop would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        r.err = "fork failed";
        return r;
    }
    // A program that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Nonblocking input lets each round write only what the pipe takes and go back to draining, so
    // a child blocked on a full output pipe can't deadlock with the test.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    size_t written = 0;
    int infd = in[1];
    // With no input, stdin closes at once and the child sees end of file immediately.
    if (input.empty()) {
        close(infd);
        infd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutsec);
    bool outopen = true, erropen = true;
    // The loop ends when both output pipes reach end of file, not when input is done or the child
    // exits.
    while (outopen || erropen) {
        pollfd fds[3];
        int n = 0;
        int iout = -1, ierr = -1, iin = -1;
        // fds is rebuilt every round from the streams still open; iout, ierr and iin remember
        // their slots, -1 when left out.
        if (outopen) fds[iout = n++] = {out[0], POLLIN, 0};
        if (erropen) fds[ierr = n++] = {err[0], POLLIN, 0};
        if (infd >= 0) fds[iin = n++] = {infd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the deadline passes the child is killed and the loop left; wait4 below still reaps
        // it, giving status 128 + 9.
        if (left.count() <= 0) {
            r.timedout = true;
            kill(pid, SIGKILL);
            break;
        }
        int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        char buf[65536];
        auto drain = [&](int idx, int fd, std::string& to, bool& open) {
            // POLLHUP and POLLERR also lead to a read, where 0 or an error closes the stream; a
            // read cut short by a signal leaves it open.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                to.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                open = false;
        };
        drain(iout, out[0], r.out, outopen);
        drain(ierr, err[0], r.err, erropen);
        if (iin >= 0 && (fds[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Resumes at the first unsent byte; a partial write just advances written, and the
            // next POLLOUT continues.
            ssize_t put = write(infd, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            // With SIGPIPE ignored, a child that closed stdin gives an error here instead of a
            // signal; counting all input as sent closes the write end.
            if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // reader gone
            if (written == input.size()) {
                close(infd);
                infd = -1;
            }
        }
    }
    if (infd >= 0) close(infd);
    close(out[0]);
    close(err[0]);
    int ws = 0;
    struct rusage usage {};
    // Retried when a signal interrupts; wait4 also fills usage with the child's resource use.
    while (wait4(pid, &ws, 0, &usage) < 0 && errno == EINTR) {
    }
    // On Linux ru_maxrss is in kilobytes.
    r.peakkb = usage.ru_maxrss;
    if (WIFEXITED(ws))
        r.status = WEXITSTATUS(ws);
    else if (WIFSIGNALED(ws))
        r.status = 128 + WTERMSIG(ws);
    return r;
}

namespace {
// Same mapping as runprogram: exit code, 128 + signal number, or -1 for anything else.
int exitstatus(int ws) { return WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1; }
}  // namespace

Started::Started(const std::string& exe, const std::string& cwd, const RunOptions& options) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2];
    // If pipe2 fails, pid_ stays -1 and ok() is false; SIGPIPE is then ignored in the test so
    // writing to a child that stopped reading fails instead of killing the test.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    ::signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        // The signals a test sends act as they would from a shell, whatever the test runner ignores.
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        // Output goes to /dev/null so a chatty child never blocks on a pipe no one reads.
        int null = open("/dev/null", O_WRONLY);
        dup2(in[0], 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (options.filesizelimit >= 0) {
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.filesizelimit);
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
        }
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    if (pid < 0) {
        close(in[1]);
        return;
    }
    // Only a successful fork sets pid_ and input_.
    pid_ = pid;
    input_ = in[1];
}

Started::~Started() {
    // A child still running is killed and reaped so it doesn't outlive the test.
    if (running()) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (input_ >= 0) close(input_);
}

void Started::write(const std::string& text) {
    // A failed write closes stdin for good, so later writes do nothing.
    if (input_ >= 0 && ::write(input_, text.data(), text.size()) < 0) {
        close(input_);
        input_ = -1;
    }
}

bool Started::running() {
    // Once status_ is set, the child is already reaped and must not be waited on again.
    if (pid_ <= 0 || status_ >= 0) return false;
    int ws = 0;
    // With WNOHANG, 0 means still running and pid_ means it has just ended, so its status is
    // cached; an error also reads as not running.
    pid_t r = waitpid(pid_, &ws, WNOHANG);
    if (r == pid_) status_ = exitstatus(ws);
    return r == 0;
}

void Started::signal(int sig) {
    if (running()) kill(pid_, sig);
}

int Started::wait() {
    // stdin closes first so a child that reads until end of file can finish; otherwise this wait
    // could block forever.
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    // Never started or already reaped: the cached status, -1 if there is none.
    if (pid_ <= 0 || status_ >= 0) return status_;
    int ws = 0;
    while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
    status_ = exitstatus(ws);
    return status_;
}

std::string findonpath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    // The <= also visits an empty field after a trailing colon; empty fields are skipped rather
    // than taken as the current directory.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
        start = end + 1;
    }
    return "";
}

bool onpath(const std::string& program) { return !findonpath(program).empty(); }

}  // namespace testsupport
