// Where things are in an XM module and in an .XI instrument file: offsets, sizes and
// flag bits, for the writers, the bank builder and the test readers alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xm {

// Module header.
constexpr size_t kHeaderSize = 336;        // module header up to the end of the order table
constexpr uint32_t kHeaderSizeField = 276; // the size stored at kHeaderSizeAt, counted from there
constexpr size_t kIdText = 0, kModuleName = 17, kEofMark = 37, kTrackerName = 38, kFormatVersion = 58,
                 kHeaderSizeAt = 60, kSongLength = 64, kRestart = 66, kChannels = 68, kPatterns = 70,
                 kInstruments = 72, kFlags = 74, kSpeed = 76, kBpm = 78, kOrder = 80;
constexpr size_t kNameLength = 20;         // module and tracker names
constexpr uint16_t kLinearFrequencies = 1; // flags bit 0
constexpr int kMaxPatterns = 256;          // the order table's size
constexpr int kMaxChannels = 32;           // the channels a module holds
constexpr int kMaxInstruments = 128;       // the instruments a module holds

// Pattern header and rows.
constexpr size_t kPatternHeader = 9;       // length, packing, rows, data size
constexpr size_t kPatLength = 0, kPatPacking = 4, kPatRows = 5, kPatDataSize = 7;
constexpr int kRows = 64;                  // every pattern Pelomar writes has 64 rows
constexpr int kMaxPatternRows = 256;       // the most a pattern holds
constexpr size_t kMaxCell = 6;             // a delayed note, or a note in a tempo row
constexpr size_t kUnpackedCell = 5;        // note, instrument, volume, effect, parameter

// Cells. Packing byte: bit 7 marks a packed cell; the low bits say which fields follow.
constexpr uint8_t kPacked = 0x80, kNote = 0x01, kInstr = 0x02, kVol = 0x04, kFx = 0x08, kParam = 0x10;
constexpr uint8_t kKeyOff = 97;
constexpr uint8_t kFxExtended = 0x0E, kFxSpeed = 0x0F, kFxKeyOff = 0x14, kNoteDelay = 0xD0;
// The other effects: 1xx, 2xx, 8xx and X (extra fine); then the E and X subcommands,
// the parameter's high nibble: E1x/X1x up, E2x/X2x down, ECx note cut.
constexpr uint8_t kFxPortaUp = 0x01, kFxPortaDown = 0x02, kFxPan = 0x08, kFxExtraFine = 0x21;
constexpr uint8_t kFineUp = 0x10, kFineDown = 0x20, kNoteCut = 0xC0;
// Volume column: kVolSet + 0..kMaxVolume sets the volume, kVolPan + 0..15 the panning.
constexpr uint8_t kVolSet = 0x10, kVolPan = 0xC0;
constexpr int kMaxVolume = 64;
// The cell forms the pattern writer uses.
constexpr uint8_t kCellEmpty = kPacked;                                   // nothing new
constexpr uint8_t kCellKeyOff = kPacked | kNote;                          // key-off
constexpr uint8_t kCellNote = kPacked | kNote | kInstr | kVol;            // note, instrument, volume
constexpr uint8_t kCellNoteFx = kCellNote | kFx | kParam;                 // the same with an effect
constexpr uint8_t kCellFx = kPacked | kFx | kParam;                       // an effect alone
constexpr uint8_t kCellKeyOffFx = kCellKeyOff | kFx | kParam;             // key-off with an effect

// Instrument header.
constexpr size_t kInsHead = 33;            // size, name, type, sample count, sample header size
constexpr uint32_t kInsFullHeader = 263;   // the header of an instrument with samples
constexpr size_t kInsSize = 0, kInsName = 4, kInsType = 26, kInsSamples = 27, kInsSampleHeaderSize = 29,
                 kInsKeymap = 33, kInsVolEnv = 129, kInsPanEnv = 177, kInsVolPoints = 225, kInsVolType = 233;
constexpr size_t kInsNameLength = 22;

// Sample header, the same in a module and in an .XI file.
constexpr size_t kSampleHeader = 40;
constexpr size_t kSmpLength = 0, kSmpLoopStart = 4, kSmpLoopLength = 8, kSmpVolume = 12, kSmpFinetune = 13,
                 kSmpType = 14, kSmpPan = 15, kSmpRelNote = 16, kSmpReserved = 17, kSmpName = 18;
// Sample type bits.
constexpr uint8_t kLoopForward = 1, kLoopBits = 3, kSixteenBit = 0x10;

}  // namespace xm

namespace xi {

constexpr size_t kHeaderSize = 298;  // fixed part, up to and including the sample count
constexpr size_t kSampleHeader = xm::kSampleHeader;
constexpr int kKeys = 96;            // XM notes C-0..B-7, keymap byte k is note k + 1
constexpr size_t kSignatureLength = 21;
// Envelope type bits.
constexpr uint8_t kEnvOn = 1, kEnvSustain = 2, kEnvLoop = 4;
// Offsets in the fixed part.
constexpr size_t kName = 21, kEof = 43, kTracker = 44, kVersion = 64, kKeymap = 66, kVolEnv = 162,
                 kPanEnv = 210, kVolPoints = 258, kPanPoints = 259, kVolSustain = 260, kVolLoopStart = 261,
                 kVolLoopEnd = 262, kPanSustain = 263, kPanLoopStart = 264, kPanLoopEnd = 265, kVolType = 266,
                 kPanType = 267, kVibType = 268, kVibSweep = 269, kVibDepth = 270, kVibRate = 271,
                 kFadeout = 272, kReserved = 274, kSampleCount = 296;
// The module's instrument header holds .XI kKeymap up to kReserved + 2 (keymap,
// envelopes, then 18 bytes of counts, types, vibrato, fadeout and two reserved),
// drops .XI 276 and 277, and ends with .XI kHeaderTail up to the sample count.
constexpr size_t kEnvelopeCounts = 18;    // kVolPoints .. kReserved + 1
constexpr size_t kHeaderTail = 278;       // .XI bytes from here complete the module's instrument header
constexpr size_t kHeaderTailLength = kHeaderSize - kHeaderTail;
static_assert(xm::kInsHead + (kVolPoints - kKeymap) + kEnvelopeCounts + kHeaderTailLength == xm::kInsFullHeader,
              "the module's instrument header is the .XI parts it copies");
static_assert(xm::kInsKeymap + (kVolEnv - kKeymap) == xm::kInsVolEnv && xm::kInsKeymap + (kVolPoints - kKeymap) ==
                                                                                xm::kInsVolPoints,
              "the .XI keymap and envelopes move as one block");
}  // namespace xi
