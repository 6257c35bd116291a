/*
 * Turns typed names into the run's file names, opens and checks the MIDI input, and writes the
 * module through a temporary file. The name helpers look only past the last '/' or '\\', so a dot
 * in a directory name is never taken for an extension. Both modes call claimoutput before
 * ModuleFile::create. create makes a hidden temporary file beside OUTPUT and registers it for
 * removal, and commit renames it over OUTPUT once the module is closed; devices and FIFOs are
 * written directly.
 */
#include "app/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bank/instrlist.h"
#include "common/fail.h"
#include "xm/writer.h"

namespace app {

namespace {

// Index just past the last separator: "dir.v2/song" gives 7, so only "song" is searched for a dot.
size_t namestart(const std::string& name) {
    size_t sep = name.find_last_of("/\\");
    return sep == std::string::npos ? 0 : sep + 1;
}

// A hidden name that no two runs are likely to pick at once; creation retries on a clash.
std::string tempname(int attempt) {
    // Ten base-36 digits from the low end of a mix of process id, clock and attempt, so each retry
    // gets another name.
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    uint64_t v = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(t.tv_nsec) ^
                 (static_cast<uint64_t>(t.tv_sec) << 20) ^ (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    std::string s = ".pelomar-";
    for (int i = 0; i < 10; ++i, v /= 36) s += digits[v % 36];
    return s;
}

[[noreturn]] void unreadable(const std::string& name, const std::string& why) {
    common::fail(1, "Can't read file " + name + ": " + why + ".\n");
}

}  // namespace

std::string completename(const std::string& name, const char* ext) {
    return name.find('.', namestart(name)) == std::string::npos ? name + ext : name;
}

std::string defaultoutput(const std::string& input) {
    // "music/a.b.mid" gives "music/a.xm"; a name with no dot is kept whole, since find gives npos.
    return input.substr(0, input.find('.', namestart(input))) + ".xm";
}

FILE* openinput(const std::string& name) {
    FILE* in = std::fopen(name.c_str(), "rb");
    if (!in) {
        // A missing file or a path through a non-directory is "not found"; any other failure shows
        // its system message.
        if (errno == ENOENT || errno == ENOTDIR) common::fail(1, "File not found - " + name + "\n");
        unreadable(name, std::strerror(errno));
    }
    struct stat st;
    if (fstat(fileno(in), &st) != 0) unreadable(name, std::strerror(errno));
    // Opening a directory for reading can succeed, so fstat decides.
    if (S_ISDIR(st.st_mode)) unreadable(name, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        unreadable(name, "it is not a regular file, a FIFO or a character device");
    return in;
}

void nametoolong() {
    common::fail(1, "File name too long: at most " + std::to_string(kMaxName) + " characters are accepted.\n");
}

std::string runname(const std::string& typed, const char* ext) {
    std::string name = completename(typed, ext);
    // Checked after completion, so the extension counts: 4092 characters plus ".mid" are refused.
    if (name.size() > kMaxName) nametoolong();
    return name;
}

void refuseoutput(FILE* in, const std::string& output, const std::string& bankdir) {
    struct stat is, os;
    // Same device and inode is the same file under any name; stat follows links, and a missing
    // output passes.
    if (fstat(fileno(in), &is) == 0 && stat(output.c_str(), &os) == 0 && is.st_dev == os.st_dev &&
        is.st_ino == os.st_ino)
        common::fail(1, "The output file is the input file: " + output + ".\n");
    if (bank::inbank(bankdir, output)) common::fail(1, "The output file belongs to the sample bank: " + output + ".\n");
}

bool outputexists(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

void claimoutput(FILE* in, const std::string& output, const std::string& bankdir, const std::string& refusal,
                 const std::function<bool()>& replace) {
    refuseoutput(in, output, bankdir);
    if (outputexists(output) && !replace()) common::fail(1, refusal);
}

FILE* ModuleFile::create(const std::string& name) {
    FILE* out = open(name);
    if (!out) common::fail(1, "Can't open file " + name + ".\nCheck disk space and write permission.\n");
    return out;
}

FILE* ModuleFile::open(const std::string& name) {
    name_ = name;
    struct stat st;
    const bool present = lstat(name.c_str(), &st) == 0;
    // An existing device or FIFO is written in place, with no temporary file for commit to rename.
    if (present && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return std::fopen(name.c_str(), "wb");
    // Replacing a file that could not be written to would bypass its permission.
    if (present && S_ISREG(st.st_mode) && access(name.c_str(), W_OK) != 0) return nullptr;

    // Created beside the name, through its directory, so that a name close to the
    // longest path still leaves room for the temporary one.
    const std::string dirpart = name.substr(0, namestart(name));
    dirfd_ = ::open(dirpart.empty() ? "." : dirpart.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd_ < 0) return nullptr;
    int fd = -1;
    {
        common::SignalsHeld held;
        // Signals are held until the new file is registered for removal, so none can arrive in
        // between and leave it behind.
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temp_ = tempname(attempt);
            fd = openat(dirfd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd >= 0) common::removeonfailure(dirfd_, temp_);
    }
    if (fd < 0) {
        temp_.clear();
        return nullptr;
    }
    // The module keeps what the file it replaces had; a new one has what the umask leaves.
    if (present && S_ISREG(st.st_mode)) {
        // Only root can give the file another owner; anyone else's module is still written.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
        fchmod(fd, st.st_mode & 07777);
    }
    FILE* f = fdopen(fd, "wb");
    // The temporary file is removed and unregistered, and temp_ is cleared so that commit does
    // nothing.
    if (!f) {
        close(fd);
        unlinkat(dirfd_, temp_.c_str(), 0);
        common::keeponfailure();
        temp_.clear();
    }
    return f;
}

ModuleFile::~ModuleFile() {
    if (dirfd_ >= 0) close(dirfd_);
}

void ModuleFile::commit() {
    if (temp_.empty()) return;
    // rename replaces the directory entry itself, so a symbolic link at OUTPUT becomes the new
    // file.
    if (renameat(dirfd_, temp_.c_str(), AT_FDCWD, name_.c_str()) != 0) xm::writefailed(name_);
    // Unregistered only after the rename, so a later failure leaves the finished module in place.
    common::keeponfailure();
    temp_.clear();
}

}  // namespace app
