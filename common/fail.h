// The program's two ways to end early: a reported failure and the abnormal end.
#pragma once

#include <string>

// Prints msg on standard output (as every message of the program) and exits with status.
[[noreturn]] void fail(int status, const std::string& msg);

// Prints msg on standard output, then "Abnormal program termination" on the error
// output, and ends with status 3 without flushing the output files.
[[noreturn]] void abnormal(const std::string& msg);

// Harnesses that must survive a failure (fuzzing, in-process tests) install a hook
// that is called instead of ending the process; it must not return.
using FailHook = void (*)(int status, const std::string& msg);
void setfailhook(FailHook hook);
