// Melodic instruments that carry their notes' panning: a bank entry gets an instrument
// per panning its notes start at, so that a panned note-on needs no 8xx, a delayed
// note's included, whose effect column holds its delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bank/instrlist.h"
#include "gm/inprocess.h"
#include "midi/score.h"
#include "midi/file.h"
#include "support/ending.h"
#include "support/midibuilder.h"
#include "support/testbank.h"
#include "support/xmdump.h"

using namespace testsupport;

namespace {

using Ev = TimedEvent;
Ev on(uint32_t t, int key, int ch = 0) { return {t, Ev::On, ch, key, 100}; }
Ev off(uint32_t t, int key, int ch = 0) { return {t, Ev::Off, ch, key}; }
Ev pan(uint32_t t, int value, int ch = 0) { return {t, Ev::Control, ch, 10, value}; }
Ev program(uint32_t t, int p, int ch = 0) { return {t, Ev::Program, ch, p}; }

// At division 96: a row is 24 ticks at 4 rows per quarter note.
Bytes song(std::vector<Ev> events) { return timedsong(std::move(events)); }

midi::Score scoreof(const std::vector<Ev>& events) { return testsupport::scoreof(song(events)); }

// A note's cell in the module.
struct Onset {
    uint32_t row;
    xm::Cell cell;
};

struct Passed {
    xm::Module m;
    std::string error;
    std::vector<Onset> onsets;  // row by row, in a row by channel
    int panwrites = 0;          // 8xx and volume-column Cx cells
};

Passed pass(const std::vector<Ev>& events, int limit) {
    Passed x;
    Conversion t;
    const midi::Score score = scoreof(events);
    gm::Settings s;
    s.rows = 4;
    s.instruments = limit;
    x.error = passscore(score, s, t.bank, x.m);
    for (uint32_t r = 0; r < x.m.rows; ++r)
        for (int c = 0; c < x.m.channels; ++c) {
            const xm::Cell& cell = x.m.at(r, c);
            if (cell.note && cell.note != 97) x.onsets.push_back(Onset{r, cell});
            x.panwrites += cell.effect == 0x08 || (cell.volume >= 0xC0 && cell.volume < 0xD0);
        }
    return x;
}

// (instrument the notes came with, panning) of each melodic instrument, in order.
std::vector<std::pair<int, int>> listed(const xm::Module& m) {
    std::vector<std::pair<int, int>> out;
    for (const xm::Instrument& i : m.instruments) out.emplace_back(i.source, i.pan);
    return out;
}

constexpr int kOwn = -1;

TEST(GmPan, ANoteStartsOnAnInstrumentThatCarriesItsChannelsPanning) {
    const struct Case {
        const char* name;
        std::vector<Ev> events;
        std::vector<std::pair<int, int>> instruments;
        std::vector<int> numbers;  // each note's instrument, in row order
    } cases[] = {
        {"OnTheRow", {pan(0, 30), on(0, 60), off(24, 60), on(48, 62), off(72, 62)}, {{1, 60}}, {1, 1}},
        // Tick 8 and tick 56 of rows of 24: both notes hold EDx in their effect column.
        {"Delayed", {pan(0, 100), on(8, 60), off(40, 60), on(56, 62), off(90, 62)}, {{1, 200}}, {1, 1}},
        {"HardLeft", {pan(0, 0), on(8, 60), off(40, 60)}, {{1, 0}}, {1}},
        // Without CC10 in the file the notes keep the bank's numbering.
        {"NoCc10", {on(0, 60), off(24, 60), on(56, 62), off(90, 62)}, {}, {1, 1}},
        // The first note plays before the file pans its channel: the .XI's panning.
        {"PannedLater", {on(0, 60), off(24, 60), pan(40, 127), on(56, 62), off(90, 62)}, {{1, kOwn}, {1, 254}}, {1, 2}},
        // Two programs on one channel: one instrument each, at the channel's panning.
        {"TwoPrograms",
         {pan(0, 10), program(0, 3), on(0, 60), off(24, 60), program(40, 7), on(56, 62), off(90, 62)},
         {{1, 20}, {2, 20}},
         {1, 2}},
    };
    for (const Case& k : cases) {
        Passed x = pass(k.events, 100);
        ASSERT_EQ(x.error, "") << k.name;
        EXPECT_EQ(listed(x.m), k.instruments) << k.name;
        EXPECT_EQ(x.panwrites, 0) << k.name;
        EXPECT_EQ(x.m.mix.pans, 0u) << k.name;
        ASSERT_EQ(x.onsets.size(), k.numbers.size()) << k.name;
        for (size_t i = 0; i < k.numbers.size(); ++i)
            EXPECT_EQ(x.onsets[i].cell.instrument, k.numbers[i]) << k.name << " note " << i;
    }
    // The delayed notes kept their delay.
    Passed d = pass(cases[1].events, 100);
    ASSERT_EQ(d.onsets.size(), 2u);
    for (const Onset& o : d.onsets) EXPECT_EQ(o.cell.effect, 0x0E) << "row " << o.row;
}

TEST(GmPan, ChannelsSharingAProgramAtDifferentPanningsGetAnInstrumentEach) {
    // Channels 0 and 1 play program 0 left and right, in turns and at once; channel 2
    // plays program 5 left.
    Passed x = pass({pan(0, 0, 0), pan(0, 127, 1), program(0, 5, 2), pan(0, 0, 2), on(0, 60, 0), off(20, 60, 0),
                     on(24, 62, 1), off(44, 62, 1), on(56, 64, 0), on(56, 65, 1), on(56, 67, 2), off(90, 64, 0),
                     off(90, 65, 1), off(90, 67, 2)},
                    100);
    ASSERT_EQ(x.error, "");
    // Each entry keeps its number at its most played panning (the lower of two as
    // played); the other pannings come after the last entry.
    EXPECT_EQ(listed(x.m), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {1, 254}}));
    EXPECT_EQ(x.panwrites, 0);
    const struct {
        uint8_t note, instrument;
    } want[] = {{49, 1}, {51, 3}, {53, 1}, {54, 3}, {56, 2}};
    for (const auto& w : want) {
        const auto it = std::find_if(x.onsets.begin(), x.onsets.end(), [&](const Onset& o) { return o.cell.note == w.note; });
        ASSERT_NE(it, x.onsets.end()) << int(w.note);
        EXPECT_EQ(it->cell.instrument, w.instrument) << "note " << int(w.note);
    }
}

