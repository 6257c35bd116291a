// Console output: progress and reports that a quiet run leaves out, warnings and errors.
#pragma once

#include <string>

namespace common {

extern bool consolequiet;
// Warnings and errors go to standard error (the command line) instead of standard output.
extern bool errorstostderr;

// printf for informational text; nothing when the run is quiet.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf for warnings: shown in quiet runs too, on the error console.
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text from files as the console shows it: control characters become '?', so that
// no byte of a file can move the cursor, retitle the window or clear the screen.
std::string printable(const char* text);

// Wipes the screen, when standard output is a terminal.
void clearscreen();

}  // namespace common
