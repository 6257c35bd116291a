// The sample bank: program aliases, display names and the numbering of XM instruments.
#include "bank/instrlist.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bank/files.h"
#include "common/fail.h"
#include "common/textscan.h"

#ifndef PELOMAR_DATADIR
#define PELOMAR_DATADIR "/usr/local/share/pelomar"
#endif

namespace bank {

namespace {

// A bank text file read as DOS text mode reads it: every CR dropped, Ctrl-Z ends it.
class DosText {
public:
    explicit DosText(FILE* f) : f_(f) {}
    int get() {
        if (pushed_ >= 0) {
            int c = pushed_;
            pushed_ = -1;
            return c;
        }
        if (ended_) return EOF;
        int c;
        do c = std::getc(f_);
        while (c == 0x0D);
        if (c == EOF || c == 0x1A) {
            ended_ = true;
            return EOF;
        }
        return c;
    }
    void unget(int c) {
        if (c != EOF) pushed_ = c;
    }
    // Takes characters until a line end has been taken, 79 have been taken or the
    // text ends; returns how many were taken.
    size_t line79(char* out) {
        size_t n = 0;
        while (n < 79) {
            int c = get();
            if (c == EOF) break;
            out[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        return n;
    }
private:
    FILE* f_;
    int pushed_ = -1;
    bool ended_ = false;
};

bool fileexists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string withslash(std::string d) {
    if (!d.empty() && d.back() != '/') d += '/';
    return d;
}

std::string exedir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

bool sameletters(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// The entry of dir whose name matches name exactly, or else regardless of case.
std::string findentry(const std::string& dir, const std::string& name) {
    if (fileexists(dir + name)) return name;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return "";
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (sameletters(e->d_name, name.c_str())) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// The canonical form of path, symbolic links resolved; "" when it does not exist.
std::string realname(const std::string& path) {
    char* r = realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!r) return "";
    std::string s(r);
    std::free(r);
    return s;
}

// Where path's directory entry is: its directory resolved, its last part as it stands.
std::string entryname(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return realname(path);
    std::string d = realname(dir);
    if (d.empty()) return "";
    return d == "/" ? "/" + base : d + "/" + base;
}

// Both places a name stands for: its directory entry and, when it exists, what it leads to.
void bothnames(const std::string& path, std::string out[2]) {
    out[0] = entryname(path);
    out[1] = realname(path);
}

bool within(const std::string& path, const std::string& dir) {
    return !path.empty() && !dir.empty() && path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/' || dir == "/");
}

// The bank's SAMPLES directory as found in the bank ("" = none).
std::string samplesdir(const std::string& bankdir) {
    std::string d = findentry(bankdir, "SAMPLES");
    return d.empty() ? "" : bankdir + d;
}

}  // namespace

bool banklookup(std::string& dir, std::string& looked) {
    // Beside the executable's bin/ directory, so that an install into any prefix, or moved
    // after installing, finds its bank.
    const std::string exe = exedir();
    const std::string places[] = {"", exe, exe.empty() ? "" : exe + "../share/pelomar/", withslash(PELOMAR_DATADIR)};
    looked.clear();
    for (size_t i = 0; i < sizeof places / sizeof places[0]; ++i) {
        const std::string& p = places[i];
        if (i > 0 && p.empty()) continue;
        if (!looked.empty()) looked += ", ";
        looked += p.empty() ? "the current directory" : p;
        if (fileexists(p + kAliasFile)) {
            dir = p;
            return true;
        }
    }
    return false;
}

InstrList::InstrList() {
    std::memset(map, 0xFF, sizeof map);
    std::memset(alias_, 0, sizeof alias_);
    std::memset(names_, 0, sizeof names_);
    count = 0;
}

std::string InstrList::loaddefault() {
    std::string dir, looked;
    if (!banklookup(dir, looked)) return "Can't find the sample bank file smpalias.dat.\nLooked in " + looked + ".\n";
    return load(dir);
}

std::string InstrList::load(const std::string& dirname) {
    std::memset(map, 0xFF, sizeof map);
    std::memset(alias_, 0, sizeof alias_);
    std::memset(names_, 0, sizeof names_);
    count = 0;
    bankdir = withslash(dirname);

    char line[80];
    FILE* f = std::fopen((bankdir + kAliasFile).c_str(), "rb");
    if (!f) return "Can't find the sample bank file " + bankdir + kAliasFile + ".\n";
    {
        DosText t(f);
        size_t n = t.line79(line);
        if (std::string(line, n) != std::string(kAliasHeader) + "\n") {
            std::fclose(f);
            return "Error in sample alias file SMPALIAS.DAT\n";
        }
        // A token that is not a number stops the reading there: the rest keep entry 0.
        for (int p = 0; p < 128; ++p) {
            int v;
            if (!common::scanint(t, v)) break;
            alias_[p] = static_cast<uint8_t>(static_cast<unsigned>(v) & 0xFF);
        }
        std::fclose(f);
    }

    f = std::fopen((bankdir + kNameFile).c_str(), "rb");
    if (!f) return "Can't find the sample bank file " + bankdir + kNameFile + ".\n";
    {
        DosText t(f);
        size_t n = t.line79(line);
        if (std::string(line, n) != std::string(kNameHeader) + "\n") {
            std::fclose(f);
            return "Error in sample name file SMPNAME.DAT\n";
        }
        for (int e = 0; e < 128; ++e) {
            n = t.line79(names_[e]);
            if (n == 0) break;
            // The last character taken is a line end in a well-formed file.
            names_[e][n - 1] = 0;
        }
        std::fclose(f);
    }
    return "";
}

void InstrList::resetnumbering() {
    std::memset(map, 0xFF, sizeof map);
    count = 0;
}

uint8_t InstrList::getnew(uint8_t program) {
    uint8_t entry = alias_[program & 0x7F];
    entry &= 0x7F;  // a stored alias above 127 would index past the tables
    if (map[entry] != 0xFF) return map[entry];
    map[entry] = count;
    return count++;
}

uint8_t InstrList::getold(uint8_t index) const {
    if (index >= count) return 0xFF;
    for (int e = 0; e < 128; ++e)
        if (map[e] == index) return static_cast<uint8_t>(e);
    return 0xFF;
}

void getfilename(const std::string& bankdir, char* buffer, int entry) {
    FILE* f = std::fopen((bankdir + kRecordFile).c_str(), "rb");
    if (!f) common::fail(2, "Error! Can't open file SAMPLES.DAT!\n");
    std::memcpy(buffer, "SAMPLES\\", 9);
    // Positions the read does not reach count as blanks.
    std::memset(buffer + 8, ' ', 8);
    size_t got = 0;
    if (entry >= 0 && std::fseek(f, static_cast<long>(entry) * 8, SEEK_SET) == 0)
        got = std::fread(buffer + 8, 1, 8, f);
    (void)got;
    buffer[16] = 0;
    char* blank = std::strchr(buffer + 8, ' ');
    std::strcpy(blank ? blank : buffer + 16, ".XI");
    std::fclose(f);
}

std::string bankfile(const std::string& bankdir, const char* dospath) {
    const char* sep = std::strchr(dospath, '\\');
    if (!sep) return "";
    std::string dirpart(dospath, static_cast<size_t>(sep - dospath));
    std::string name(sep + 1);
    // The record is a file name inside SAMPLES, never a way out of it.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return "";
    const std::string& root = bankdir;
    std::string d = findentry(root, dirpart);
    if (d.empty()) return "";
    std::string sub = root + d + "/";
    std::string n = findentry(sub, name);
    return n.empty() ? "" : sub + n;
}

FILE* openbankxi(const std::string& bankdir, const char* dospath) {
    const std::string where = bankfile(bankdir, dospath);
    if (where.empty()) return nullptr;
    const std::string dir = samplesdir(bankdir);
    if (dir.empty()) return nullptr;
    const std::string real = realname(where), samples = realname(dir);
    if (real.empty() || samples.empty() || real.size() <= samples.size() || !within(real, samples)) return nullptr;
    // Not blocking on a FIFO; not following a link put in place of the checked name.
    int fd = open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

bool inbank(const std::string& bankdir, const std::string& path) {
    std::string out[2];
    bothnames(path, out);
    const std::string& root = bankdir;
    for (const char* name : {kAliasFile, kNameFile, kRecordFile, kKitFile}) {
        std::string file[2];
        bothnames(root + name, file);
        for (const std::string& o : out)
            for (const std::string& f : file)
                if (!o.empty() && o == f) return true;
    }
    const std::string samples = samplesdir(bankdir);
    if (samples.empty()) return false;
    std::string dir[2];
    bothnames(samples, dir);
    for (const std::string& o : out)
        for (const std::string& d : dir)
            if (within(o, d)) return true;
    return false;
}

}  // namespace bank
