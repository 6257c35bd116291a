// Console output that a quiet run leaves out: progress and reports, not warnings or errors.
#pragma once

extern bool consolequiet;

// printf for informational text; nothing when the run is quiet.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