TEST(GmPan, WhenNumbersRunOutTheMostPlayedPanningsGetThemAndTheOtherNotesWrite8xx) {
    // Program 0 on three channels: three notes at 20, two at 200, one at 40, all on
    // rows whose effect column is free.
    std::vector<Ev> three{pan(0, 10, 0), pan(0, 100, 1), pan(0, 20, 2)};
    const int channels[] = {0, 0, 0, 1, 1, 2};
    for (int i = 0; i < 6; ++i) {
        three.push_back(on(48u * i, 60 + i, channels[i]));
        three.push_back(off(48u * i + 24, 60 + i, channels[i]));
    }
    // One note at the .XI's own panning, three panned right after it.
    std::vector<Ev> own{on(0, 60, 0), off(24, 60, 0), pan(0, 127, 1)};
    for (int i = 1; i < 4; ++i) {
        own.push_back(on(48u * i, 60 + i, 1));
        own.push_back(off(48u * i + 24, 60 + i, 1));
    }
    const struct Case {
        const char* name;
        const std::vector<Ev>& events;
        int limit;
        std::vector<std::pair<int, int>> instruments;
        std::vector<int> numbers;     // per note, in row order
        std::vector<int> written;     // per note: the 8xx in its cell, 0 none
    } cases[] = {
        {"AllFit", three, 3, {{1, 20}, {1, 200}, {1, 40}}, {1, 1, 1, 2, 2, 3}, {0, 0, 0, 0, 0, 0}},
        // 40 takes 20's instrument, the nearer, and writes its own panning.
        {"TwoFit", three, 2, {{1, 20}, {1, 200}}, {1, 1, 1, 2, 2, 1}, {0, 0, 0, 0, 0, 40}},
        {"OneFits", three, 1, {{1, 20}}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 200, 200, 40}},
        // No numbers to give: each note keeps its bank number and writes its panning.
        {"None", three, 0, {}, {1, 1, 1, 1, 1, 1}, {20, 20, 20, 200, 200, 40}},
        // The plain instrument stays: no 8xx could give a note the .XI's own panning back.
        {"OwnStays", own, 1, {{1, kOwn}}, {1, 1, 1, 1}, {0, 254, 254, 254}},
        {"OwnAndPanned", own, 2, {{1, kOwn}, {1, 254}}, {1, 2, 2, 2}, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        Passed x = pass(k.events, k.limit);
        ASSERT_EQ(x.error, "") << k.name;
        EXPECT_EQ(listed(x.m), k.instruments) << k.name;
        ASSERT_EQ(x.onsets.size(), k.numbers.size()) << k.name;
        uint32_t writes = 0;
        for (size_t i = 0; i < k.numbers.size(); ++i) {
            const xm::Cell& c = x.onsets[i].cell;
            EXPECT_EQ(c.instrument, k.numbers[i]) << k.name << " note " << i;
            EXPECT_EQ(c.effect == 0x08 ? c.param : 0, k.written[i]) << k.name << " note " << i;
            writes += k.written[i] != 0;
        }
        EXPECT_EQ(x.m.mix.pans, writes) << k.name;
        EXPECT_EQ(x.m.mix.panslate, 0u) << k.name;
    }
}

