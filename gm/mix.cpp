// The controller mixer of the General MIDI pass: each note's volume, pitch and panning in its cells.
#include "gm/mix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/xmlayout.h"
#include "gm/bend.h"
#include "gm/controls.h"
#include "gm/panning.h"
#include "gm/timing.h"
#include "xm/slide.h"

namespace gm {

double reftick(const Note& n, uint32_t row, uint16_t division, int rpq) {
    return std::max<double>(n.on, rowmiddle(row, division, rpq));
}

uint8_t xmvolume(double level, double loudness) {
    const double v = xm::kMaxVolume * level * loudness;
    long r = std::lround(std::min(v, double(xm::kMaxVolume)));
    // Volume 1 is -36 dB, not silence: a note the file plays stays audible.
    if (r == 0 && v > 0) r = 1;
    return static_cast<uint8_t>(xm::kVolSet + r);
}

namespace {

// A value a note's cells should take from a row on; due is the row it belongs to.
struct Due {
    uint32_t row, due;
};

// Writes, for every row in rows up to last, the value the row asks for when it differs
// from what the channel holds. A value waits for a free cell until the next one
// supersedes it.
template <class Value, class Put>
void follow(const std::vector<Due>& rows, uint32_t last, int current, Value value, Put put, uint32_t& written,
            uint32_t& late, uint32_t& dropped) {
    for (size_t i = 0; i < rows.size() && rows[i].row <= last; ++i) {
        const int v = value(rows[i].row);
        if (v < 0 || v == current) continue;
        const uint32_t until = i + 1 < rows.size() ? std::min(last, rows[i + 1].row - 1) : last;
        uint32_t q = rows[i].row;
        while (q <= until && !put(q, v)) ++q;
        if (q > until) {
            dropped++;
            continue;
        }
        written++;
        late += q > rows[i].due;
        current = v;
    }
}

// The channel controllers of every note in its cells: volume, pitch and panning at its
// onset and in each row it sounds in. Volume and panning of a row are the values in
// effect at its middle: a volume-column write acts on the row's first tick, and the
// middle keeps a ramp or a step within half a row of the MIDI file's, early or late
// alike. Pitch likewise, where a fine slide sets it on the row's first tick; a
// portamento aims at the bend at the row's end, which it reaches on the row's last tick.
class Mixer {
public:
    Mixer(const Controls& controls, const Bends& bends, const std::vector<Note>& notes,
          const PanVariants& variants, uint16_t division, int rpq, xm::Module& m)
        : controls_(controls), bends_(bends), notes_(notes), variants_(variants), m_(m), division_(division),
          rpq_(rpq),
          freefx_(m.rows), needfx_(m.rows) {
        // Channels without a controller or a bend in the whole file need no look at all.
        std::vector<std::pair<uint32_t, int>> steps;
        for (uint8_t ch = 0; ch < 16; ++ch) {
            steady_[ch] = controls_.steady(ch);
            steps.clear();
            bends_.changes(ch, 0, 0xFFFFFFFFu, steps);
            unbent_[ch] = steps.empty() && bends_.at(ch, 0) == 0;
        }
        for (uint32_t r = 0; r < m.rows; ++r) {
            for (int ch = 0; ch < m.channels; ++ch) freefx_[r] += cell(r, ch).effect == 0;
            if (r > 0 && r < m.timing.size())
                needfx_[r] = (m.timing[r].speed != m.timing[r - 1].speed) + (m.timing[r].bpm != m.timing[r - 1].bpm);
        }
    }

    // Whether any channel has controllers to follow, or bends.
    bool controlled() const { return std::find(steady_, steady_ + 16, false) != steady_ + 16; }
    bool bent() const { return std::find(unbent_, unbent_ + 16, false) != unbent_ + 16; }

    // Each of these works on a note's cells after the pass wrote its note and release.
    void volume(const Placed& p) {
        Span s;
        const Note& n = notes_[p.note];
        if (steady_[n.midichannel & 15] || !span(p, s)) return;
        const double ref = reftick(n, s.onrow);
        changerows(n.midichannel, ref, s);
        xm::MixCounts& k = m_.mix;
        follow(
            changes_, s.last, cell(s.onrow, p.channel).volume,
            [&](uint32_t r) { return int(xmvolume(n.level, controls_.at(n.midichannel, mid(r)).loudness())); },
            [&](uint32_t r, int v) {
                xm::Cell& c = cell(r, p.channel);
                if (c.note || c.volume) return false;
                c.volume = static_cast<uint8_t>(v);
                return true;
            },
            k.volumes, k.volumeslate, k.volumesdropped);
    }

