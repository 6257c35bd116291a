// The files of a run as both modes open them: names, the input's checks, and the
// module's way to OUTPUT through a temporary file.
#pragma once

#include <cstdio>
#include <string>

// name with ext appended when its file-name part (after the last '/' or '\\') has no '.'.
std::string completename(const std::string& name, const char* ext);

// The default XM name for input: its file-name part cut at its first '.', then ".xm";
// the directory part stays.
std::string defaultoutput(const std::string& input);

// Opens the MIDI input for reading. Ends the run when it is missing ("File not found"),
// unreadable, a directory, or not a regular file, FIFO or character device.
FILE* openinput(const std::string& name);

// Ends the run when writing output would replace the input (in) or a file of the
// sample bank in use.
void refuseoutput(FILE* in, const std::string& output);

// Whether something (a symbolic link too, even a dangling one) already has the name.
bool outputexists(const std::string& name);

// Where the module is written. A regular file, a symbolic link or a new name gets
// a temporary file in the same directory, renamed over the name only when the run
// succeeds and removed by every failure and by the signals that end a run; a
// device or a FIFO is written directly.
class ModuleFile {
public:
    ModuleFile() = default;
    ~ModuleFile();
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    // Null when the file cannot be created; the caller reports it.
    FILE* open(const std::string& name);
    // After the complete module has been closed: puts it in place under its name.
    void commit();

private:
    std::string name_, temp_;
    int dirfd_ = -1;  // the directory of the temporary file, open for the whole run
};
