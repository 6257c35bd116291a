// The General MIDI mode end to end: the built program's module read by libxmp and
// libopenmpt, whose own timing must agree with the conversion report's.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"
#include "report/walk.h"

using namespace testsupport;

namespace {

struct Gm {
    RunResult run;
    Bytes xm;
    report::Walk walk;
};

Gm convertgm(const Bytes& midi, const std::vector<std::string>& extra) {
    Gm g;
    Scratch dir("gm");
    writebank(dir.dir, defaultbank());
    EXPECT_TRUE(writefile(dir.path("song.mid"), midi));
    RunOptions o;
    o.args = {"--gm", "-y", "-b", dir.dir};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.args.push_back(dir.path("song.mid"));
    o.args.push_back(dir.path("song.xm"));
    g.run = runprogram(PELOMAR_EXE, dir.dir, "", o);
    EXPECT_EQ(g.run.status, 0) << g.run.out << g.run.err;
    g.xm = readfile(dir.path("song.xm"));
    EXPECT_EQ(report::walk(g.xm.data(), g.xm.size(), g.walk), "");
    return g;
}

// A number from the flat JSON report.
double field(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << name << " in " << json;
        return NAN;
    }
    return std::atof(json.c_str() + at + name.size() + 3);
}

// libxmp's clock at the first frame of every tick, by row in play order.
std::map<std::pair<int, int>, double> xmpticktimes(const Bytes& xm, double& total) {
    std::map<std::pair<int, int>, double> at;
    xmp_context ctx = xmp_create_context();
    EXPECT_EQ(xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())), 0);
    xmp_start_player(ctx, 4000, XMP_FORMAT_MONO);  // the lowest rate: only the clock matters
    xmp_frame_info fi;
    int row = -1, lastpos = -1, lastrow = -1;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) break;
        if (fi.pos != lastpos || fi.row != lastrow) {
            row++;
            lastpos = fi.pos;
            lastrow = fi.row;
        }
        // time counts the frame just played.
        at.emplace(std::make_pair(row, fi.frame), fi.time / 1000.0 - fi.frame_time / 1e6);
    }
    total = fi.total_time / 1000.0;
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return at;
}

// Checks a converted module against both players' timing.
void expectplayersagree(const Gm& g) {
    ASSERT_FALSE(g.walk.notes.empty());
    const double row = g.walk.duration / g.walk.rows;  // a mean row, for the duration bound

    double xmptotal = 0;
    auto ticks = xmpticktimes(g.xm, xmptotal);
    EXPECT_NEAR(xmptotal, g.walk.duration, row) << "libxmp's duration";
    int missing = 0;
    double worst = 0;
    for (const report::Note& n : g.walk.notes) {
        auto it = ticks.find({static_cast<int>(n.row), n.tick});
        if (it == ticks.end()) {
            missing++;
            continue;
        }
        worst = std::max(worst, std::fabs(it->second - n.on));
    }
    EXPECT_EQ(missing, 0) << "notes at rows and ticks libxmp never played";
    // libxmp counts whole milliseconds.
    EXPECT_LE(worst, 0.002) << "libxmp's note times";

    // libopenmpt reckons a tick in whole samples of 48 kHz, cut down: it runs up to one
    // sample a tick fast against the module's own clock. Its row times are checked against
    // that clock, kept the same way from the walk's speeds and BPMs.
    std::vector<double> mpt(g.walk.rows + 1, 0.0);
    for (uint32_t r = 0; r < g.walk.rows; ++r)
        mpt[r + 1] = mpt[r] + g.walk.rowspeed[r] * std::floor(120000.0 / g.walk.rowbpm[r]) / 48000;
    int error = 0;
    openmpt_module* mod = openmpt_module_create_from_memory2(g.xm.data(), g.xm.size(), nullptr, nullptr, nullptr,
                                                             nullptr, &error, nullptr, nullptr);
    ASSERT_NE(mod, nullptr) << error;
    EXPECT_NEAR(openmpt_module_get_duration_seconds(mod), mpt.back(), row) << "libopenmpt's duration";
    // Each lookup replays the song from its start: about 200 rows spread over it.
    const uint32_t every = std::max(1u, g.walk.rows / 200);
    double rowworst = 0;
    uint32_t r = 0;
    for (int o = 0; o < openmpt_module_get_num_orders(mod); ++o) {
        const int rows = openmpt_module_get_pattern_num_rows(mod, openmpt_module_get_order_pattern(mod, o));
        for (int k = 0; k < rows && r < g.walk.rows; ++k, ++r)
            if (r % every == 0) rowworst = std::max(rowworst, std::fabs(openmpt_module_set_position_order_row(mod, o, k) - mpt[r]));
    }
    EXPECT_EQ(r, g.walk.rows);
    EXPECT_LE(rowworst, 0.001) << "libopenmpt's row times";
    std::printf("[ durations ] module %.3f s, libxmp %.3f s, libopenmpt %.3f s\n", g.walk.duration, xmptotal,
                openmpt_module_get_duration_seconds(mod));
    openmpt_module_destroy(mod);
}

TrackBuilder& note(TrackBuilder& t, uint32_t delta, int key, uint32_t length) {
    return t.on(delta, 0, key).off(length, 0, key);
}

