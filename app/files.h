// The files of a run as both modes open them: names, the input's checks, and the
// module's way to OUTPUT through a temporary file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace app {

// File names longer than this are refused.
constexpr size_t kMaxName = 4095;

// Ends the run with the message for a file name over kMaxName characters.
[[noreturn]] void nametoolong();

// A typed name as a run takes it: completed with ext, and refused when too long.
std::string runname(const std::string& typed, const char* ext);

// name with ext appended when its file-name part (after the last '/' or '\\') has no '.'.
std::string completename(const std::string& name, const char* ext);

// The default XM name for input: its file-name part cut at its first '.', then ".xm";
// the directory part stays.
std::string defaultoutput(const std::string& input);

// Opens the MIDI input for reading. Ends the run when it is missing ("File not found"),
// unreadable, a directory, or not a regular file, FIFO or character device.
FILE* openinput(const std::string& name);

// Ends the run when writing output would replace the input (in) or a file of the
// sample bank in bankdir.
void refuseoutput(FILE* in, const std::string& output, const std::string& bankdir);

// Whether something (a symbolic link too, even a dangling one) already has the name.
bool outputexists(const std::string& name);

// The checks before output is created, as both modes make them: refuseoutput(), then,
// when something already has the name, replace() is asked and the run ends with
// refusal unless it agrees.
void claimoutput(FILE* in, const std::string& output, const std::string& bankdir, const std::string& refusal,
                 const std::function<bool()>& replace);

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
    // open(), ending the run with the message of both modes when it fails.
    FILE* create(const std::string& name);
    // After the complete module has been closed: puts it in place under its name.
    void commit();

private:
    std::string name_, temp_;
    int dirfd_ = -1;  // the directory of the temporary file, open for the whole run
};

}  // namespace app
