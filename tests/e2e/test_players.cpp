// Modules written by the built program, loaded by two real players' libraries: they
// must load, agree with the header, read every cell as written and play for as long
// as the MIDI file lasts.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"
#include "support/xmdump.h"

using namespace testsupport;

namespace {

struct Converted {
    RunResult run;
    Bytes xm;
    XmModule m;
};

// Converts midi at the given settings in a fresh directory holding the test bank.
Converted convert(const Bytes& midi, int rows, int transpose = 0) {
    Converted c;
    Scratch dir("players");
    writebank(dir.dir, defaultbank());
    EXPECT_TRUE(writefile(dir.path("song.mid"), midi));
    c.run = runprogram(PELOMAR_EXE, dir.dir, "song\n\n" + std::to_string(rows) + "\n" + std::to_string(transpose) + "\n");
    EXPECT_EQ(c.run.status, 0) << c.run.out;
    c.xm = readfile(dir.path("song.xm"));
    EXPECT_EQ(parsexm(c.xm, c.m), "");
    return c;
}

std::string cellview(int note, int ins, int volcmd, int vol, int fx, int param) {
    return std::to_string(note) + " " + std::to_string(ins) + " v" + std::to_string(volcmd) + ":" + std::to_string(vol) +
           " fx" + std::to_string(fx) + ":" + std::to_string(param);
}

// How libopenmpt holds an XM cell: notes an octave up, key-off 255, the volume column as
// command 1 with 0..64, F as its speed (16) or tempo (17) command, E as command 19.
std::string openmptview(const XmCell& c) {
    int note = c.note == 97 ? 255 : c.note ? c.note + 12 : 0;
    int volcmd = c.volume >= 0x10 && c.volume <= 0x50 ? 1 : 0;
    int vol = volcmd ? c.volume - 0x10 : 0;
    int fx = c.effect == 0x0F ? (c.param < 32 ? 16 : 17) : c.effect == 0x0E ? 19 : c.effect;
    return cellview(note, c.instrument, volcmd, vol, fx, c.param);
}

// How libxmp holds it: notes an octave up, key-off 0x81, volumes 1..65.
std::string xmpview(const XmCell& c) {
    int note = c.note == 97 ? XMP_KEY_OFF : c.note ? c.note + 12 : 0;
    int vol = c.volume >= 0x10 && c.volume <= 0x50 ? c.volume - 0x0F : 0;
    return cellview(note, c.instrument, 0, vol, c.effect, c.param);
}

struct Mismatches {
    int count = 0;
    std::string first;
    void note(int p, int row, int ch, const std::string& want, const std::string& got) {
        if (count++ == 0)
            first = "pattern " + std::to_string(p) + " row " + std::to_string(row) + " channel " + std::to_string(ch) +
                    ": want " + want + ", got " + got;
    }
};

void expectlibxmpreads(const Bytes& xm, const XmModule& m) {
    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())), 0);
    xmp_module_info info;
    xmp_get_module_info(ctx, &info);
    const xmp_module* mod = info.mod;
    EXPECT_EQ(mod->chn, m.channels);
    // libxmp appends one blank pattern of its own, for order entries past the stored ones.
    EXPECT_EQ(mod->pat, m.patterns + 1);
    EXPECT_EQ(mod->ins, m.instruments);
    EXPECT_EQ(mod->len, m.songlength);
    EXPECT_EQ(mod->spd, m.speed);
    EXPECT_EQ(mod->bpm, m.bpm);
    Mismatches bad;
    for (int p = 0; p < m.patterns && p < mod->pat; ++p) {
        ASSERT_EQ(mod->xxp[p]->rows, 64);
        for (int row = 0; row < 64; ++row)
            for (int ch = 0; ch < m.channels; ++ch) {
                const xmp_event& e = mod->xxt[mod->xxp[p]->index[ch]]->event[row];
                std::string got = cellview(e.note, e.ins, 0, e.vol, e.fxt, e.fxp);
                std::string want = xmpview(m.pats[p].cells[row][ch]);
                if (got != want) bad.note(p, row, ch, want, got);
            }
    }
    EXPECT_EQ(bad.count, 0) << bad.first;
    xmp_release_module(ctx);
    xmp_free_context(ctx);
}