TEST(GmPlayers, ShortNotesOddDivisionAndTempoChangesPlayWhereTheReportSays) {
    // Division 96 at 7 rows: rows fall between ticks; notes shorter than a row; three tempos.
    TrackBuilder t;
    t.tempo(0, 510000);
    for (int i = 0; i < 120; ++i) {
        if (i == 40) t.tempo(0, 652173);
        if (i == 80) t.tempo(0, 333333);
        note(t, static_cast<uint32_t>(5 + i % 7), 48 + i % 24, static_cast<uint32_t>(3 + i % 11));
    }
    t.end(200);
    Gm g = convertgm(smf(0, 96, {t}), {"-r", "7", "--report=json"});
    ASSERT_EQ(g.run.status, 0);
    EXPECT_EQ(field(g.run.out, "lost"), 0);
    EXPECT_EQ(field(g.run.out, "midi_notes"), 120);
    EXPECT_NEAR(field(g.run.out, "module_seconds"), g.walk.duration, 1e-5);
    expectplayersagree(g);
}

TEST(GmPlayers, RealGeneralMidiFilesPlayWhereTheReportSays) {
    const char* files[] = {"/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid",
                           "/usr/share/games/openttd/baseset/openmsx/5432gone_redfarn.mid",
                           "/usr/share/planetblupi/music/music006.mid"};
    int found = 0;
    for (const char* f : files) {
        if (access(f, R_OK) != 0) continue;
        found++;
        SCOPED_TRACE(f);
        Gm g = convertgm(readfile(f), {"--report=json"});
        ASSERT_EQ(g.run.status, 0);
        EXPECT_EQ(field(g.run.out, "lost"), 0);
        EXPECT_LT(std::fabs(field(g.run.out, "drift_ms_per_minute")), 5);
        expectplayersagree(g);
    }
    if (!found) GTEST_SKIP() << "no real General MIDI files: install openttd-openmsx or planetblupi-music-midi";
}

TEST(GmReport, SeesWhatTheClassicConversionLosesDelaysAndDrifts) {
    // Without --gm: at 8 rows, division 96, a row is 12 ticks. The note inside row 0
    // vanishes and the others, on rows, sound five of a row's six ticks late. 120 quarter
    // notes a minute fit exactly (speed 6, 240 BPM); 117.6 become 235 BPM instead of
    // 235.29, 75 ms a minute slow.
    struct Case {
        uint32_t tempo;
        double offsetms, drift;
    } cases[] = {{500000, 5 * 2.5e3 / 240, 0}, {510000, 5 * 2.5e3 / 235 + 20.4 * 75 / 60, 75}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tempo);
        TrackBuilder t;
        t.tempo(0, k.tempo);
        note(t, 5, 40, 4);
        for (int i = 0; i < 80; ++i) note(t, i == 0 ? 87 : 48, 60 + i % 12, 48);
        t.end(0);
        Scratch dir("gmreport");
        writebank(dir.dir, defaultbank());
        ASSERT_TRUE(writefile(dir.path("song.mid"), smf(0, 96, {t})));
        RunOptions o;
        o.args = {"-y", "-r", "8", "--report=json", "-b", dir.dir, dir.path("song.mid"), dir.path("song.xm")};
        RunResult run = runprogram(PELOMAR_EXE, dir.dir, "", o);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(field(run.out, "midi_notes"), 81);
        EXPECT_EQ(field(run.out, "lost"), 1);
        // The offset is the median error: five ticks, plus the drift at the song's middle (20.4 s).
        EXPECT_NEAR(field(run.out, "offset_ms"), k.offsetms, 1.5);
        EXPECT_NEAR(field(run.out, "drift_ms_per_minute"), k.drift, 2);
    }
}

TEST(GmPlayers, TheTextReportAndAutoRowsSpeakUp) {
    TrackBuilder t;
    for (int i = 0; i < 8; ++i) note(t, 0, 60 + i, 32);  // triplet eighths at division 96
    t.end(0);
    Gm g = convertgm(smf(0, 96, {t}), {"--report"});
    EXPECT_NE(g.run.out.find("Rows: 6 rows per quarter note: 8 of 8 note-ons fall exactly on a row"), std::string::npos)
        << g.run.out;
    EXPECT_NE(g.run.out.find("sounding in the module   8 (lost 0"), std::string::npos) << g.run.out;
}

}  // namespace

namespace {

TEST(GmCommandLine, SettingsThatOnlyGeneralMidiModeKnowsAreRefusedElsewhere) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-r", "auto"}, "-r auto needs --gm"},
        {{"--gm", "-r", "33"}, "must be 1 to 32"},
        {{"--gm", "-r", "0"}, "must be 1 to 32"},
        {{"--gm", "--report=xml"}, "--report takes"},
        {{"--gm=1"}, "takes no value"},
    };
    Scratch dir("gmcli");
    TrackBuilder t;
    note(t, 0, 60, 96).end(0);
    ASSERT_TRUE(writefile(dir.path("song.mid"), smf(0, 96, {t})));
    for (const Case& k : cases) {
        RunOptions o;
        o.args = k.args;
        o.args.push_back(dir.path("song.mid"));
        RunResult run = runprogram(PELOMAR_EXE, dir.dir, "", o);
        EXPECT_EQ(run.status, 64) << k.args[0];
        EXPECT_NE(run.err.find(k.says), std::string::npos) << run.err;
    }
}

}  // namespace
