// Writing a sample bank: its text and record files, staged and moved in so that an old bank is replaced whole.
#include "bankbuild/bank.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "bank/files.h"

namespace bankbuild {

namespace fs = std::filesystem;

namespace {

// The builder writes SAMPLES/00.XI itself: no entry or kit sound may take its name.
constexpr bank::DefaultRecord kEntryRecord = bank::DefaultRecord::Refused;

// A bank made on a DOS machine: CR LF line ends.
constexpr char kEol[] = "\r\n";

const std::string kDefault = std::string(bank::kDefaultRecord) + ".XI";
// The alias file last: the converter takes a directory holding it for a bank.
const char* const kDatFiles[] = {bank::kRecordFile, bank::kNameFile, bank::kAliasFile};

// Printable ASCII only: a CR, LF or Ctrl-Z would end the line or the file early.
std::string plain(const std::string& s, size_t width) {
    std::string out;
    for (char c : s) {
        if (out.size() == width) break;
        out += (c >= 0x20 && c < 0x7F) ? c : ' ';
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string xiname(const std::string& record) { return upper(record) + ".XI"; }

bool has(const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
}

bool save(const fs::path& p, const void* data, size_t n) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    f.close();
    return !f.fail();
}

// Staging directories are named .pelomar-bank-PID-XXXXXX; builders before this one
// named them .pelomar-bank-XXXXXX.
constexpr char kStagePrefix[] = ".pelomar-bank-";

// The process that made a staging directory of that name, 0 for the older names,
// -1 for a name that is not a staging directory's.
long stagepid(const std::string& name) {
    const size_t at = sizeof kStagePrefix - 1;
    if (name.compare(0, at, kStagePrefix) != 0) return -1;
    const std::string rest = name.substr(at);
    const size_t dash = rest.find('-');
    const std::string pid = dash == std::string::npos ? "" : rest.substr(0, dash);
    const std::string tail = dash == std::string::npos ? rest : rest.substr(dash + 1);
    if (tail.size() != 6 || (dash != std::string::npos && (pid.empty() || pid.size() > 9))) return -1;
    for (char c : tail)
        if (!std::isalnum(static_cast<unsigned char>(c))) return -1;
    for (char c : pid)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return pid.empty() ? 0 : std::stol(pid);
}

// Left behind by a run that has ended: older than this run, its process gone.
bool stale(const fs::directory_entry& e, fs::file_time_type runstart) {
    const long pid = stagepid(e.path().filename().string());
    std::error_code ec;
    if (pid < 0 || e.is_symlink(ec) || !e.is_directory(ec)) return false;
    const fs::file_time_type t = fs::last_write_time(e.path(), ec);
    if (ec || t >= runstart) return false;
    // A staging directory with this process's number is an earlier holder's of it.
    return pid == 0 || pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

// The .XI names an old bank gives its entries in samples.dat and its drum keys in
// the kit file, upper case as the converter matches them, and its default.
std::vector<std::string> oldxinames(const fs::path& dir) {
    std::vector<std::string> names{kDefault};
    std::ifstream f(dir / "samples.dat", std::ios::binary);
    char rec[bank::kRecordLength];
    while (f.read(rec, sizeof rec)) {
        std::string r(rec, strnlen(rec, sizeof rec));
        r = r.substr(0, r.find(' '));
        if (!r.empty()) names.push_back(xiname(r));
    }
    bank::kits::KitSet set;
    std::string why;
    if (bank::kits::load(dir.string() + "/", set, why) && why.empty())
        for (const bank::kits::Kit& k : set.kits)
            for (const bank::kits::Key& key : k.keys) names.push_back(xiname(key.record));
    return names;
}

std::string kitrecord(size_t n) {
    char record[16];
    std::snprintf(record, sizeof record, "KIT%04u", static_cast<unsigned>(n));
    return record;
}

// SIGINT, SIGTERM and SIGHUP are held while a bank is staged, so that the staging
// directory goes before the process does.
volatile std::sig_atomic_t caught = 0;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
int holders = 0;

void hold(int sig) { caught = sig; }

void holdsignals() {
    if (holders++ > 0) return;
    caught = 0;
    struct sigaction sa {};
    sa.sa_handler = hold;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], nullptr, &previous[i]);
        // A signal ignored from the start (nohup, a background job) stays ignored.
        if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
    }
}

void releasesignals() {
    if (--holders > 0) return;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

std::string interrupted() { return "interrupted by signal " + std::to_string(caught); }

}  // namespace

std::string aliasfile(const Bank& b) {
    // A header line, then the 128 alias bytes as decimal numbers, sixteen to a line: positions 0
    // to 14 of a line end in a space and position 15 in CR LF, which gives eight number lines.
    std::string s = std::string(bank::kAliasHeader) + kEol;
    for (int p = 0; p < kEntries; ++p) s += std::to_string(b.alias[p]) + (p % 16 == 15 ? kEol : " ");
    return s;
}

std::string namefile(const Bank& b) {
    std::string s = std::string(bank::kNameHeader) + kEol;
    // One line for each of the 128 entries, including those without a record; each name is cut to
    // kMaxName printable characters.
    for (const Entry& e : b.entries) s += plain(e.name, kMaxName) + kEol;
    return s;
}

std::string recordfile(const Bank& b) {
    std::string s;
    for (const Entry& e : b.entries) {
        // Each record is padded with spaces or cut to exactly kRecordLength bytes. The file is
        // then 128 fixed slots with no separators, entry i sits at offset i*kRecordLength, and an
        // empty record gives an all-space slot.
        std::string r = e.record;
        r.resize(bank::kRecordLength, ' ');
        s += r;
    }
    return s;
}

std::string addkitfile(Bank& b, const std::vector<uint8_t>& xi) {
    // Identical bytes reuse the first record that holds them, so keys with the same sound share
    // one file; each stored file is compared in full.
    for (const auto& [record, data] : b.kitfiles)
        if (data == xi) return record;
    // Records are numbered by the count of files before this one is added: the first is KIT0000
    // and the second KIT0001.
    const std::string record = kitrecord(b.kitfiles.size());
    b.kitfiles.emplace_back(record, xi);
    return record;
}

uint64_t fingerprint(const std::vector<uint8_t>& x, size_t from) {
    uint64_t h = 0xcbf29ce484222325u;
    // FNV-1a over the bytes from `from` on, using the 64-bit FNV offset basis and prime; a `from`
    // at or past the end returns the basis unchanged.
    for (size_t i = from; i < x.size(); ++i) h = (h ^ x[i]) * 0x100000001b3u;
    return h;
}

std::string KitFiles::add(const std::vector<uint8_t>& xi, std::string& err) {
    // Size and fingerprint only narrow the candidates. samexi then compares the staged bytes, so a
    // fingerprint collision cannot merge two different sounds.
    const std::pair<size_t, uint64_t> key{xi.size(), fingerprint(xi, 0)};
    for (auto [at, end] = seen_.equal_range(key); at != end; ++at)
        if (w_.samexi(at->second, xi, 0)) return at->second;
    const std::string record = kitrecord(b_.kitfiles.size());
    // The bytes are staged at once and not kept. b.kitfiles gets an empty vector, which putall
    // skips and kitproblems checks by record name alone.
    err = w_.putxi(record, xi);
    if (!err.empty()) return "";
    b_.kitfiles.emplace_back(record, std::vector<uint8_t>());
    // It is recorded only after putxi succeeded, so a file that failed is never matched later.
    seen_.insert({key, record});
    return record;
}

int caughtsignal() { return caught; }

Writer::Writer(const std::string& outdir, bool force) : outdir_(outdir), force_(force) {}

Writer::~Writer() {
    // Dropping a Writer before commit, on any error or signal, removes its stage and the
    // directories open made.
    if (!committed_) abandon();
}

void Writer::abandon() {
    std::error_code ec;
    // Signals are released only when a stage exists, since holdsignals runs only once mkdtemp has
    // succeeded.
    if (!stage_.empty()) {
        fs::remove_all(stage_, ec);
        stage_.clear();
        releasesignals();
    }
    // Directories made for the bank go again, when nothing else has come into them.
    for (auto d = made_.rbegin(); d != made_.rend(); ++d) fs::remove(*d, ec);
    made_.clear();
}

std::string Writer::open() {
    const fs::path out(outdir_);
    // Taken before the scan, so stale compares each leftover's write time with the moment this run
    // began.
    const auto runstart = fs::file_time_type::clock::now();
    std::error_code ec;
    const fs::file_status st = fs::status(out, ec);
    // fs::status follows symlinks, so a link to a directory is accepted as that directory.
    if (fs::exists(st) && !fs::is_directory(st)) return outdir_ + " is not a directory";
    std::vector<fs::path> leftovers;
    if (fs::exists(st)) {
        // Stale staging directories do not count as content; anything else makes the directory
        // non-empty.
        bool empty = true;
        for (const fs::directory_entry& e : fs::directory_iterator(out, ec)) {
            if (stale(e, runstart))
                leftovers.push_back(e.path());
            else
                empty = false;
        }
        if (ec) return "cannot read the directory " + outdir_ + ": " + ec.message();
        wasbank_ = true;
        // A bank is recognised only when all three .dat files are regular files; the kit file is
        // not required.
        for (const char* f : kDatFiles) wasbank_ = wasbank_ && fs::is_regular_file(out / f, ec);
        if (!empty && !wasbank_ && !force_)
            return outdir_ + " holds other files and no bank (smpalias.dat, smpname.dat, samples.dat); "
                   "nothing was written (--force writes the bank's files among them)";
    } else {
        // Walks up from outdir, putting each missing ancestor at the front so made_ runs outermost
        // first. For out a/b/c with only a existing, made_ becomes {a/b, a/b/c}, and abandon
        // removes c, then b.
        for (fs::path p = out; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
            made_.insert(made_.begin(), p.string());
            // A root path is its own parent; the loop ends there.
            if (p == p.parent_path()) break;
        }
        fs::create_directories(out, ec);
        if (ec || !fs::is_directory(out, ec)) {
            const std::string why = ec ? ": " + ec.message() : "";
            abandon();
            return "cannot make the directory " + outdir_ + why;
        }
    }
    // Leftovers are removed only once outdir has been accepted, so a refused directory is left
    // untouched.
    for (const fs::path& p : leftovers) fs::remove_all(p, ec);

    // Inside the bank's directory, so that moving the bank in is renames on one file system.
    std::string tmpl = (out / (kStagePrefix + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp writes the generated name into its argument, so the template goes into a writable,
    // zero-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        const std::string why = std::strerror(errno);
        abandon();
        return "cannot write into " + outdir_ + ": " + why;
    }
    stage_ = buf.data();
    holdsignals();
    fs::create_directory(fs::path(stage_) / "SAMPLES", ec);
    // A failure here leaves the stage in place; the destructor or abandon removes it.
    if (ec) return "cannot write into " + outdir_ + ": " + ec.message();
    return "";
}

std::string Writer::stagefile(const std::string& path, const void* data, size_t n) {
    // Once a signal is caught, every later write fails with the same message, so callers stop at
    // their next file.
    if (caught) return interrupted();
    if (stage_.empty()) return "internal error: the bank is not open";
    if (!save(fs::path(stage_) / path, data, n)) return "cannot write the bank into " + outdir_ + " (disk full?)";
    return "";
}

std::string Writer::putxi(const std::string& record, const std::vector<uint8_t>& xi) {
    // Records that plainrecord refuses never reach SAMPLES, and the builder's own default name is
    // refused as an entry record.
    if (!bank::plainrecord(record, kEntryRecord)) return "internal error: record name not a plain file name: " + record;
    return stagexi(xiname(record), xi);
}

std::string Writer::putdefault(const std::vector<uint8_t>& xi) {
    if (xi.empty()) return "internal error: the bank has no default instrument";
    return stagexi(kDefault, xi);
}

std::string Writer::stagexi(const std::string& name, const std::vector<uint8_t>& xi) {
    // Names must be unique in SAMPLES. Because xiname upper-cases them, records that differ only
    // in case count as the same file.
    if (has(xinames_, name)) return "internal error: " + name + " written twice";
    // The check runs before writing, so the file that would cross the limit is not written and its
    // name appears in the message; kMaxBankBytes >> 20 prints 512.
    if (total_ + xi.size() > kMaxBankBytes)
        return "the bank would be larger than " + std::to_string(kMaxBankBytes >> 20) + " MiB at " + name;
    std::string err = stagefile("SAMPLES/" + name, xi.data(), xi.size());
    if (!err.empty()) return err;
    // The name and the size are recorded only once the file is on disk.
    xinames_.push_back(name);
    total_ += xi.size();
    return "";
}

std::string Writer::defaultfrom(const std::string& record) {
    if (caught) return interrupted();
    // The copy needs a staged source file and no default yet, and the record must pass the same
    // check as in putxi.
    if (!bank::plainrecord(record, kEntryRecord) || !has(xinames_, xiname(record)) || has(xinames_, kDefault))
        return "internal error: no default instrument from " + record;
    const fs::path samples = fs::path(stage_) / "SAMPLES";
    std::error_code ec;
    // The size is read first so that total_ grows by the copy's size. copy_file with default
    // options fails if the target exists.
    const uintmax_t n = fs::file_size(samples / xiname(record), ec);
    if (!ec) fs::copy_file(samples / xiname(record), samples / kDefault, ec);
    if (ec) return "cannot write the bank into " + outdir_ + ": " + ec.message();
    xinames_.push_back(kDefault);
    total_ += n;
    return "";
}

bool Writer::samexi(const std::string& record, const std::vector<uint8_t>& x, size_t from) const {
    // Only a file this Writer staged is compared; any other record reads as different.
    if (stage_.empty() || !has(xinames_, xiname(record))) return false;
    std::ifstream f(fs::path(stage_) / "SAMPLES" / xiname(record), std::ios::binary | std::ios::ate);
    // Opening at the end lets tellg give the file's size, and the sizes must match before any
    // bytes are read.
    if (!f || static_cast<uint64_t>(f.tellg()) != x.size() || from > x.size()) return false;
    f.seekg(static_cast<std::streamoff>(from));
    char buf[65536];
    // Compares in 64 KiB pieces, so no file is read whole. For 100,000 bytes from offset 0 that is
    // 65,536 bytes, then 34,464.
    for (size_t at = from; at < x.size();) {
        const size_t n = std::min(sizeof buf, x.size() - at);
        if (!f.read(buf, static_cast<std::streamsize>(n)) || std::memcmp(buf, x.data() + at, n) != 0) return false;
        at += n;
    }
    return true;
}

std::string Writer::putfile(const std::string& name, const std::string& data) {
    // Only a top-level name is accepted: no subdirectory, not SAMPLES, and no leading dot, so it
    // cannot clash with staging directories.
    if (name.empty() || name.find('/') != std::string::npos || name == "SAMPLES" || name[0] == '.')
        return "internal error: not a bank file name: " + name;
    if (has(files_, name)) return "internal error: " + name + " written twice";
    std::string err = stagefile(name, data.data(), data.size());
    if (!err.empty()) return err;
    files_.push_back(name);
    return "";
}

// Every kit file has been put and is no bank entry's, every kit key's record is a
// kit file, and the kit file reads back as it is.
std::string Writer::kitproblems(const Bank& b) const {
    for (const auto& f : b.kitfiles) {
        if (!has(xinames_, xiname(f.first))) return "kit file " + f.first + " was not written";
        for (const Entry& e : b.entries)
            if (!e.record.empty() && xiname(e.record) == xiname(f.first)) return "kit file " + f.first + " is also a bank entry's";
    }
    for (const bank::kits::Kit& k : b.kits.kits)
        for (const bank::kits::Key& key : k.keys) {
            bool found = false;
            // Keys match kit files by exact record here, unlike the case-folded xiname comparisons
            // above.
            for (const auto& f : b.kitfiles) found = found || f.first == key.record;
            if (!found) return "kit " + k.name + " key " + std::to_string(key.key) + " has no file";
        }
    bank::kits::KitSet back;
    // The kit set is formatted and parsed again, so one that would not read back is refused before
    // anything moves.
    const std::string why = bank::kits::parse(bank::kits::format(b.kits), back);
    return why.empty() ? "" : "kit file: " + why;
}

std::string Writer::commit(const Bank& b) {
    if (caught) return interrupted();
    if (!has(xinames_, kDefault)) return "internal error: the bank has no default instrument";
    // Each of the 128 programs must alias an entry whose record's .XI is staged. An alias of 128
    // or more is refused before it indexes entries.
    for (int p = 0; p < kEntries; ++p) {
        const uint8_t e = b.alias[p];
        if (e >= kEntries || b.entries[e].record.empty() || !has(xinames_, xiname(b.entries[e].record)))
            return "internal error: program " + std::to_string(p) + " has no instrument";
    }
    for (const Entry& e : b.entries)
        if (!e.record.empty() && !bank::plainrecord(e.record, kEntryRecord))
            return "internal error: record name not a plain file name: " + e.record;
    const std::string bad = kitproblems(b);
    if (!bad.empty()) return "internal error: " + bad;
    // The kit file goes first, then the .dat files in kDatFiles order. putfile refuses duplicates,
    // so an earlier putfile of one of these names makes commit fail.
    for (const auto& [name, text] : {std::pair{bank::kKitFile, bank::kits::format(b.kits)},
                                     std::pair{kDatFiles[0], recordfile(b)}, std::pair{kDatFiles[1], namefile(b)},
                                     std::pair{kDatFiles[2], aliasfile(b)}}) {
        std::string err = putfile(name, text);
        if (!err.empty()) return err;
    }

    const fs::path out(outdir_), stage(stage_), samples = out / "SAMPLES";
    std::error_code ec;
    // Nothing moves unless every move can: no directory stands where a file goes.
    const bool newsamples = !fs::exists(fs::symlink_status(samples, ec));
    if (!newsamples && !fs::is_directory(samples, ec))
        return "cannot write the bank: " + samples.string() + " is not a directory";
    // Only a real directory blocks a path; a symlink, even one to a directory, is simply replaced
    // by the rename.
    auto inway = [](const fs::path& p) {
        std::error_code e;
        return fs::is_directory(fs::symlink_status(p, e));
    };
    for (const std::string& n : xinames_)
        if (!newsamples && inway(samples / n)) return "cannot write the bank: the directory " + (samples / n).string() + " is in the way";
    for (const std::string& n : files_)
        if (inway(out / n)) return "cannot write the bank: the directory " + (out / n).string() + " is in the way";
    // The old bank's .XI files the new one does not write, found as the converter finds them.
    std::vector<std::string> unused;
    // Only an old bank's SAMPLES is swept, and only of names its records, kit keys or default
    // give.
    if (wasbank_ && !newsamples) {
        const std::vector<std::string> old = oldxinames(out);
        for (const fs::directory_entry& e : fs::directory_iterator(samples, ec)) {
            const std::string n = e.path().filename().string();
            std::error_code fe;
            // The on-disk name is upper-cased before the lookup, so piano.xi matches an old record
            // PIANO; only regular files move, while links stay.
            if (has(old, upper(n)) && !has(xinames_, n) && e.is_regular_file(fe) && !e.is_symlink(fe)) unused.push_back(n);
        }
    }

    // Old files move into the staging directory rather than away, so a failure can
    // put everything back; they go with it at the end.
    fs::create_directories(stage / "old" / "SAMPLES", ec);
    if (ec) return "cannot write into " + outdir_ + ": " + ec.message();
    std::error_code moved;
    std::vector<std::pair<fs::path, fs::path>> done;
    // After the first failure, moved holds the error and every later move is skipped; done lists
    // the renames that succeeded, so they can be undone.
    auto move = [&](const fs::path& from, const fs::path& to) {
        if (moved) return;
        fs::rename(from, to, moved);
        if (!moved) done.push_back({from, to});
    };
    // An existing target goes into stage/old first, so no rename overwrites a file and every old
    // file can be put back.
    auto replace = [&](const fs::path& from, const fs::path& to, const fs::path& keep) {
        std::error_code e;
        if (fs::exists(fs::symlink_status(to, e))) move(to, keep);
        move(from, to);
    };
    if (newsamples) {
        // A new SAMPLES moves in as a single rename of the whole directory.
        move(stage / "SAMPLES", samples);
    } else {
        for (const std::string& n : xinames_) replace(stage / "SAMPLES" / n, samples / n, stage / "old" / "SAMPLES" / n);
        for (const std::string& n : unused) move(samples / n, stage / "old" / "SAMPLES" / n);
    }
    for (const std::string& n : files_)
        if (n != kDatFiles[2]) replace(stage / n, out / n, stage / "old" / n);
    replace(stage / kDatFiles[2], out / kDatFiles[2], stage / "old" / kDatFiles[2]);
    if (moved) {
        std::error_code back;
        // Renames are undone newest first: each new file leaves its place before the old file kept
        // in stage/old returns to it.
        for (auto m = done.rbegin(); m != done.rend(); ++m) fs::rename(m->second, m->first, back);
        return "cannot move the bank into " + outdir_ + ": " + moved.message();
    }
    // The bank is in from here; clearing made_ keeps the destructor from removing the directories
    // open created.
    committed_ = true;
    made_.clear();
    // The stage goes, together with stage/old, which holds the old bank's replaced and unused
    // files.
    fs::remove_all(stage, ec);
    stage_.clear();
    releasesignals();

    std::vector<std::string> foreign;
    // Lists SAMPLES after the move. Anything this bank did not write, such as directories or files
    // the old bank did not name, is reported, not removed.
    for (const fs::directory_entry& e : fs::directory_iterator(samples, ec)) {
        const std::string n = e.path().filename().string();
        std::error_code fe;
        if (!has(xinames_, n)) foreign.push_back(n + (e.is_directory(fe) ? "/" : ""));
    }
    if (!foreign.empty()) {
        std::sort(foreign.begin(), foreign.end());
        std::string list;
        // At most five sorted names are listed: seven entries give the first five followed by ",
        // ...".
        for (size_t i = 0; i < foreign.size() && i < 5; ++i) list += (i ? ", " : "") + foreign[i];
        if (foreign.size() > 5) list += ", ...";
        notes_.push_back(samples.string() + " keeps " + std::to_string(foreign.size()) +
                         (foreign.size() == 1 ? " entry" : " entries") + " the bank does not use: " + list);
    }
    return "";
}

std::string putall(Writer& w, const Bank& b) {
    for (const Entry& e : b.entries) {
        // Entries without a record, or whose .XI is not held in memory, are skipped; their files
        // must already have been put.
        if (e.record.empty() || e.xi.empty()) continue;
        std::string err = w.putxi(e.record, e.xi);
        if (!err.empty()) return err;
    }
    for (const auto& [record, xi] : b.kitfiles) {
        if (xi.empty()) continue;
        std::string err = w.putxi(record, xi);
        if (!err.empty()) return err;
    }
    // The default comes last; an empty fallback fails with the no-default error.
    return w.putdefault(b.fallback);
}

std::string write(const Bank& b, const std::string& outdir, bool force) {
    Writer w(outdir, force);
    std::string err = w.open();
    // Each step runs only if the one before it succeeded; after any failure, w's destructor
    // abandons the stage.
    if (err.empty()) err = putall(w, b);
    if (err.empty()) err = w.commit(b);
    return err;
}

}  // namespace bankbuild