class Openmpt {
public:
    explicit Openmpt(const Bytes& xm) {
        int error = 0;
        const char* message = nullptr;
        mod = openmpt_module_create_from_memory2(xm.data(), xm.size(), openmpt_log_func_silent, nullptr,
                                                 openmpt_error_func_store, nullptr, &error, &message, nullptr);
        if (message) {
            why = message;
            openmpt_free_string(message);
        }
    }
    ~Openmpt() {
        if (mod) openmpt_module_destroy(mod);
    }
    Openmpt(const Openmpt&) = delete;
    Openmpt& operator=(const Openmpt&) = delete;
    std::string instrumentname(int i) const {
        const char* s = openmpt_module_get_instrument_name(mod, i);
        std::string name = s ? s : "";
        openmpt_free_string(s);
        return name;
    }
    openmpt_module* mod = nullptr;
    std::string why;
};

void expectlibopenmptreads(const Bytes& xm, const XmModule& m) {
    Openmpt o(xm);
    ASSERT_NE(o.mod, nullptr) << o.why;
    EXPECT_EQ(openmpt_module_get_num_channels(o.mod), m.channels);
    EXPECT_EQ(openmpt_module_get_num_patterns(o.mod), m.patterns);
    EXPECT_EQ(openmpt_module_get_num_instruments(o.mod), m.instruments);
    ASSERT_EQ(openmpt_module_get_num_orders(o.mod), m.songlength);
    for (int i = 0; i < m.songlength; ++i) EXPECT_EQ(openmpt_module_get_order_pattern(o.mod, i), m.order[i]) << i;
    Mismatches bad;
    for (int p = 0; p < m.patterns; ++p) {
        ASSERT_EQ(openmpt_module_get_pattern_num_rows(o.mod, p), 64);
        for (int row = 0; row < 64; ++row)
            for (int ch = 0; ch < m.channels; ++ch) {
                auto get = [&](int what) { return openmpt_module_get_pattern_row_channel_command(o.mod, p, row, ch, what); };
                std::string got = cellview(get(OPENMPT_MODULE_COMMAND_NOTE), get(OPENMPT_MODULE_COMMAND_INSTRUMENT),
                                           get(OPENMPT_MODULE_COMMAND_VOLUMEEFFECT), get(OPENMPT_MODULE_COMMAND_VOLUME),
                                           get(OPENMPT_MODULE_COMMAND_EFFECT), get(OPENMPT_MODULE_COMMAND_PARAMETER));
                std::string want = openmptview(m.pats[p].cells[row][ch]);
                if (got != want) bad.note(p, row, ch, want, got);
            }
    }
    EXPECT_EQ(bad.count, 0) << bad.first;
}

void expectplayersread(const Converted& c) {
    {
        SCOPED_TRACE("libxmp");
        expectlibxmpreads(c.xm, c.m);
    }
    {
        SCOPED_TRACE("libopenmpt");
        expectlibopenmptreads(c.xm, c.m);
    }
}

// Division 96, tempo 500000 at tick 0, program 5 on MIDI channel 0, note-ons at
// ticks 0, 30, 36 and 37 and a note-off at 40.
Bytes workedexample() {
    return smf(0, 96,
               {TrackBuilder()
                    .tempo(0, 500000)
                    .program(0, 0, 5)
                    .on(0, 0, 60)
                    .on(30, 0, 62)
                    .on(6, 0, 64)
                    .on(1, 0, 65)
                    .off(3, 0, 60)
                    .end()});
}

TEST(Players, WorkedExampleLandsOnThePredictedRowsAndChannels) {
    Converted c = convert(workedexample(), 8);
    const XmModule& m = c.m;
    ASSERT_EQ(m.channels, 4);
    EXPECT_EQ(m.songlength, 1);
    ASSERT_EQ(m.patterns, 1);
    EXPECT_EQ(m.instruments, 13);
    // At 8 rows per quarter note a row is 12 ticks; row 0 sets speed 6 and BPM 240.
    const std::vector<std::vector<std::string>> expected = {
        // A, with the speed in place of its delay; pass 1's channels 1 to 3 key off.
        {"9F 31 01 42 0F 06", "99 61 0F F0", "81 61", "81 61"},
        {"80", "80", "80", "80"},
        {"80", "80", "80", "80"},
        // B at tick 30: delay 3 of 6; C on the row line at 36: delay 5.
        {"80", "9F 33 01 42 0E D3", "9F 35 01 42 0E D5", "80"},
        // A off at 40; D at 37, just past row 3, sounds at row 4.
        {"81 61", "80", "80", "87 36 01 42"},
    };
    for (size_t row = 0; row < 64; ++row)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(hexbytes(m.pats[0].cells[row][ch].packed), row < expected.size() ? expected[row][ch] : "80")
                << "row " << row << " channel " << ch;
    expectplayersread(c);

    Openmpt o(c.xm);
    ASSERT_NE(o.mod, nullptr);
    EXPECT_EQ(o.instrumentname(0), "Instrument I005");
    EXPECT_EQ(o.instrumentname(2), "Converted from MIDI by");
}

