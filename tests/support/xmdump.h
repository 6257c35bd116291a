// Reads back a whole XM module, independently of the writer: for the tests, the fuzz
// targets and the golden dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "support/midibuilder.h"

namespace testsupport {

struct XmCell {
    Bytes packed;  // the cell's bytes as stored
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct XmPattern {
    int rows = 0;
    std::vector<std::vector<XmCell>> cells;  // [row][channel]
};

struct XmSample {
    Bytes header;  // as stored
    uint32_t length = 0, loopstart = 0, looplength = 0;
    uint8_t volume = 0, type = 0, pan = 0;
    int8_t finetune = 0, relnote = 0;
    std::string name;  // 22 bytes as stored
    Bytes data;
};

struct XmInstrument {
    uint32_t size = 0;
    std::string name;  // 22 bytes as stored
    uint8_t type = 0;
    uint16_t nsamples = 0;
    uint32_t sampleheadersize = 0;
    Bytes header;  // all size bytes as stored
    std::vector<XmSample> samples;
};

struct XmModule {
    std::string id, name, tracker;  // 17, 20 and 20 bytes as stored
    uint8_t eof = 0;
    uint16_t version = 0;
    uint32_t headersize = 0;
    uint16_t songlength = 0, restart = 0, channels = 0, patterns = 0, instruments = 0, flags = 0, speed = 0, bpm = 0;
    std::vector<uint8_t> order;  // all 256 entries
    std::vector<XmPattern> pats;
    std::vector<XmInstrument> instrs;

    // Every stored row in play order (the order table's stored patterns, in turn).
    std::vector<const std::vector<XmCell>*> songrows() const;
};

// One cell, packed or not, from r; false when it runs past r's end.
bool readcell(bytes::Reader& r, XmCell& cell);

// Parses file strictly: each pattern's packed data holds exactly its rows x channels
// cells, and the last instrument ends the file. Returns "" or what is wrong.
std::string parsexm(const Bytes& file, XmModule& m);

// The module as text, one line per header field, pattern row, instrument and sample,
// for reading in a diff: cells as note, instrument, volume and effect, sample data as
// its length and a hash.
std::string dumpxm(const XmModule& m);

// "9F 31 01 42 0F 06"
std::string hexbytes(const Bytes& b);

}  // namespace testsupport
