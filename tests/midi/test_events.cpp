// Event decoding and variable-length quantities, one event at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "midi/file.h"
#include "support/midibuilder.h"

using testsupport::Bytes;
using testsupport::hex;

namespace {

// An exact-size heap copy, so that a sanitizer sees any read past the last byte.
struct Exact {
    explicit Exact(const Bytes& b) : size(b.size()), buf(new uint8_t[b.size() ? b.size() : 1]) {
        if (!b.empty()) std::memcpy(buf.get(), b.data(), b.size());
    }
    const uint8_t* begin() const { return buf.get(); }
    const uint8_t* end() const { return buf.get() + size; }
    size_t size;
    std::unique_ptr<uint8_t[]> buf;
};

template <class Case>
std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// ---------------------------------------------------------------- readvarlen

struct VarlenCase {
    const char* name;
    const char* bytes;  // the quantity, then a 55 sentinel that must stay unread
    int32_t value;
    int32_t size;
};

void PrintTo(const VarlenCase& c, std::ostream* os) { *os << c.name; }

class Varlen : public ::testing::TestWithParam<VarlenCase> {};

TEST_P(Varlen, ReadsValueAndCountsEachByte) {
    const VarlenCase& c = GetParam();
    Exact in(hex(c.bytes));
    bytes::Reader r(in.begin(), in.size);
    int32_t counter = 1000;  // the counter is added to, never reset
    EXPECT_EQ(midi::readvarlen(r, counter), c.value);
    EXPECT_EQ(counter, 1000 + c.size);
    EXPECT_EQ(r.u8(), 0x55);
    EXPECT_TRUE(r.ok());
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, Varlen,
    ::testing::Values(VarlenCase{"Zero", "00 55", 0, 1},
                      VarlenCase{"Largest1Byte", "7F 55", 127, 1},
                      VarlenCase{"Smallest2Byte", "81 00 55", 128, 2},
                      VarlenCase{"Division480", "83 60 55", 480, 2},
                      VarlenCase{"Largest2Byte", "FF 7F 55", 16383, 2},
                      VarlenCase{"Smallest3Byte", "81 80 00 55", 16384, 3},
                      VarlenCase{"Largest4Byte", "FF FF FF 7F 55", 0x0FFFFFFF, 4},
                      VarlenCase{"FiveByteAllOnes", "8F FF FF FF 7F 55", -1, 5},
                      // bits shifted out above 32 are lost
                      VarlenCase{"SixByteKeepsLow32", "90 80 80 80 80 05 55", 5, 6}),
    nameOf<VarlenCase>);

// ---------------------------------------------------------------- whole events

constexpr int kAny = -1;  // a field without meaning for this kind of event

struct Want {
    int size;     // bytes the event occupies, delta included
    int32_t delta;
    int ignore;
    int command;
    int status;   // running status handed to the next event
    int channel;
    int data1;
    int data2;
};

struct DecodeCase {
    const char* name;
    uint8_t runstatus;  // in force before the first byte
    const char* bytes;
    std::vector<Want> events;  // decoded one after another, carrying the running status
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, DecodesEachEventInTurn) {
    const DecodeCase& c = GetParam();
    Exact in(hex(c.bytes));
    const uint8_t* pos = in.begin();
    int32_t counter = 7;
    uint8_t runstatus = c.runstatus;
    for (size_t i = 0; i < c.events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const Want& w = c.events[i];
        const uint8_t* before = pos;
        int32_t counted = counter;
        bool complete = false;
        midi::midiEvent e(pos, in.end(), counter, runstatus, &complete);
        EXPECT_TRUE(complete);
        EXPECT_EQ(pos - before, w.size);
        EXPECT_EQ(counter - counted, w.size);
        EXPECT_EQ(e.delta, w.delta);
        EXPECT_EQ(e.ignore, w.ignore);
        EXPECT_EQ(e.command, w.command);
        EXPECT_EQ(e.status, w.status);
        if (w.channel != kAny) {
            EXPECT_EQ(e.channel, w.channel);
        }
        if (w.data1 != kAny) {
            EXPECT_EQ(e.data1, w.data1);
        }
        if (w.data2 != kAny) {
            EXPECT_EQ(e.data2, w.data2);
        }
        runstatus = e.status;
    }
    EXPECT_EQ(pos, in.end()) << "every byte of the case belongs to an event";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Essentials, Decode, ::testing::Values(
    DecodeCase{"NoteOn", 0x00,
        "00 90 3C 64",                       // delta 0, note on ch 0, key 60, velocity 100
        {{4, 0, 0, 0x90, 0x90, 0, 0x3C, 0x64}}},
    DecodeCase{"RunningNoteOnVelocity0IsNoteOff", 0x90,
        "10 3C 00",                          // delta 16, data byte: running note on, velocity 0
        {{3, 16, 0, 0x80, 0x90, 0, 0x3C, 0}}},
    DecodeCase{"TempoKeepsFileByteOrder", 0x93,
        "00 FF 51 03 07 A1 20",              // set tempo 0x07A120 = 500000 us
        {{7, 0, 0, 0x51, 0x93, 0xA1, 0x07, 0x20}}},
    DecodeCase{"EndOfTrackIgnored", 0x93,
        "00 FF 2F 00",
        {{4, 0, 1, 0x2F, 0x93, kAny, kAny, kAny}}},
    DecodeCase{"TwoByteDeltaProgramChange", 0x00,
        "81 40 C5 10",                       // delta 192, program 16 on ch 5
        {{4, 192, 0, 0xC0, 0xC5, 5, 0x10, kAny}}},
    DecodeCase{"SysexConsumedWhole", 0x92,
        "00 F0 05 7E 7F 09 01 F7",           // sysex, 5 payload bytes
        {{8, 0, 1, 0xF0, 0x92, kAny, kAny, kAny}}},
    DecodeCase{"ControlChangeBecomesRunningStatus", 0x00,
        "00 B0 07 64 "                       // control change: volume 100
        "00 0A 40",                          // running control change: pan 64
        {{4, 0, 1, 0xB0, 0xB0, kAny, kAny, kAny},
         {3, 0, 1, 0xB0, 0xB0, kAny, kAny, kAny}}},
    DecodeCase{"ChannelPressureTakesOneByte", 0x00,
        "00 D3 40",
        {{3, 0, 1, 0xD3, 0xD3, kAny, kAny, kAny}}},
    DecodeCase{"MetaKeepsRunningStatus", 0x00,
        "00 90 3C 64 "                       // note on
        "00 FF 01 00 "                       // empty text event
        "00 3C 00",                          // running status from before the text
        {{4, 0, 0, 0x90, 0x90, 0, 0x3C, 0x64},
         {4, 0, 1, 0x01, 0x90, kAny, kAny, kAny},
         {3, 0, 0, 0x80, 0x90, 0, 0x3C, 0}}},
    DecodeCase{"DataByteWithoutRunningStatus", 0x00,
        "00 3C 64",
        {{3, 0, 1, 0x00, 0x00, kAny, kAny, kAny}}}),
    nameOf<DecodeCase>);

INSTANTIATE_TEST_SUITE_P(EveryKind, Decode, ::testing::Values(
    DecodeCase{"NoteOffKeepsReleaseVelocity", 0x00,
        "00 87 40 22",                       // note off ch 7, key 64, release 34
        {{4, 0, 0, 0x80, 0x87, 7, 0x40, 0x22}}},
    DecodeCase{"NoteOnLastChannel", 0x00,
        "00 9F 7F 7F",
        {{4, 0, 0, 0x90, 0x9F, 15, 0x7F, 0x7F}}},
    DecodeCase{"PolyPressureIgnored", 0x00,
        "00 A2 3C 10",
        {{4, 0, 1, 0xA2, 0xA2, kAny, kAny, kAny}}},
    DecodeCase{"PitchBendIgnored", 0x00,
        "00 E1 00 40",
        {{4, 0, 1, 0xE1, 0xE1, kAny, kAny, kAny}}},
    DecodeCase{"SystemCommonTakesTwoBytes", 0x00,
        "00 F2 10 20",                       // song position
        {{4, 0, 1, 0xF2, 0xF2, kAny, kAny, kAny}}},
    DecodeCase{"EscapedSysexKeepsRunningStatus", 0x90,
        "00 F7 02 01 02 "                    // escape, 2 bytes
        "05 3C 64",                          // running note on
        {{5, 0, 1, 0xF7, 0x90, kAny, kAny, kAny},
         {3, 5, 0, 0x90, 0x90, 0, 0x3C, 0x64}}},
    DecodeCase{"SysexKeepsRunningProgramChange", 0x00,
        "00 C4 05 "                          // program 5 on ch 4
        "00 F0 01 F7 "                       // sysex
        "00 07",                             // running program 7
        {{3, 0, 0, 0xC0, 0xC4, 4, 5, kAny},
         {4, 0, 1, 0xF0, 0xC4, kAny, kAny, kAny},
         {2, 0, 0, 0xC0, 0xC4, 4, 7, kAny}}},
    DecodeCase{"RunningChannelPressure", 0xD3,
        "00 40",
        {{2, 0, 1, 0xD3, 0xD3, kAny, kAny, kAny}}},
    DecodeCase{"RunningSystemCommon", 0xF2,
        "00 10 20",
        {{3, 0, 1, 0xF2, 0xF2, kAny, kAny, kAny}}},
    DecodeCase{"NewStatusReplacesRunningStatus", 0x90,
        "00 81 3C 00 "                       // note off ch 1
        "00 3E 00",                          // now running as note off ch 1
        {{4, 0, 0, 0x80, 0x81, 1, 0x3C, 0},
         {3, 0, 0, 0x80, 0x81, 1, 0x3E, 0}}},
    DecodeCase{"MetaWithTwoByteLength", 0x90,
        "00 FF 7F 81 00 "                    // meta type 7F (sequencer data), 128 payload bytes
        "00000000000000000000000000000000 00000000000000000000000000000000"
        "00000000000000000000000000000000 00000000000000000000000000000000"
        "00000000000000000000000000000000 00000000000000000000000000000000"
        "00000000000000000000000000000000 00000000000000000000000000000000 "
        "00 3C 64",                          // running note on after it
        {{133, 0, 1, 0x7F, 0x90, kAny, kAny, kAny},
         {3, 0, 0, 0x90, 0x90, 0, 0x3C, 0x64}}},
    // A tempo event of another length is passed over like any meta event.
    DecodeCase{"TempoOfLength2Ignored", 0x90,
        "00 FF 51 02 07 A1 "
        "00 3C 64",
        {{6, 0, 1, 0x51, 0x90, kAny, kAny, kAny},
         {3, 0, 0, 0x90, 0x90, 0, 0x3C, 0x64}}},
    DecodeCase{"TempoOfLength4Ignored", 0x00,
        "00 FF 51 04 07 A1 20 00 "
        "00 90 3C 64",
        {{8, 0, 1, 0x51, 0x00, kAny, kAny, kAny},
         {4, 0, 0, 0x90, 0x90, 0, 0x3C, 0x64}}},
    DecodeCase{"TempoOfLength0Ignored", 0x00,
        "00 FF 51 00 "
        "00 C1 02",
        {{4, 0, 1, 0x51, 0x00, kAny, kAny, kAny},
         {3, 0, 0, 0xC0, 0xC1, 1, 2, kAny}}},
    DecodeCase{"AllOnesDelta", 0x00,
        "8F FF FF FF 7F 90 3C 64",
        {{8, -1, 0, 0x90, 0x90, 0, 0x3C, 0x64}}}),
    nameOf<DecodeCase>);
// clang-format on

// ---------------------------------------------------------------- events cut short

struct CutCase {
    const char* name;
    uint8_t runstatus;
    const char* bytes;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutEvent : public ::testing::TestWithParam<CutCase> {};

// An event that does not fit ends the data: nothing past it is read or delivered.
TEST_P(CutEvent, ConsumesTheRestAndIsNotComplete) {
    const CutCase& c = GetParam();
    Exact in(hex(c.bytes));
    const uint8_t* pos = in.begin();
    int32_t counter = 40;
    bool complete = true;
    midi::midiEvent e(pos, in.end(), counter, c.runstatus, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(e.ignore, 1);
    EXPECT_EQ(pos, in.end());
    EXPECT_EQ(counter, 40 + static_cast<int32_t>(in.size));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryKind, CutEvent, ::testing::Values(
    CutCase{"NoBytes", 0x00, ""},
    CutCase{"DeltaContinues", 0x00, "81"},
    CutCase{"FiveByteDeltaContinues", 0x00, "8F FF FF FF FF"},
    CutCase{"NoStatus", 0x90, "00"},
    CutCase{"NoteOnWithoutVelocity", 0x00, "00 90 3C"},
    CutCase{"NoteOnWithoutKey", 0x00, "00 90"},
    CutCase{"NoteOffWithoutVelocity", 0x00, "00 80 3C"},
    CutCase{"RunningNoteWithoutVelocity", 0x90, "00 3C"},
    CutCase{"ProgramWithoutNumber", 0x00, "00 C0"},
    CutCase{"ChannelPressureWithoutValue", 0x00, "00 D0"},
    CutCase{"ControlChangeWithoutValue", 0x00, "00 B0 07"},
    CutCase{"RunningControlChangeWithoutValue", 0xB0, "00 07"},
    CutCase{"DataByteWithoutPartner", 0x00, "00 3C"},
    CutCase{"SystemCommonWithoutData", 0x00, "00 F2 10"},
    CutCase{"SysexWithoutLength", 0x00, "00 F0"},
    CutCase{"SysexLengthContinues", 0x00, "00 F0 81"},
    CutCase{"SysexPayloadShort", 0x00, "00 F0 05 7E 7F 09"},
    CutCase{"MetaWithoutType", 0x00, "00 FF"},
    CutCase{"MetaWithoutLength", 0x00, "00 FF 01"},
    CutCase{"MetaLengthContinues", 0x00, "00 FF 01 81"},
    CutCase{"MetaPayloadShort", 0x00, "00 FF 01 05 41 42"},
    CutCase{"EndOfTrackWithoutLength", 0x00, "00 FF 2F"},
    CutCase{"TempoWithoutLength", 0x00, "00 FF 51"},
    CutCase{"TempoPayloadShort", 0x00, "00 FF 51 03 07 A1"},
    // lengths of 2^31 and more: taken as signed they would step backwards
    CutCase{"SysexLength2Pow31", 0x00,
        "00 F0 88 80 80 80 00 "              // length 0x80000000
        "00 90 3C 64"},
    CutCase{"MetaLengthAllOnes", 0x00,
        "00 FF 01 8F FF FF FF 7F "           // length 0xFFFFFFFF
        "00 90 3C 64"},
    CutCase{"EscapeLength2Pow31", 0x00,
        "00 F7 88 80 80 80 00 "
        "00 90 3C 64"},
    CutCase{"SysexLength2Pow31Minus1", 0x00,
        "00 F0 87 FF FF FF 7F "              // positive but far past the data
        "00 90 3C 64"}),
    nameOf<CutCase>);
// clang-format on

}  // namespace