TEST(Players, TempoRowKeepsDelaysBelowItsNewSpeed) {
    // The note at tick 34 gets delay 5 of speed 6; the row it lands in halves the speed.
    Converted c = convert(smf(0, 96,
                              {TrackBuilder()
                                   .tempo(0, 500000)
                                   .on(0, 0, 60)
                                   .on(0, 0, 62)
                                   .tempo(30, 250000)
                                   .on(4, 0, 64)
                                   .end()}),
                          8);
    ASSERT_EQ(c.m.channels, 4);
    ASSERT_EQ(c.m.patterns, 1);
    const auto& rows = c.m.pats[0].cells;
    EXPECT_EQ(hexbytes(rows[0][0].packed), "9F 31 01 42 0F 06");
    EXPECT_EQ(hexbytes(rows[0][1].packed), "9F 33 01 42 0F F0");
    EXPECT_EQ(hexbytes(rows[3][0].packed), "98 0F 03");
    EXPECT_EQ(hexbytes(rows[3][1].packed), "98 0F F0");
    // A delay not below the row's speed would make players drop the note.
    EXPECT_EQ(hexbytes(rows[3][2].packed), "9F 35 01 42 0E D2");
    expectplayersread(c);
}

TEST(Players, DelaysAbove15KeepToTheEffectsFourBits) {
    // 2 rows per quarter note at 120 a minute: speed 25, 48 ticks a row. The note at
    // tick 88 lies 40 ticks into its row: delay 40 * 25 / 48 = 20, written as 15.
    Converted c = convert(smf(0, 96, {TrackBuilder().tempo(0, 500000).on(88, 0, 60).end()}), 2);
    ASSERT_EQ(c.m.patterns, 1);
    // Row 0: the key-off that pass 1 leaves behind, with speed 25.
    EXPECT_EQ(hexbytes(c.m.pats[0].cells[0][0].packed), "99 61 0F 19");
    EXPECT_EQ(hexbytes(c.m.pats[0].cells[2][0].packed), "9F 31 01 42 0E DF");
    expectplayersread(c);
}

// Three tracks on three MIDI channels with their own programs, notes off the row grid,
// overlapping notes and two tempo changes.
Bytes ensemble() {
    TrackBuilder conductor;
    conductor.tempo(0, 500000).tempo(1920, 400000).tempo(1920, 600000).end(1920);
    TrackBuilder melody;
    melody.program(0, 0, 10);
    for (int i = 0; i < 24; ++i) melody.on(i ? 7 : 0, 0, 60 + (i * 5) % 24, 40 + i * 3).off(233, 0, 60 + (i * 5) % 24);
    melody.end();
    TrackBuilder chords;
    chords.program(0, 1, 40);
    for (int i = 0; i < 6; ++i)
        chords.on(i ? 1 : 0, 1, 48).on(0, 1, 52).on(5, 1, 55).off(900, 1, 48).off(13, 1, 52).off(40, 1, 55);
    chords.end();
    TrackBuilder drums;
    drums.program(0, 9, 0);
    for (int i = 0; i < 48; ++i) drums.on(i ? 120 - 1 : 0, 9, i % 2 ? 38 : 36, 127).off(1, 9, i % 2 ? 38 : 36);
    drums.end();
    return smf(1, 480, {conductor, melody, chords, drums});
}

// 32 notes at once, started one tick apart.
Bytes thirtytwo() {
    TrackBuilder t;
    t.tempo(0, 500000);
    for (int v = 0; v < 32; ++v) t.on(v ? 1 : 0, v % 16, 30 + v, 1 + v * 4);
    for (int v = 0; v < 32; ++v) t.off(v ? 0 : 400, v % 16, 30 + v);
    return smf(0, 96, {t.end()});
}