TEST(GmPan, AnEntryWhoseNotesFoundNoChannelKeepsItsNumber) {
    // 32 drum hits of kit instrument 1 fill every channel at tick 0, so the melodic
    // note of instrument 2 there is left out; instrument 3 plays later. The section
    // still holds 2, as the bank numbered it, so that 3 stays 3.
    midi::Score score;
    score.division = 96;
    score.end = 400;
    score.controls = {midi::ScoreControl{0, 0, 10, 64}};
    std::vector<gm::Note> notes;
    gm::Note n;
    n.samplepan = true;
    n.oneshot = true;
    n.off = 90;
    for (int i = 0; i < 32; ++i) {
        n.xmnote = static_cast<uint8_t>(50 + i);
        notes.push_back(n);
    }
    n = gm::Note{};
    n.off = 90;
    n.instrument = 2;
    notes.push_back(n);
    n.on = 200;
    n.off = 290;
    n.instrument = 3;
    notes.push_back(n);
    gm::Settings s;
    s.rows = 4;
    s.instruments = 10;
    xm::Module m;
    ASSERT_EQ(passnotes(score, notes, s, m), "");
    ASSERT_EQ(m.dropped, 1u);
    EXPECT_EQ(listed(m), (std::vector<std::pair<int, int>>{{2, kOwn}, {3, 128}}));
    int found = 0;
    for (uint32_t r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.channels; ++c)
            if (m.at(r, c).note == 49) {
                found++;
                EXPECT_EQ(m.at(r, c).instrument, 3) << "row " << r;
            }
    EXPECT_EQ(found, 1);
}

// A General MIDI conversion of midi run in process with bank, read back.
struct Converted {
    XmModule xm;
    report::Outcome outcome;
};

Converted convertwith(const Bytes& midi, const BankPlan& plan, const std::string& tag) {
    Converted x;
    const std::string dir = tempdir(tag);
    writebank(dir + "/bank", plan);
    bank::InstrList bank;
    EXPECT_EQ(bank.load(dir + "/bank"), "");
    const std::string path = dir + "/out.xm";
    Ending e = run([&] {
        gm::Settings settings;
        settings.rows = 4;
        convertmidi(midi, settings, bank, path, x.outcome);
    });
    EXPECT_FALSE(e.ended) << e.message;
    EXPECT_EQ(parsexm(readfile(path), x.xm), "");
    return x;
}

