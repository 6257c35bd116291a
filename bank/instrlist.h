// The sample bank: program aliases, display names and the numbering of XM instruments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class InstrList {
public:
    // Reads the bank found by banklookup(); a failure is kept and told by check().
    InstrList();

    // Reads the bank files from dir ("" = current directory). Returns "" or the
    // message of the failure, and then leaves the tables as the defaults.
    std::string load(const std::string& dir);
    // Ends the program (abnormally, as for a damaged bank file) when loading failed.
    void check();

    uint8_t getnew(uint8_t program);
    uint8_t getold(uint8_t index);
    int ninstr() const { return count; }
    // The instrument section of the XM file; the first one written is number first + 1.
    void write(FILE* file, int first = 0);
    // Forgets the numbering, for harnesses that convert more than once.
    void resetnumbering();

    const std::string& dir() const { return bankdir; }

    uint8_t map[128];     // bank entry -> instrument index; 0xFF = none yet
    uint8_t alias[128];   // MIDI program -> bank entry
    char names[128][80];  // display name of each bank entry, at most 78 characters
    uint8_t count;        // instrument indexes handed out, and the next free one

private:
    std::string bankdir;  // where the bank files were read, with a trailing '/' unless empty
    std::string error;    // why loading failed; empty when it did not
};

extern InstrList instrlist;

// The directory whose bank the program uses: the current one when it holds
// "smpalias.dat", else the one beside the executable, else <executable's
// directory>/../share/pelomar, else the one configured at build time.
// Fills looked with the places tried. Returns false when none has the bank.
bool banklookup(std::string& dir, std::string& looked);

// The DOS path "SAMPLES\\" + record + ".XI" of a bank entry's .XI file, from "samples.dat".
void getfilename(char* buffer, int entry);

// Where a bank DOS path such as "SAMPLES\\PIANO.XI" is on this system: inside the
// bank directory, '\\' as separator, letter case matched when the exact name is absent.
// Returns "" for a path that would leave the bank's SAMPLES directory.
std::string bankfile(const char* dospath);

// The bank's .XI file at a DOS path, open for reading; null unless it is a regular
// file whose real path lies inside the bank's SAMPLES directory.
FILE* openbankxi(const char* dospath);

// Whether writing path would replace a file of the bank in use: one of its .dat
// files or anything under SAMPLES, by its own name or through symbolic links.
bool inbank(const std::string& path);