TEST(Players, ModulesLoadAndReadAsWritten) {
    struct Case {
        const char* what;
        Bytes midi;
        int rows, transpose;
    } cases[] = {
        {"worked example", workedexample(), 8, 0},
        {"tracks, programs and tempo changes", ensemble(), 8, -1},
        {"the same at 5 rows per quarter note", ensemble(), 5, 2},
        {"32 voices", thirtytwo(), 16, 0},
        {"no notes", smf(0, 96, {TrackBuilder().tempo(0, 500000).end(480)}), 8, 0},
        // Division 32 at 32 rows: a tick a row, so 256 patterns begun, 255 stored.
        {"the longest song", smf(0, 32, {TrackBuilder().on(0, 0, 60).off(255 * 64, 0, 60).end()}), 32, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Converted c = convert(k.midi, k.rows, k.transpose);
        ASSERT_EQ(c.run.status, 0);
        expectplayersread(c);
    }
}

// `quarters` quarter notes, one after another, the last ending on the file's last tick;
// tempos (tick, microseconds) go into a track of their own.
Bytes steady(int quarters, const std::vector<std::pair<uint32_t, uint32_t>>& tempos) {
    TrackBuilder notes;
    for (int q = 0; q < quarters; ++q) notes.on(0, 0, 60 + q % 12).off(96, 0, 60 + q % 12);
    notes.end();
    if (tempos.empty()) return smf(0, 96, {notes});
    TrackBuilder conductor;
    uint32_t at = 0;
    for (const auto& t : tempos) {
        conductor.tempo(t.first - at, t.second);
        at = t.first;
    }
    return smf(1, 96, {conductor.end(), notes});
}

TEST(Players, SongPlaysAsLongAsTheMidiFile) {
    struct Case {
        const char* what;
        int rows;
        std::vector<std::pair<uint32_t, uint32_t>> tempos;
        double seconds;       // 16 quarter notes at the file's tempos
        double quarterslowest;  // seconds of the slowest quarter note
    } cases[] = {
        {"no tempo event, 4 rows", 4, {}, 8.0, 0.5},
        {"no tempo event, 8 rows", 8, {}, 8.0, 0.5},
        {"no tempo event, 16 rows", 16, {}, 8.0, 0.5},
        {"no tempo event, 32 rows", 32, {}, 8.0, 0.5},
        {"240 a minute", 8, {{0, 250000}}, 4.0, 0.25},
        {"120 then 60 a minute", 4, {{0, 500000}, {8 * 96, 1000000}}, 4.0 + 8.0, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Converted c = convert(steady(16, k.tempos), k.rows);
        if (k.tempos.empty()) {
            // The header alone carries the pace.
            for (const XmCell& cell : c.m.pats.at(0).cells[0]) EXPECT_NE(cell.effect, 0x0F);
        }
        Openmpt o(c.xm);
        ASSERT_NE(o.mod, nullptr) << o.why;
        EXPECT_NEAR(openmpt_module_get_duration_seconds(o.mod), k.seconds, k.quarterslowest / k.rows);
    }
}

TEST(Players, TuneFromAbc2midiConverts) {
    if (!onpath("abc2midi")) GTEST_SKIP() << "abc2midi is not installed";
    // Three voices with their own programs; 16 quarter notes at 120, then 8 at 60.
    const std::string tune =
        "X:1\nT:Three Voices\nM:4/4\nL:1/4\nQ:1/4=120\nK:C\n"
        "V:1\n%%MIDI program 0\ncdef|gabc'|c'bag|fedc|[Q:1/4=60] e2g2|c4|\n"
        "V:2\n%%MIDI program 32\nC2G,2|C2E2|G2E2|C4|C2G,2|C4|\n"
        "V:3\n%%MIDI program 73\nz4|e2c2|d2B2|c4|G2B2|c4|\n";
    Scratch dir("abc");
    ASSERT_TRUE(writefile(dir.path("tune.abc"), Bytes(tune.begin(), tune.end())));
    const std::string command = "cd '" + dir.dir + "' && abc2midi tune.abc -o tune.mid -silent >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Bytes midi = readfile(dir.path("tune.mid"));
    ASSERT_FALSE(midi.empty());

    Converted c = convert(midi, 8);
    EXPECT_NE(c.run.out.find("Using 4 channels in XM file.\n"), std::string::npos) << c.run.out;
    expectplayersread(c);
    Openmpt o(c.xm);
    ASSERT_NE(o.mod, nullptr) << o.why;
    EXPECT_EQ(openmpt_module_get_num_instruments(o.mod), 3 + 12);
    // Instruments in order of first use, each copied from its own bank entry.
    EXPECT_EQ(o.instrumentname(0), "Instrument I000");
    EXPECT_EQ(o.instrumentname(1), "Instrument I032");
    EXPECT_EQ(o.instrumentname(2), "Instrument I073");
    EXPECT_NEAR(openmpt_module_get_duration_seconds(o.mod), 16.0, 1.0 / 8);
}

}  // namespace
