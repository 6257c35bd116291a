// The General MIDI mode's run and the conversion report.
#include "gm/convert.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <sys/stat.h>

#include "bank/instrlist.h"
#include "common/console.h"
#include "common/fail.h"
#include "app/driver.h"
#include "gm/controls.h"
#include "gm/drums.h"
#include "gm/mode.h"
#include "gm/pass.h"
#include "report/report.h"
#include "midi/score.h"
#include "midi/file.h"
#include "xm/modulebytes.h"
#include "report/walk.h"
#include "xm/writer.h"

namespace {

constexpr int kMaxInstruments = 128;

// The drum and melodic notes with their cell bytes, and how each should sound. Drum
// keys are counted and packed into instruments first, as they come first in the module.
std::vector<GmNote> gmnotes(const midi::Score& score, int transpose, int rpq, GmMode& mode, InstrList& bank,
                            std::vector<ExpectedNote>& expected, int& druminstruments) {
    const midi::TempoMap map = score.tempomap();
    const GmControls controls(score);
    // Channel 10's CC10 at a hit's onset as the mix sees it (at its row's middle, or
    // its note-on when later); most files set it once.
    const GmChannelState *firstpan, *endpan;
    controls.between(kDrumChannel, -1, 4294967296.0, firstpan, endpan);
    constexpr int kChanges = -2;
    int onepan = firstpan != endpan ? firstpan->pan : -1;
    for (const GmChannelState* c = firstpan; c != endpan; ++c)
        if (c->pan != onepan) onepan = kChanges;
    auto drumpan = [&](const midi::ScoreNote& n) {
        if (onepan != kChanges) return onepan;
        const uint32_t row = static_cast<uint32_t>(uint64_t(n.on) * uint64_t(rpq) / map.division());
        return int(controls.at(kDrumChannel, std::max<double>(n.on, rowmiddle(row, map.division(), rpq))).pan);
    };
    auto isdrum = [&](const midi::ScoreNote& n) { return mode.drumson && n.channel == kDrumChannel; };
    std::bitset<128> melodic;
    for (const midi::ScoreNote& n : score.notes) {
        double seconds;
        if (!isdrum(n))
            melodic.set(bank.alias(n.program) & 0x7F);
        else if (mode.drums.plays(n.program, n.key, seconds))
            mode.drums.count(n.program, n.key);
    }
    druminstruments = 0;
    if (mode.drumson) {
        // The module holds at most 128 instruments, the banner's among them.
        const int budget = kMaxInstruments - kBannerInstruments - static_cast<int>(melodic.count());
        mode.drums.plan(budget);
        if (onepan != -1) {
            DrumHit hit;
            for (const midi::ScoreNote& n : score.notes)
                if (isdrum(n) && mode.drums.hit(n.program, n.key, n.velocity, hit))
                    mode.drums.countpan(hit.instrument, drumpan(n));
            mode.drums.planpans(budget - mode.drums.ninstruments());
        }
        druminstruments = mode.drums.ninstruments();
    }
    std::vector<GmNote> notes;
    notes.reserve(score.notes.size());
    expected.assign(score.notes.size(), ExpectedNote{});
    const std::vector<GmEnd> ends = gmends(score, controls);
    const GmBends bends(score);
    for (size_t i = 0; i < score.notes.size(); ++i) {
        const midi::ScoreNote& n = score.notes[i];
        if (!isdrum(n)) {
            GmNote g = gmmelodicnote(n, transpose, bank, druminstruments);
            if (!ends.empty()) {
                g.off = ends[i].off;
                g.cut = ends[i].cut;
            }
            gmbendnote(g, bends);
            notes.push_back(g);
            expected[i].note = g.xmnote;
            if (g.off != n.off || g.cut) expected[i].off = g.off;
            continue;
        }
        double seconds = 0;
        DrumHit hit;
        if (!mode.drums.plays(n.program, n.key, seconds) || !mode.drums.hit(n.program, n.key, n.velocity, hit))
            continue;
        GmNote g;
        g.on = n.on;
        // A hit rings as long as its sample; it keeps its channel from other notes meanwhile.
        const double end = std::isfinite(seconds) ? map.tickat(map.seconds(n.on) + seconds) : double(score.end);
        g.off = static_cast<uint32_t>(std::min(std::ceil(end), 4294967295.0));
        g.midichannel = n.channel;
        g.xmnote = hit.note;
        g.instrument = hit.instrument;
        if (onepan != -1) {
            int carried;
            g.instrument = mode.drums.panned(hit.instrument, drumpan(n), carried);
            g.carried = static_cast<int8_t>(carried);
        }
        g.level = static_cast<float>((hit.volume - 0x10) / 64.0);
        g.pan = hit.pan;
        g.samplepan = true;  // the kit's instruments carry each key's panning, moved by `carried`
        g.oneshot = hit.oneshot;
        // All sound off silences a hit still ringing; its release is not measured, as
        // for every hit.
        if (!ends.empty() && ends[i].cut && ends[i].off < g.off) {
            g.off = ends[i].off;
            g.cut = true;
            g.oneshot = false;
        }
        notes.push_back(g);
        expected[i] = ExpectedNote{hit.note, hit.oneshot};
    }
    return notes;
}

}  // namespace