    // A new note resets the channel's pitch to its own: its bend's rest goes into its
    // first row, a delayed note's into the next (the delay holds the effect column, and
    // the note's start resets any slide before it). Then every row whose bend differs
    // from the channel's pitch gets the slide that reaches it, and a row that leaves the
    // pitch short of the bend at its end is followed by the next.
    void pitch(const Placed& p) {
        Span s;
        const Note& n = notes_[p.note];
        if (!n.bends || unbent_[n.midichannel & 15] || !span(p, s)) return;
        const uint8_t ch = n.midichannel;
        bendsteps_.clear();
        bends_.changes(ch, n.on, endtick(s.last), bendsteps_);
        bendrows_.clear();
        for (const auto& step : bendsteps_) {
            const uint32_t r = std::max(s.onrow, rowat(step.first));
            if (bendrows_.empty() || bendrows_.back() != r) bendrows_.push_back(r);
        }
        xm::MixCounts& k = m_.mix;
        int current = 0;
        size_t i = 0;
        for (uint32_t r = s.onrow;;) {
            while (i < bendrows_.size() && bendrows_[i] <= r) ++i;
            const int speed = m_.timing[r].speed;
            const int toend = bends_.at(ch, endtick(r)) - n.bendnote;
            // A portamento glides over the row and aims at its end; a fine slide holds
            // its pitch over the whole row and aims at its middle, to be as near the
            // file early in the row as late.
            xm::Slide slide = xm::slide(current, toend, speed);
            int aim = toend;
            if (!gliding(slide)) {
                aim = bends_.at(ch, static_cast<uint32_t>(mid(r))) - n.bendnote;
                slide = xm::slide(current, aim, speed);
                if (gliding(slide)) {
                    aim = toend;
                    slide = xm::slide(current, toend, speed);
                }
            }
            if (aim != current) {
                xm::Cell& c = cell(r, p.channel);
                if (!(r == s.onrow && p.on.tick > 0) && !c.effect && takefx(r)) {
                    c.effect = slide.effect;
                    c.param = slide.param;
                    current = slide.reached;
                    k.slides++;
                } else if (r == s.onrow) {
                    k.bendslate++;
                }
                k.pitchoff += std::abs(current - aim) * 10 > kTenCents;
            }
            uint32_t next;
            if (current != toend)
                next = r + 1;
            else if (i < bendrows_.size())
                next = bendrows_[i];
            else
                break;
            if (next > s.last) break;
            r = next;
        }
    }

    // A note with its instrument number takes the sample's panning: a melodic note
    // gets the instrument that carries its onset's panning where there is one, and
    // else its panning is written at the note-on, in the note's cell if the effect
    // column is free, else in the next row. A note released by a key-off at the next
    // row's start may take it there: its release still sounds.
    void pan(const Placed& p) {
        Span s;
        if (steady_[notes_[p.note].midichannel & 15] || !span(p, s)) return;
        if (p.rel.tick == 0 && p.rel.row > s.last && p.rel.row < m_.rows &&
            cell(p.rel.row, p.channel).note == xm::kKeyOff)
            s.last = p.rel.row;
        const Note& n = notes_[p.note];
        const uint8_t ch = n.midichannel;
        const double ref = reftick(n, s.onrow);
        changerows(ch, ref, s);
        auto panat = [&](double tick) {
            const int v = controls_.at(ch, tick).pan;
            return v < 0 ? -1 : xmpan(n.pan, v);
        };
        xm::MixCounts& k = m_.mix;
        int current = !n.samplepan ? -1 : n.carried >= 0 ? xmpan(n.pan, n.carried) : n.pan;
        const int onset = panat(ref);
        if (!n.samplepan && variants_.planned()) {
            if (const uint8_t i = variants_.instrument(n.instrument, onset)) {
                cell(s.onrow, p.channel).instrument = i;
                current = variants_.samplepan(n.instrument, onset);
            }
        }
        if (onset >= 0 && onset != current) {
            xm::Cell& c = cell(s.onrow, p.channel);
            if (!c.effect && takefx(s.onrow)) {
                c.effect = xm::kFxPan;
                c.param = panparam(onset);
                current = onset;
                k.pans++;
            } else if (s.last == s.onrow) {
                k.pansdropped++;
            } else if (!changes_.empty() && changes_.front().row == s.onrow + 1) {
                changes_.front().due = s.onrow;
            } else {
                changes_.insert(changes_.begin(), Due{s.onrow + 1, s.onrow});
            }
        }
        follow(
            changes_, s.last, current, [&](uint32_t r) { return panat(mid(r)); },
            [&](uint32_t r, int v) {
                xm::Cell& c = cell(r, p.channel);
                if (c.note && c.note != xm::kKeyOff) return false;
                if (!c.effect && takefx(r)) {
                    c.effect = xm::kFxPan;
                    c.param = panparam(v);
                } else if (!c.volume && !c.note) {
                    // Sixteen steps, about a third of a decibel from the exact panning.
                    c.volume = static_cast<uint8_t>(xm::kVolPan | std::min(15, (v + 8) / 16));
                } else {
                    return false;
                }
                return true;
            },
            k.pans, k.panslate, k.pansdropped);
    }

private:
    static constexpr int kTenCents = 64;  // in tenths of a unit: 6.4 units
    static bool gliding(const xm::Slide& s) { return s.effect == xm::kFxPortaUp || s.effect == xm::kFxPortaDown; }

