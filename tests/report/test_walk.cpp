// The module walker against hand-made modules: when each note starts and ends as a
// player plays it, with the player rules the report relies on.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "support/midibuilder.h"
#include "report/walk.h"

using namespace testsupport;

namespace {

struct C {  // one cell; all zero = empty
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};
C n(uint8_t note, uint8_t fx = 0, uint8_t param = 0) { return {note, 1, 0x40, fx, param}; }
C fx(uint8_t effect, uint8_t param) { return {0, 0, 0, effect, param}; }
constexpr uint8_t kOff = 97;

// One pattern of the given rows (each a list of cells, one per channel), speed 6 and
// BPM 125 in the header: a tick is 20 ms, a row 120 ms.
Bytes module(int channels, const std::vector<std::vector<C>>& rows, int speed = 6, int bpm = 125) {
    Bytes b(60, 0);
    std::memcpy(b.data(), "Extended Module: ", 17);
    bytes::put32le(b, 276);
    bytes::put16le(b, 1);  // song length
    bytes::put16le(b, 0);
    bytes::put16le(b, static_cast<uint16_t>(channels));
    bytes::put16le(b, 1);  // patterns
    bytes::put16le(b, 0);
    bytes::put16le(b, 1);
    bytes::put16le(b, static_cast<uint16_t>(speed));
    bytes::put16le(b, static_cast<uint16_t>(bpm));
    b.resize(b.size() + 256, 0);
    Bytes data;
    for (const auto& row : rows)
        for (int c = 0; c < channels; ++c) {
            C x = c < static_cast<int>(row.size()) ? row[c] : C{};
            // Unpacked cells where something is set, the empty packed cell elsewhere.
            if (!x.note && !x.instrument && !x.volume && !x.effect && !x.param)
                data.push_back(0x80);
            else
                data.insert(data.end(), {x.note, x.instrument, x.volume, x.effect, x.param});
        }
    bytes::put32le(b, 9);
    b.push_back(0);
    bytes::put16le(b, static_cast<uint16_t>(rows.size()));
    bytes::put16le(b, static_cast<uint16_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct Heard {
    double on, off;
    report::End end;
};

struct WalkCase {
    const char* name;
    int channels;
    std::vector<std::vector<C>> rows;
    std::vector<Heard> notes;  // in walk order
    double duration;
};

class Walker : public testing::TestWithParam<WalkCase> {};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

TEST_P(Walker, NotesStartAndEndAsAPlayerPlaysThem) {
    const WalkCase& k = GetParam();
    Bytes xm = module(k.channels, k.rows);
    report::Walk w;
    ASSERT_EQ(report::walk(xm.data(), xm.size(), w), "");
    ASSERT_EQ(w.notes.size(), k.notes.size());
    for (size_t i = 0; i < k.notes.size(); ++i) {
        EXPECT_NEAR(w.notes[i].on, k.notes[i].on, 1e-9) << "note " << i;
        EXPECT_NEAR(w.notes[i].off, k.notes[i].off, 1e-9) << "note " << i;
        EXPECT_EQ(w.notes[i].end, k.notes[i].end) << "note " << i;
    }
    EXPECT_NEAR(w.duration, k.duration, 1e-9);
}

using E = report::End;
INSTANTIATE_TEST_SUITE_P(
    Xm, Walker,
    testing::Values(
        WalkCase{"KeyOffNote", 1, {{n(49)}, {}, {n(kOff)}, {}}, {{0, 0.24, E::KeyOff}}, 0.48},
        WalkCase{"DelayedNoteAndDelayedKeyOff", 1, {{n(49, 0x0E, 0xD3)}, {n(kOff, 0x0E, 0xD2)}}, {{0.06, 0.16, E::KeyOff}}, 0.24},
        WalkCase{"DelayNotBelowTheSpeedNeverPlays", 1, {{n(49, 0x0E, 0xD6)}, {}}, {}, 0.24},
        WalkCase{"K00BesideANoteKeepsItSilent", 1, {{n(49, 0x14, 0)}}, {}, 0.12},
        WalkCase{"KxxInTheNotesCell", 1, {{n(49, 0x14, 4)}, {}}, {{0, 0.08, E::KeyOff}}, 0.24},
        WalkCase{"KxxNotBelowTheSpeedNeverFires", 1, {{n(49)}, {fx(0x14, 6)}}, {{0, 0.24, E::None}}, 0.24},
        WalkCase{"NoteCut", 1, {{n(49)}, {fx(0x0E, 0xC2)}}, {{0, 0.16, E::Cut}}, 0.24},
        WalkCase{"ALaterNoteReplacesTheFirst", 1, {{n(49)}, {n(50, 0x0E, 0xD1)}}, {{0, 0.14, E::Replaced}, {0.14, 0.24, E::None}}, 0.24},
        // Speed 3 on row 1 makes row 1 last 60 ms; BPM 250 on row 2 halves its ticks.
        WalkCase{"SpeedAndBpmApplyToTheirOwnRow", 2, {{n(49)}, {fx(0x0F, 3)}, {C{}, fx(0x0F, 250)}, {n(kOff)}},
                 {{0, 0.12 + 0.06 + 0.03, E::KeyOff}}, 0.12 + 0.06 + 0.03 + 0.03},
        // Of two speed effects in a row the rightmost wins.
        WalkCase{"RightmostSpeedWins", 2, {{fx(0x0F, 2), fx(0x0F, 4)}}, {}, 0.08}),
    [](const testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.name); });

TEST(Walker, DamagedModulesAreRefusedNotRead) {
    const Bytes good = module(2, {{n(49)}, {}});
    for (size_t cut : {size_t(10), size_t(70), size_t(336), good.size() - 1}) {
        Bytes b(good.begin(), good.begin() + static_cast<long>(cut));
        report::Walk w;
        EXPECT_NE(report::walk(b.data(), b.size(), w), "") << "cut at " << cut;
    }
}

}  // namespace
