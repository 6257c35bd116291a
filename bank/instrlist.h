// The sample bank: program aliases, display names and the numbering of XM instruments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace bank {

class InstrList {
public:
    // An empty bank: every program plays entry 0, no names, nothing numbered. Reads nothing.
    InstrList();

    // Reads the bank found by banklookup(). Returns "" or the message of the failure.
    std::string loaddefault();
    // Reads the bank files from dir ("" = current directory). Returns "" or the
    // message of the failure, and then leaves the tables as the defaults.
    std::string load(const std::string& dir);

    // The instrument index of a program's bank entry, handed out on its first use.
    uint8_t getnew(uint8_t program);
    // The bank entry of an instrument index; 0xFF when none has it.
    uint8_t getold(uint8_t index) const;
    int ninstr() const { return count; }
    // Forgets the numbering, for harnesses that convert more than once.
    void resetnumbering();

    uint8_t alias(int program) const { return alias_[program & 0x7F]; }
    // The display name of a bank entry, at most 78 characters.
    const char* name(int entry) const { return names_[entry & 0x7F]; }
    // For banks built in memory: program plays bank entry entry.
    void setalias(int program, uint8_t entry) { alias_[program & 0x7F] = entry; }

    // Where the bank files were read, with a trailing '/' unless empty.
    const std::string& dir() const { return bankdir; }

private:
    uint8_t map[128];      // bank entry -> instrument index; 0xFF = none yet
    uint8_t alias_[128];   // MIDI program -> bank entry
    char names_[128][80];  // display name of each bank entry
    uint8_t count;         // instrument indexes handed out, and the next free one
    std::string bankdir;
};

// The directory whose bank the program uses: the current one when it holds
// "smpalias.dat", else the one beside the executable, else <executable's
// directory>/../share/pelomar, else the one configured at build time.
// Fills looked with the places tried. Returns false when none has the bank.
bool banklookup(std::string& dir, std::string& looked);

// The DOS path "SAMPLES\\" + record + ".XI" of a bank entry's .XI file, from the
// "samples.dat" of the bank in bankdir.
void getfilename(const std::string& bankdir, char* buffer, int entry);

// Where a bank DOS path such as "SAMPLES\\PIANO.XI" is on this system: inside the
// bank directory bankdir, '\\' as separator, letter case matched when the exact name is absent.
// Returns "" for a path that would leave the bank's SAMPLES directory.
std::string bankfile(const std::string& bankdir, const char* dospath);

// The bank's .XI file at a DOS path, open for reading; null unless it is a regular
// file whose real path lies inside the bank's SAMPLES directory.
FILE* openbankxi(const std::string& bankdir, const char* dospath);

// Whether writing path would replace a file of the bank in use: one of its .dat
// files or anything under SAMPLES, by its own name or through symbolic links.
bool inbank(const std::string& bankdir, const std::string& path);

}  // namespace bank