    // The rows a note sounds in: from its onset row to the row before its end, or to
    // the row of a release inside a row, whose first ticks it still sounds in.
    struct Span {
        uint32_t onrow = 0, last = 0;
    };
    bool span(const Placed& p, Span& s) const {
        if (p.channel < 0 || p.on.row >= m_.rows) return false;
        s.onrow = p.on.row;
        const int64_t last = std::min<int64_t>(p.rel.tick > 0 ? p.rel.row : int64_t(p.rel.row) - 1, m_.rows - 1);
        s.last = last > s.onrow ? static_cast<uint32_t>(last) : s.onrow;
        return true;
    }
    // The rows after the onset row whose middle follows a change of ch's controllers.
    void changerows(uint8_t ch, double ref, const Span& s) {
        changes_.clear();
        if (s.last == s.onrow) return;
        const ChannelState *first, *end;
        controls_.between(ch, ref, mid(s.last), first, end);
        for (const ChannelState* c = first; c != end; ++c) {
            const uint32_t r = std::max(s.onrow + 1, rowof(c->tick));
            if (changes_.empty() || changes_.back().row != r) changes_.push_back(Due{r, r});
        }
    }
    double mid(uint32_t row) const { return rowmiddle(row, division_, rpq_); }
    double reftick(const Note& n, uint32_t row) const { return gm::reftick(n, row, division_, rpq_); }
    // The first row whose middle is at or after tick.
    uint32_t rowof(uint32_t tick) const {
        const int64_t num = 2 * int64_t(tick) * rpq_ - division_;
        return num <= 0 ? 0 : static_cast<uint32_t>((num + 2 * division_ - 1) / (2 * division_));
    }
    // The row a tick falls in, and the last whole tick before a row's end.
    uint32_t rowat(uint32_t tick) const { return static_cast<uint32_t>(uint64_t(tick) * rpq_ / division_); }
    uint32_t endtick(uint32_t row) const {
        return static_cast<uint32_t>(((uint64_t(row) + 1) * division_ + rpq_ - 1) / rpq_ - 1);
    }
    xm::Cell& cell(uint32_t row, int ch) { return m_.cells[size_t(row) * m_.channels + ch]; }
    // An effect column may go to the mix only while the row keeps enough free ones for
    // its speed and BPM changes, which keep the module's clock.
    bool takefx(uint32_t row) {
        if (freefx_[row] <= needfx_[row]) return false;
        freefx_[row]--;
        return true;
    }
    // 8xx has no effect memory, yet a parameter of 0 is never written: pan 1 for 0 is
    // 24 dB down on the far side instead of silent.
    static uint8_t panparam(int v) { return static_cast<uint8_t>(std::max(1, v)); }

    const Controls& controls_;
    const Bends& bends_;
    const std::vector<Note>& notes_;
    const PanVariants& variants_;
    xm::Module& m_;
    int division_, rpq_;
    std::vector<uint8_t> freefx_, needfx_;
    bool steady_[16] = {}, unbent_[16] = {};
    std::vector<Due> changes_;
    std::vector<std::pair<uint32_t, int>> bendsteps_;
    std::vector<uint32_t> bendrows_;
};

}  // namespace

void mix(const Controls& controls, const Bends& bends, const std::vector<Note>& notes, const PanVariants& variants,
         const std::vector<Placed>& placed, uint16_t division, int rpq, xm::Module& m) {
    Mixer mixer(controls, bends, notes, variants, division, rpq, m);
    if (mixer.controlled())
        for (const Placed& p : placed) mixer.volume(p);
    if (mixer.bent())
        for (const Placed& p : placed) mixer.pitch(p);
    if (mixer.controlled())
        for (const Placed& p : placed) mixer.pan(p);
}

}  // namespace gm
