// The notes of a General MIDI conversion as the pass takes them, melodic and drum alike.
#include "gm/notes.h"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "bank/instrlist.h"
#include "common/xmlayout.h"
#include "gm/bend.h"
#include "gm/controls.h"
#include "gm/drums.h"
#include "gm/settings.h"
#include "gm/timing.h"
#include "xm/writer.h"

namespace gm {
namespace {

bool isdrum(const Drums& drums, const midi::ScoreNote& n) { return drums.haskits() && n.channel == kDrumChannel; }

// Channel 10's CC10 at a hit's onset as the mix sees it (at its row's middle, or its
// note-on when later); most files set it once.
class DrumPan {
public:
    DrumPan(const Controls& controls, uint16_t division, int rpq)
        : controls_(controls), one_(controls.onepan(kDrumChannel)), division_(division), rpq_(rpq) {}
    // Whether channel 10 sets CC10 at all.
    bool set() const { return one_ != -1; }
    int at(const midi::ScoreNote& n) const {
        if (one_ != Controls::kChanges) return one_;
        const uint32_t row = static_cast<uint32_t>(uint64_t(n.on) * uint64_t(rpq_) / division_);
        return int(controls_.at(kDrumChannel, std::max<double>(n.on, rowmiddle(row, division_, rpq_))).pan);
    }

private:
    const Controls& controls_;
    int one_;
    uint16_t division_;
    int rpq_;
};

// Counts the drum keys that play and packs them into the instruments the melodic
// entries leave, then the copies at channel 10's pannings. Returns the kit instruments.
int plandrums(const midi::Score& score, const DrumPan& pan, Drums& drums, const bank::InstrList& bank) {
    std::bitset<128> melodic;
    for (const midi::ScoreNote& n : score.notes) {
        double seconds;
        if (!isdrum(drums, n))
            melodic.set(bank.alias(n.program) & 0x7F);
        else if (drums.plays(n.program, n.key, seconds))
            drums.count(n.program, n.key);
    }
    if (!drums.haskits()) return 0;
    // The module holds at most 128 instruments, the banner's among them.
    const int budget = xm::kMaxInstruments - xm::kBannerInstruments - static_cast<int>(melodic.count());
    drums.plan(budget);
    if (pan.set()) {
        DrumHit hit;
        for (const midi::ScoreNote& n : score.notes)
            if (isdrum(drums, n) && drums.hit(n.program, n.key, n.velocity, hit))
                drums.countpan(hit.instrument, pan.at(n));
        drums.planpans(budget - drums.ninstruments());
    }
    return drums.ninstruments();
}

// A melodic note with its cell bytes; its bank entry is numbered on first use, after
// base instruments that come first (the drum kits).
Note melodicnote(const midi::ScoreNote& n, int transpose, bank::InstrList& bank, int base) {
    Note g;
    g.on = n.on;
    g.off = n.off;
    g.midichannel = n.channel;
    g.xmnote = xm::note(n.key, transpose);
    g.instrument = static_cast<uint8_t>(base + bank.getnew(n.program) + 1);
    const double v = std::min<int>(n.velocity, 127) / 127.0;
    g.level = static_cast<float>(v * v);
    return g;
}

// Lets a melodic note follow its channel's pitch bend: the whole semitones of the bend
// at its note-on, the nearest, go into its note byte; the pass slides the rest.
void bendnote(Note& note, const Bends& bends) {
    const int units = bends.at(note.midichannel, note.on);
    // Nearest, half away from zero: the rest stays within a quarter tone, one fine slide.
    int whole = units >= 0 ? (units + 32) / 64 : -((-units + 32) / 64);
    // Note bytes 1..96: 97 is the key-off.
    whole = std::clamp(whole, 1 - note.xmnote, 96 - note.xmnote);
    note.xmnote = static_cast<uint8_t>(note.xmnote + whole);
    note.bendnote = static_cast<int16_t>(64 * whole);
    note.bends = true;
}

// A drum note-on as the pass takes it, and how it should sound; false when its key
// plays nothing. end: how the controls end it, null when they end no note.
bool drumnote(const midi::ScoreNote& n, const End* end, const midi::Score& score, const midi::TempoMap& map,
              const DrumPan& pan, Drums& drums, Note& g, report::ExpectedNote& expected) {
    double seconds = 0;
    DrumHit hit;
    if (!drums.plays(n.program, n.key, seconds) || !drums.hit(n.program, n.key, n.velocity, hit)) return false;
    g.on = n.on;
    // A hit rings as long as its sample; it keeps its channel from other notes meanwhile.
    const double ring = std::isfinite(seconds) ? map.tickat(map.seconds(n.on) + seconds) : double(score.end);
    g.off = static_cast<uint32_t>(std::min(std::ceil(ring), 4294967295.0));
    g.midichannel = n.channel;
    g.xmnote = hit.note;
    g.instrument = hit.instrument;
    if (pan.set()) {
        int carried;
        g.instrument = drums.panned(hit.instrument, pan.at(n), carried);
        g.carried = static_cast<int8_t>(carried);
    }
    g.level = static_cast<float>((hit.volume - xm::kVolSet) / double(xm::kMaxVolume));
    g.pan = hit.pan;
    g.samplepan = true;  // the kit's instruments carry each key's panning, moved by `carried`
    g.oneshot = hit.oneshot;
    // All sound off silences a hit still ringing; its release is not measured, as
    // for every hit.
    if (end && end->cut && end->off < g.off) {
        g.off = end->off;
        g.cut = true;
        g.oneshot = false;
    }
    expected = report::ExpectedNote{hit.note, hit.oneshot};
    return true;
}

}  // namespace

Notes buildnotes(const midi::Score& score, const Settings& settings, const Controls& controls, const Bends& bends,
                 Drums& drums, bank::InstrList& bank) {
    const midi::TempoMap map = score.tempomap();
    const DrumPan pan(controls, map.division(), settings.rows);
    Notes out;
    out.druminstruments = plandrums(score, pan, drums, bank);
    out.notes.reserve(score.notes.size());
    out.expected.assign(score.notes.size(), report::ExpectedNote{});
    const std::vector<End> noteends = ends(score, controls);
    for (size_t i = 0; i < score.notes.size(); ++i) {
        const midi::ScoreNote& n = score.notes[i];
        const End* end = noteends.empty() ? nullptr : &noteends[i];
        report::ExpectedNote& expected = out.expected[i];
        if (isdrum(drums, n)) {
            Note g;
            if (drumnote(n, end, score, map, pan, drums, g, expected)) out.notes.push_back(g);
            continue;
        }
        Note g = melodicnote(n, settings.transpose, bank, out.druminstruments);
        if (end) {
            g.off = end->off;
            g.cut = end->cut;
        }
        bendnote(g, bends);
        out.notes.push_back(g);
        expected.note = g.xmnote;
        if (g.off != n.off || g.cut) expected.off = g.off;
    }
    return out;
}

}  // namespace gm