std::string gmtitle(const std::string& title) {
    std::string out;
    bool shown = false, high = false;
    for (const char ch : title) {
        const auto c = static_cast<unsigned char>(ch);
        // A UTF-8 continuation byte belongs to the character already shown.
        const bool continuation = high && c >= 0x80 && c < 0xC0;
        high = c >= 0x80;
        if (continuation) continue;
        const bool ascii = c >= 0x20 && c < 0x7F;
        out += ascii ? ch : '?';
        shown = shown || (c > 0x20 && c != 0x7F);  // a letter, a sign or another script's character
    }
    return shown ? out : "";
}

int convertgm(FILE* in, FILE* out, const std::string& outname, const GmOptions& options, GmMode& mode,
              InstrList& bank, GmOutcome& outcome) {
    midi::midiFile file;
    file.read(in);
    std::fclose(in);
    refusemidi(file, std::max(1, options.rows));
    common::say("Processing MIDI file (General MIDI mode)...\n");
    const midi::Score score = midi::readscore(file);

    GmSettings settings;
    settings.transpose = options.transpose;
    settings.rows = options.rows;
    if (!settings.rows) {
        std::string why;
        settings.rows = gmautorows(score, why);
        if (!settings.rows)
            common::fail(1,
                         "The MIDI file is too long, too fast or too slow for every rows setting from 4 to 32 rows per "
                         "quarter note.\n");
        common::say("Rows: %s.\n", why.c_str());
    }
    int druminstruments = 0;
    const std::vector<GmNote> notes =
        gmnotes(score, settings.transpose, settings.rows, mode, bank, outcome.expected, druminstruments);
    settings.instruments = kMaxInstruments - kBannerInstruments - druminstruments;
    GmModule module;
    std::string error = gmpass(score, notes, settings, module);
    if (!error.empty()) common::fail(1, error);
    common::say("Using %d channels in XM file.\n", module.channels);
    if (module.stolen || module.dropped)
        common::warn("Warning: more notes sound at once than 32 channels hold: %u cut short, %u left out.\n",
                     module.stolen, module.dropped);
    outcome.stolen = module.stolen + module.dropped;
    outcome.gm = true;
    outcome.mix = module.mix;

    // The melodic instruments as the pass numbered them, or the bank's numbering.
    std::vector<InstrCopy> melodic;
    for (const GmInstrument& i : module.instruments)
        melodic.push_back(InstrCopy{static_cast<uint8_t>(i.source - druminstruments - 1), i.pan});
    if (module.instruments.empty())
        for (int i = 0; i < bank.ninstr(); ++i) melodic.push_back(InstrCopy{static_cast<uint8_t>(i), -1});
    const int instruments = druminstruments + static_cast<int>(melodic.size()) + kBannerInstruments;
    const std::string title = gmtitle(score.title);
    const std::vector<uint8_t> bytes =
        gmmodulebytes(module, title.empty() ? outname.c_str() : title.c_str(), static_cast<uint16_t>(instruments));
    const XmOut xmout{out, outname};
    xmwrite(xmout, bytes.data(), bytes.size());
    common::say("%u patterns of up to %u rows written (%u rows).\n",
                (module.rows + module.patternrows - 1) / module.patternrows, module.patternrows, module.rows);
    mode.drums.write(xmout);
    writeinstruments(xmout, bank, druminstruments, melodic);
    if (std::fclose(out) != 0) writefailed(outname);
    return 0;
}

int printreport(const std::string& input, const std::string& output, int transpose, const GmOutcome& outcome,
                bool json) {
    FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) common::fail(1, "The report cannot read " + input + ".\n");
    midi::midiFile file;
    file.read(in);
    std::fclose(in);
    const midi::Score score = midi::readscore(file);
    // A module written to a FIFO or a device cannot be read back.
    struct stat st;
    if (stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        common::warn("No report: %s is not a regular file to read the module back from.\n", output.c_str());
        return 0;
    }
    FILE* xm = std::fopen(output.c_str(), "rb");
    if (!xm) common::fail(1, "The report cannot read " + output + ".\n");
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, xm)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(xm);
    xmwalk::Walk walk;
    std::string error = xmwalk::walk(bytes.data(), bytes.size(), walk);
    if (!error.empty()) common::fail(1, "The report cannot walk " + output + ": " + error + ".\n");
    const std::vector<ExpectedNote> expected =
        outcome.expected.size() == score.notes.size() ? outcome.expected : classicexpected(score, transpose);
    Report report = comparenotes(score, expected, walk, outcome.stolen);
    report.gm = outcome.gm;
    report.mix = outcome.mix;
    std::fputs((json ? reportjson(report) : reporttext(report)).c_str(), stdout);
    std::fflush(stdout);
    return 0;
}