TEST(GmPan, EverySampleOfAPannedInstrumentIsWrittenAtItsPanning) {
    // Entry 0 has three samples over its keys; its .XI pans each of them to the centre.
    BankPlan plan = defaultbank();
    std::vector<uint8_t> keymap(96, 0);
    for (int k = 40; k < 96; ++k) keymap[k] = k < 60 ? 1 : 2;
    plan.xis[0].second = makexi("Three", 3, keymap);
    // Channel 0 left, 1 right, 2 without CC10, all program 0; channel 3 program 1 at 64.
    const Converted x = convertwith(song({pan(0, 0, 0), pan(0, 127, 1), program(0, 1, 3), pan(0, 32, 3), on(8, 60, 0),
                                          on(8, 62, 1), on(8, 64, 2), on(8, 65, 3), off(90, 60, 0), off(90, 62, 1),
                                          off(90, 64, 2), off(90, 65, 3)}),
                                    plan, "gmpan-samples");
    // Entry 0 as numbered, at its own panning (a note starts without CC10), entry 1 at
    // its one panning, then entry 0's other two.
    const struct {
        int pan;
        size_t samples;
    } want[] = {{kOwn, 3}, {64, 1}, {0, 3}, {254, 3}};
    ASSERT_EQ(x.xm.instruments, 4 + 12) << "four melodic instruments and the banner";
    ASSERT_GE(x.xm.instrs.size(), 4u);
    const XmInstrument& plain = x.xm.instrs[0];
    ASSERT_EQ(plain.samples.size(), 3u);
    for (int i = 0; i < 4; ++i) {
        const XmInstrument& ins = x.xm.instrs[i];
        ASSERT_EQ(ins.samples.size(), want[i].samples) << "instrument " << i + 1;
        for (size_t s = 0; s < ins.samples.size(); ++s) {
            EXPECT_EQ(ins.samples[s].pan, want[i].pan < 0 ? 0x80 : want[i].pan) << "instrument " << i + 1 << " sample " << s;
            if (want[i].samples != plain.samples.size()) continue;
            // Only the panning differs from the .XI's copy.
            Bytes a = ins.samples[s].header, b = plain.samples[s].header;
            ASSERT_EQ(a.size(), b.size());
            a[15] = b[15] = 0;
            EXPECT_EQ(a, b) << "instrument " << i + 1 << " sample " << s;
            EXPECT_EQ(ins.samples[s].data, plain.samples[s].data);
        }
    }
    EXPECT_EQ(x.outcome.mix.pans, 0u) << "every delayed note starts where its channel is panned";
}

TEST(GmPan, TheModuleHoldsAtMost128InstrumentsAndTheRestOfTheNotesWrite8xx) {
    // 60 programs, each twice on the left channel and once on the right one: 120
    // pannings of entries for the 116 numbers the banner leaves.
    std::vector<Ev> ev{pan(0, 0, 0), pan(0, 127, 1)};
    uint32_t t = 0;
    for (int p = 0; p < 60; ++p) {
        ev.push_back(program(t, p, 0));
        ev.push_back(program(t, p, 1));
        for (int ch : {0, 0, 1}) {
            ev.push_back(on(t, 60, ch));
            ev.push_back(off(t + 24, 60, ch));
            t += 48;
        }
    }
    const Converted x = convertwith(song(ev), defaultbank(), "gmpan-limit");
    ASSERT_EQ(x.xm.instruments, 128);
    ASSERT_EQ(x.xm.instrs.size(), 128u);
    // Each note either starts on an instrument at its channel's panning or writes it;
    // row 2 k holds the note of tick 48 k, every third one on the right.
    int onown = 0, written = 0;
    const auto rows = x.xm.songrows();
    for (size_t r = 0; r < rows.size(); ++r)
        for (const XmCell& cell : *rows[r]) {
            if (cell.note != 49) continue;
            ASSERT_GE(cell.instrument, 1);
            ASSERT_LE(cell.instrument, 116);
            const int sample = x.xm.instrs[cell.instrument - 1].samples.at(0).pan;
            const int heard = cell.effect == 0x08 ? cell.param : sample;
            EXPECT_EQ(heard, r / 2 % 3 == 2 ? 254 : 0) << "row " << r;
            onown += cell.effect != 0x08;
            written += cell.effect == 0x08;
        }
    EXPECT_EQ(onown + written, 180);
    EXPECT_EQ(written, 4) << "the last four programs' right-hand notes";
    EXPECT_EQ(x.outcome.mix.pans, 4u);
}

}  // namespace
