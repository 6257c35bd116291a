// A whole sample bank in memory, and writing it as the converter reads it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bank/kits.h"

namespace bankbuild {

constexpr int kEntries = 128;
constexpr size_t kMaxName = 78;   // the converter keeps 78 characters of a name line

struct Entry {
    std::string record;           // base name of the .XI file, "" = no file
    std::string name;             // display name
    std::vector<uint8_t> xi;      // the .XI file, when held in memory
};

struct Bank {
    std::array<Entry, kEntries> entries;
    std::array<uint8_t, kEntries> alias{};  // MIDI program -> entry
    std::vector<uint8_t> fallback;          // SAMPLES/00.XI, played for an entry whose file is missing
    bank::kits::KitSet kits;                      // drum kits: smpkits.dat
    std::vector<std::pair<std::string, std::vector<uint8_t>>> kitfiles;  // record -> .XI its keys play, if held
};

// Adds a kit sound's .XI to b.kitfiles, once for identical files; returns its record.
std::string addkitfile(Bank& b, const std::vector<uint8_t>& xi);

// FNV-1a of an .XI from offset `from` on, to find the files it may equal.
uint64_t fingerprint(const std::vector<uint8_t>& x, size_t from);

// The three text and record files, byte for byte.
std::string aliasfile(const Bank& b);
std::string namefile(const Bank& b);
std::string recordfile(const Bank& b);

// Bounds that keep the cost of any SoundFont within reach: General MIDI banks stay
// far inside them (FluidR3_GM: longest sample 336,777 frames, bank 142 MB).
constexpr size_t kMaxSampleFrames = size_t{1} << 21;      // one sample once pitch fitting has resampled it
constexpr uint64_t kMaxBankBytes = uint64_t{512} << 20;   // all .XI files of a bank together

// A bank written into outdir as it is made. Each file goes into a staging directory
// inside outdir at once, so no more than one instrument need be in memory; commit
// moves the bank in, and a failure, a signal or a refusal before that leaves outdir
// as it was. Only the bank's own files are touched: the three .dat files and the
// kit file, the .XI files it writes, further files put with putfile, and the .XI
// files of the old bank there that its samples.dat or kit file names and the new
// bank no longer uses.
class Writer {
public:
    // force: write into a directory that is neither empty nor a bank.
    explicit Writer(const std::string& outdir, bool force = false);
    ~Writer();  // an uncommitted bank is abandoned
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Refuses an outdir that may not take a bank, removes the staging directories
    // that killed runs left in it, and makes this run's. Returns "" or the failure.
    std::string open();
    // SAMPLES/<RECORD>.XI, the instrument of the entry with that record.
    std::string putxi(const std::string& record, const std::vector<uint8_t>& xi);
    // SAMPLES/00.XI, played for an entry whose file is missing: given, or a copy of
    // a record's file already put.
    std::string putdefault(const std::vector<uint8_t>& xi);
    std::string defaultfrom(const std::string& record);
    // Whether the file put for record holds x's bytes from offset `from` on.
    bool samexi(const std::string& record, const std::vector<uint8_t>& x, size_t from) const;
    // A further file of the bank beside the .dat files, replaced as they are.
    std::string putfile(const std::string& name, const std::string& data);
    // Adds the three .dat files and the kit file of b and moves the bank into
    // outdir; the alias file last, since the converter takes a directory holding it
    // for a bank. Every program's and kit key's file must have been put.
    std::string commit(const Bank& b);

    // After commit: what the user should know (entries of SAMPLES no bank wrote).
    const std::vector<std::string>& notes() const { return notes_; }

private:
    std::string stagefile(const std::string& path, const void* data, size_t n);
    std::string stagexi(const std::string& name, const std::vector<uint8_t>& xi);
    std::string kitproblems(const Bank& b) const;
    void abandon();

    std::string outdir_;
    bool force_;
    bool wasbank_ = false;
    bool committed_ = false;
    std::string stage_;                 // "" until open
    std::vector<std::string> made_;     // directories open made for outdir, outermost first
    std::vector<std::string> xinames_;  // SAMPLES entries put
    std::vector<std::string> files_;    // top-level files put
    uint64_t total_ = 0;                // bytes of .XI put
    std::vector<std::string> notes_;
};

// Kit sounds of a bank written as it is made: a new file goes into the writer at
// once, identical ones share it, and b.kitfiles keeps only the records.
class KitFiles {
public:
    KitFiles(Bank& b, Writer& w) : b_(b), w_(w) {}
    // The record of xi's file, or "" with err set.
    std::string add(const std::vector<uint8_t>& xi, std::string& err);

private:
    Bank& b_;
    Writer& w_;
    std::multimap<std::pair<size_t, uint64_t>, std::string> seen_;  // size and fingerprint -> record
};

// Puts every entry and kit file of b whose .XI is in memory, and b's default.
std::string putall(Writer& w, const Bank& b);

// A bank held in memory, written into outdir (made if missing). Returns "" or the failure.
std::string write(const Bank& b, const std::string& outdir, bool force = false);

// The SIGINT, SIGTERM or SIGHUP that arrived while a bank was staged, or 0. The
// staging directory is gone by the time the Writer is; the caller then ends by it.
int caughtsignal();

}  // namespace bankbuild
