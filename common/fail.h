// The program's two ways to end early: a reported failure and the abnormal end.
#pragma once

#include <signal.h>
#include <string>

namespace common {

// Prints msg on the error console (standard output unless errors go to standard
// error) and exits with status.
[[noreturn]] void fail(int status, const std::string& msg);

// Prints msg on the error console, then "Abnormal program termination" on the error
// output, and ends with status 3 without flushing the output files.
[[noreturn]] void abnormal(const std::string& msg);

// Harnesses that must survive a failure (fuzzing, in-process tests) install a hook
// that is called instead of ending the process; it must not return.
using FailHook = void (*)(int status, const std::string& msg);
void setfailhook(FailHook hook);

// The unfinished output file, name inside the directory open as dirfd: removed by
// every failure and by SIGINT, SIGTERM, SIGHUP and SIGPIPE until forgotten.
// Returns false for a name too long to keep.
bool removeonfailure(int dirfd, const std::string& name);
void keeponfailure();

// Holds back SIGINT, SIGTERM, SIGHUP and SIGPIPE while alive, so that a file
// created and handed to removeonfailure() in its scope is never left behind.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

}  // namespace common
