#include "common/fail.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/console.h"

namespace common {

namespace {
FailHook hook = nullptr;

// The name lives in a fixed buffer: a signal handler may only unlink, not allocate.
char pending[256];
int pendingdir = -1;
volatile sig_atomic_t armed = 0;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void removepending() {
    if (armed) {
        armed = 0;
        unlinkat(pendingdir, pending, 0);
    }
}

extern "C" void onsignal(int sig) {
    if (armed) unlinkat(pendingdir, pending, 0);
    armed = 0;
    // Die of the same signal, so the parent sees what ended the run.
    signal(sig, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
}

void catchsignals() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int sig : kSignals) {
        struct sigaction old;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        for (int other : kSignals) sigaddset(&sa.sa_mask, other);
        sigaction(sig, &sa, nullptr);
    }
}

sigset_t heldset() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : kSignals) sigaddset(&s, sig);
    return s;
}

void errorconsole(const std::string& msg) {
    if (errorstostderr) {
        std::fflush(stdout);
        std::fputs(msg.c_str(), stderr);
    } else {
        std::fputs(msg.c_str(), stdout);
    }
}
}  // namespace

void setfailhook(FailHook h) { hook = h; }

bool removeonfailure(int dirfd, const std::string& name) {
    if (name.size() >= sizeof pending) return false;
    catchsignals();
    armed = 0;
    std::memcpy(pending, name.c_str(), name.size() + 1);
    pendingdir = dirfd;
    armed = 1;
    return true;
}

void keeponfailure() { armed = 0; }

SignalsHeld::SignalsHeld() {
    sigset_t s = heldset();
    sigprocmask(SIG_BLOCK, &s, &saved_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void fail(int status, const std::string& msg) {
    removepending();
    if (hook) hook(status, msg);
    errorconsole(msg);
    std::exit(status);
}

void abnormal(const std::string& msg) {
    removepending();
    if (hook) hook(3, msg);
    errorconsole(msg);
    std::fflush(stdout);  // the console is not one of the files left unflushed
    std::fputs("Abnormal program termination\r\n", stderr);
    std::_Exit(3);
}

}  // namespace common
