// The General MIDI pass: exact row and tick positions, drift-free tempo, channel
// allocation with stealing, and the cells of the module.
#include "gm/pass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "bank/instrlist.h"
#include "gm/controls.h"
#include "gm/panning.h"
#include "xm/slide.h"
#include "xm/writer.h"

namespace {

constexpr int kMaxDelay = 15;         // EDx and its four-bit tick
constexpr int kFinestSpeed = 16;      // more ticks per row than EDx can reach gain nothing
constexpr double kMinBpm = 32, kMaxBpm = 255;
// The module's clock against the MIDI file's, in ticks: corrections start past the
// first and end within the second, so the error stays small and centred.
constexpr double kCorrectFrom = 0.1, kCorrectTo = 0.02;
constexpr uint8_t kFxExtended = 0x0E, kFxSpeed = 0x0F, kFxKeyOff = 0x14, kNoteDelay = 0xD0, kNoteCut = 0xC0;
constexpr uint8_t kFxPan = 0x08, kVolSet = 0x10, kVolPan = 0xC0, kKeyOff = 97;
constexpr uint8_t kFxPortaUp = 0x01, kFxPortaDown = 0x02;
constexpr int kMaxVolume = 64;

bool before(const GmPos& a, const GmPos& b) { return a.row < b.row || (a.row == b.row && a.tick < b.tick); }

// BPM at one tick per row for a tempo.
double bpmpertick(uint32_t tempo, int rpq) { return 2.5e6 * rpq / tempo; }

// The exact BPM must lie inside the range, not only round into it: a clock that needs
// 31.8 BPM at the lowest or 255.3 at the highest runs away with no BPM to correct it.
std::string speedfor(uint32_t tempo, int rpq, int& speed) {
    const double k = bpmpertick(tempo, rpq);
    const double quarters = 6e7 / tempo;
    char q[32];
    std::snprintf(q, sizeof q, "%.2f", quarters);
    if (k > kMaxBpm) {
        int fit = static_cast<int>(kMaxBpm * tempo / 2.5e6);
        return std::string("A tempo of ") + q + " quarter notes per minute is too fast for " + std::to_string(rpq) +
               " rows per quarter note: use at most " + std::to_string(fit) + ".\n";
    }
    speed = std::min(kFinestSpeed, static_cast<int>(kMaxBpm / k));
    // More ticks a row than the note delay reaches would leave notes late in a row
    // without a tick of their own.
    if (speed * k < kMinBpm) {
        int fit = static_cast<int>(std::ceil(kMinBpm * tempo / 2.5e6 / kFinestSpeed));
        return std::string("A tempo of ") + q + " quarter notes per minute is too slow for " + std::to_string(rpq) +
               " rows per quarter note: use at least " + std::to_string(fit) + ".\n";
    }
    return "";
}

uint32_t rowsfor(uint32_t tick, int rpq, uint16_t division) {
    return static_cast<uint32_t>((uint64_t(tick) * rpq + division - 1) / division);
}

struct Placed {
    size_t note = 0;
    int channel = -1;
    GmPos on, rel;      // rel: where the release is written, or for a one-shot where it may end
    bool relwritten = false;
};

// A channel's last note decides what a new note may do to it.
enum Choice { Free, Cut, SameRow, StealOwn, Steal, Busy };

}  // namespace

std::string gmtiming(const midi::TempoMap& map, int rpq, uint32_t rows, std::vector<GmRowTime>& out) {
    out.assign(rows, GmRowTime{});
    const double rowticks = double(map.division()) / rpq;
    double clock = 0;
    bool correcting = false;
    for (uint32_t r = 0; r < rows; ++r) {
        int speed = 1;
        std::string why = speedfor(map.tempoat(r * rowticks), rpq, speed);
        if (!why.empty()) return why;
        const double target = map.seconds((r + 1) * rowticks);
        // A row that a tempo change cuts in two lasts what both parts last.
        const double length = target - map.seconds(r * rowticks);
        const uint32_t blended = static_cast<uint32_t>(std::lround(length * 1e6 * rpq));
        int own = speed;
        if (blended > 0 && speedfor(blended, rpq, own).empty()) speed = own;
        const double nominal = std::clamp(std::round(speed * 2.5 / length), kMinBpm, kMaxBpm);
        const double tick = 2.5 / nominal;
        auto after = [&](double bpm) { return clock + speed * 2.5 / bpm - target; };
        double bpm = nominal;
        // The nominal BPM until the rounding error it leaves passes a tenth of a tick;
        // then BPMs near it carry the error back to zero. Each step is held to about 2 %,
        // so that a correction is not heard, yet it outruns the half BPM of rounding;
        // only an error of more than a tick (a tempo beyond the BPM range for a row)
        // takes whatever BPM brings the clock closest.
        if (std::fabs(after(nominal)) > kCorrectFrom * tick) correcting = true;
        if (correcting) {
            const double left = target - clock;
            const double ideal = left > 0 ? speed * 2.5 / left : kMaxBpm;
            const double step = std::fabs(after(nominal)) > tick ? kMaxBpm : std::max(1.0, std::round(nominal * 0.02));
            auto limit = [&](double b) {
                return std::clamp(std::clamp(b, nominal - step, nominal + step), kMinBpm, kMaxBpm);
            };
            const double lo = limit(std::floor(ideal)), hi = limit(std::ceil(ideal));
            bpm = std::fabs(after(lo)) <= std::fabs(after(hi)) ? lo : hi;
            if (std::fabs(after(bpm)) <= kCorrectTo * tick) correcting = false;
        }
        out[r].speed = static_cast<uint8_t>(speed);
        out[r].bpm = static_cast<uint8_t>(bpm);
        out[r].start = clock;
        clock += speed * 2.5 / bpm;
    }
    return "";
}

GmPos gmposition(const midi::TempoMap& map, const std::vector<GmRowTime>& timing, int rpq, double tick) {
    GmPos p;
    uint64_t row = static_cast<uint64_t>(tick * rpq / map.division());
    if (row >= timing.size()) row = timing.size() - 1;
    const GmRowTime& t = timing[row];
    // The tick from the event's place in its row of MIDI time, not from the module's clock:
    // an event halfway between two ticks then always takes the earlier one (which keeps a
    // note on the row's first tick free to carry its release), wherever the
    // clock's small error stands.
    const double rowticks = double(map.division()) / rpq;
    const double start = map.seconds(row * rowticks), end = map.seconds((row + 1) * rowticks);
    const double place = end > start ? (map.seconds(tick) - start) / (end - start) : 0;
    long d = static_cast<long>(std::ceil(place * t.speed - 0.5 - 1e-9));
    if (d < 0) d = 0;
    if (d >= t.speed && row + 1 < timing.size()) {
        row++;
        d = 0;
    }
    if (d >= t.speed) d = t.speed - 1;
    p.row = static_cast<uint32_t>(row);
    p.tick = static_cast<uint8_t>(std::min<long>(d, kMaxDelay));
    return p;
}

GmNote gmmelodicnote(const midi::ScoreNote& n, int transpose, InstrList& instruments, int base) {
    GmNote g;
    g.on = n.on;
    g.off = n.off;
    g.midichannel = n.channel;
    g.xmnote = xmnote(n.key, transpose);
    g.instrument = static_cast<uint8_t>(base + instruments.getnew(n.program) + 1);
    const double v = std::min<int>(n.velocity, 127) / 127.0;
    g.level = static_cast<float>(v * v);
    return g;
}

void gmbendnote(GmNote& note, const GmBends& bends) {
    const int units = bends.at(note.midichannel, note.on);
    // Nearest, half away from zero: the rest stays within a quarter tone, one fine slide.
    int whole = units >= 0 ? (units + 32) / 64 : -((-units + 32) / 64);
    // Note bytes 1..96: 97 is the key-off.
    whole = std::clamp(whole, 1 - note.xmnote, 96 - note.xmnote);
    note.xmnote = static_cast<uint8_t>(note.xmnote + whole);
    note.bendnote = static_cast<int16_t>(64 * whole);
    note.bends = true;
}

std::vector<GmNote> gmmelodic(const midi::Score& score, int transpose, InstrList& instruments) {
    std::vector<GmNote> out;
    out.reserve(score.notes.size());
    const std::vector<GmEnd> ends = gmends(score, GmControls(score));
    const GmBends bends(score);
    for (size_t i = 0; i < score.notes.size(); ++i) {
        out.push_back(gmmelodicnote(score.notes[i], transpose, instruments));
        if (!ends.empty()) {
            out.back().off = ends[i].off;
            out.back().cut = ends[i].cut;
        }
        gmbendnote(out.back(), bends);
    }
    return out;
}

namespace {

// Places every note on a channel, at most limit channels. Returns the channels used.
int allocate(const std::vector<GmNote>& notes, const std::vector<GmRowTime>& timing, const midi::TempoMap& map, int rpq,
             int limit, std::vector<Placed>& placed, uint32_t& stolen, uint32_t& dropped) {
    placed.assign(notes.size(), Placed{});
    stolen = dropped = 0;
    std::vector<int> last;  // per open channel: index into placed of its last note, -1 none
    auto nextpos = [&](GmPos p) {
        if (p.tick + 1 < timing[p.row].speed && p.tick + 1 <= kMaxDelay) return GmPos{p.row, uint8_t(p.tick + 1)};
        return GmPos{std::min<uint32_t>(p.row + 1, uint32_t(timing.size() - 1)), 0};
    };
    std::vector<size_t> order(notes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return notes[a].on < notes[b].on; });
    for (size_t i : order) {
        const GmNote& n = notes[i];
        Placed& p = placed[i];
        p.note = i;
        p.on = gmposition(map, timing, rpq, n.on);
        p.rel = gmposition(map, timing, rpq, std::max(n.off, n.on));
        if (!n.oneshot) {
            if (!before(p.on, p.rel)) p.rel = nextpos(p.on);
            // The onset's effect column holds its delay: a release in the same row waits for the next.
            if (p.rel.row == p.on.row && p.on.tick > 0) p.rel = GmPos{std::min<uint32_t>(p.on.row + 1, uint32_t(timing.size() - 1)), 0};
            p.relwritten = p.rel.row > p.on.row || p.rel.tick > 0;
        }
        // Rank every open channel; lower choice first, then lower rank.
        int best = -1;
        Choice bestchoice = Busy;
        double bestrank = 0;
        for (int c = 0; c < static_cast<int>(last.size()); ++c) {
            Choice ch;
            double rank;
            if (last[c] < 0) {
                ch = Free;
                rank = -1;
            } else {
                const Placed& l = placed[last[c]];
                const GmNote& ln = notes[l.note];
                const double relkey = l.rel.row + l.rel.tick / 32.0, onkey = l.on.row + l.on.tick / 32.0;
                if (l.on.row >= p.on.row) {
                    ch = Busy;
                    rank = 0;
                } else if (ln.oneshot) {
                    ch = before(l.rel, p.on) || (l.rel.row == p.on.row && l.rel.tick == p.on.tick) ? Free : Cut;
                    rank = ch == Free ? relkey : onkey;
                } else if (!l.relwritten || l.rel.row < p.on.row) {
                    ch = Free;
                    rank = relkey;
                } else if (l.rel.row == p.on.row && l.rel.tick <= p.on.tick) {
                    ch = SameRow;
                    rank = relkey;
                } else {
                    ch = ln.midichannel == n.midichannel ? StealOwn : Steal;
                    rank = onkey;
                }
            }
            if (ch < bestchoice || (ch == bestchoice && rank < bestrank)) {
                best = c;
                bestchoice = ch;
                bestrank = rank;
            }
        }
        if (bestchoice != Free && static_cast<int>(last.size()) < limit) {
            best = static_cast<int>(last.size());
            last.push_back(-1);
            bestchoice = Free;
        }
        if (bestchoice == Busy) {
            dropped++;
            continue;
        }
        if (last[best] >= 0) {
            Placed& l = placed[last[best]];
            if (bestchoice == StealOwn || bestchoice == Steal) stolen++;
            if (bestchoice != Free) {
                l.relwritten = false;  // the new note ends it
                l.rel = p.on;
            }
        }
        p.channel = best;
        last[best] = static_cast<int>(i);
    }
    return static_cast<int>(last.size());
}

}  // namespace

double rowmiddle(uint32_t row, uint16_t division, int rpq) { return (2.0 * row + 1) * division / (2.0 * rpq); }

double reftick(const GmNote& n, uint32_t row, uint16_t division, int rpq) {
    return std::max<double>(n.on, rowmiddle(row, division, rpq));
}

namespace {

// The volume-column byte of a note of level under its channel's loudness.
uint8_t xmvolume(double level, double loudness) {
    const double v = kMaxVolume * level * loudness;
    long r = std::lround(std::min(v, double(kMaxVolume)));
    // Volume 1 is -36 dB, not silence: a note the file plays stays audible.
    if (r == 0 && v > 0) r = 1;
    return static_cast<uint8_t>(kVolSet + r);
}

}  // namespace

// CC10 moves a sound from its own panning, as a synthesiser adds the controller to its
// preset's: a melodic note's own is the centre, so it gets 2 * cc10; a drum key keeps
// its place in the kit's stereo image.
int xmpan(uint8_t own, int cc10) { return std::clamp(own + 2 * cc10 - 128, 0, 255); }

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
    Mixer(const GmControls& controls, const GmBends& bends, const std::vector<GmNote>& notes,
          const GmPanVariants& variants, uint16_t division, int rpq, GmModule& m)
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
        const GmNote& n = notes_[p.note];
        if (steady_[n.midichannel & 15] || !span(p, s)) return;
        const double ref = reftick(n, s.onrow);
        changerows(n.midichannel, ref, s);
        GmMixCounts& k = m_.mix;
        follow(
            changes_, s.last, cell(s.onrow, p.channel).volume,
            [&](uint32_t r) { return int(xmvolume(n.level, controls_.at(n.midichannel, mid(r)).loudness())); },
            [&](uint32_t r, int v) {
                GmCell& c = cell(r, p.channel);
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
        const GmNote& n = notes_[p.note];
        if (!n.bends || unbent_[n.midichannel & 15] || !span(p, s)) return;
        const uint8_t ch = n.midichannel;
        bendsteps_.clear();
        bends_.changes(ch, n.on, endtick(s.last), bendsteps_);
        bendrows_.clear();
        for (const auto& step : bendsteps_) {
            const uint32_t r = std::max(s.onrow, rowat(step.first));
            if (bendrows_.empty() || bendrows_.back() != r) bendrows_.push_back(r);
        }
        GmMixCounts& k = m_.mix;
        int current = 0;
        size_t i = 0;
        for (uint32_t r = s.onrow;;) {
            while (i < bendrows_.size() && bendrows_[i] <= r) ++i;
            const int speed = m_.timing[r].speed;
            const int toend = bends_.at(ch, endtick(r)) - n.bendnote;
            // A portamento glides over the row and aims at its end; a fine slide holds
            // its pitch over the whole row and aims at its middle, to be as near the
            // file early in the row as late.
            GmSlide slide = gmslide(current, toend, speed);
            int aim = toend;
            if (!gliding(slide)) {
                aim = bends_.at(ch, static_cast<uint32_t>(mid(r))) - n.bendnote;
                slide = gmslide(current, aim, speed);
                if (gliding(slide)) {
                    aim = toend;
                    slide = gmslide(current, toend, speed);
                }
            }
            if (aim != current) {
                GmCell& c = cell(r, p.channel);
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
        if (p.rel.tick == 0 && p.rel.row > s.last && p.rel.row < m_.rows && cell(p.rel.row, p.channel).note == kKeyOff)
            s.last = p.rel.row;
        const GmNote& n = notes_[p.note];
        const uint8_t ch = n.midichannel;
        const double ref = reftick(n, s.onrow);
        changerows(ch, ref, s);
        auto panat = [&](double tick) {
            const int v = controls_.at(ch, tick).pan;
            return v < 0 ? -1 : xmpan(n.pan, v);
        };
        GmMixCounts& k = m_.mix;
        int current = !n.samplepan ? -1 : n.carried >= 0 ? xmpan(n.pan, n.carried) : n.pan;
        const int onset = panat(ref);
        if (!n.samplepan && variants_.planned()) {
            if (const uint8_t i = variants_.instrument(n.instrument, onset)) {
                cell(s.onrow, p.channel).instrument = i;
                current = variants_.samplepan(n.instrument, onset);
            }
        }
        if (onset >= 0 && onset != current) {
            GmCell& c = cell(s.onrow, p.channel);
            if (!c.effect && takefx(s.onrow)) {
                c.effect = kFxPan;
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
                GmCell& c = cell(r, p.channel);
                if (c.note && c.note != kKeyOff) return false;
                if (!c.effect && takefx(r)) {
                    c.effect = kFxPan;
                    c.param = panparam(v);
                } else if (!c.volume && !c.note) {
                    // Sixteen steps, about a third of a decibel from the exact panning.
                    c.volume = static_cast<uint8_t>(kVolPan | std::min(15, (v + 8) / 16));
                } else {
                    return false;
                }
                return true;
            },
            k.pans, k.panslate, k.pansdropped);
    }

private:
    static constexpr int kTenCents = 64;  // in tenths of a unit: 6.4 units
    static bool gliding(const GmSlide& s) { return s.effect == kFxPortaUp || s.effect == kFxPortaDown; }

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
        const GmChannelState *first, *end;
        controls_.between(ch, ref, mid(s.last), first, end);
        for (const GmChannelState* c = first; c != end; ++c) {
            const uint32_t r = std::max(s.onrow + 1, rowof(c->tick));
            if (changes_.empty() || changes_.back().row != r) changes_.push_back(Due{r, r});
        }
    }
    double mid(uint32_t row) const { return rowmiddle(row, division_, rpq_); }
    double reftick(const GmNote& n, uint32_t row) const { return ::reftick(n, row, division_, rpq_); }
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
    GmCell& cell(uint32_t row, int ch) { return m_.cells[size_t(row) * m_.channels + ch]; }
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

    const GmControls& controls_;
    const GmBends& bends_;
    const std::vector<GmNote>& notes_;
    const GmPanVariants& variants_;
    GmModule& m_;
    int division_, rpq_;
    std::vector<uint8_t> freefx_, needfx_;
    bool steady_[16] = {}, unbent_[16] = {};
    std::vector<Due> changes_;
    std::vector<std::pair<uint32_t, int>> bendsteps_;
    std::vector<uint32_t> bendrows_;
};

}  // namespace

std::string gmpass(const midi::Score& score, const std::vector<GmNote>& notes, const GmSettings& settings, GmModule& out) {
    out = GmModule{};
    const int rpq = settings.rows;
    const midi::TempoMap map = score.tempomap();
    uint32_t rows = std::max<uint32_t>(1, rowsfor(score.end, rpq, score.division));
    if (rows > kGmMaxRows) {
        int fit = 0;
        for (int r = rpq - 1; r >= 1 && !fit; --r)
            if (rowsfor(score.end, r, score.division) <= kGmMaxRows) fit = r;
        return "The MIDI file is too long for an XM module at " + std::to_string(rpq) +
               " rows per quarter note: it needs " + std::to_string(rows) + " rows, 65536 fit. " +
               (fit ? "Use at most " + std::to_string(fit) + " rows per quarter note.\n" : "\n");
    }
    // Two spare rows: a release pushed past its row, an event on the very last tick.
    std::vector<GmRowTime> timing;
    std::string why = gmtiming(map, rpq, rows + 2, timing);
    if (!why.empty()) return why;

    std::vector<Placed> placed;
    int limit = settings.maxchannels, channels = 0;
    const GmControls controls(score);
    const uint16_t division = map.division();
    // Onset volumes, computed once: a second allocation round places notes on the same rows.
    std::vector<uint8_t> onsetvolume(notes.size());
    double steadyloudness[16];
    for (uint8_t ch = 0; ch < 16; ++ch) steadyloudness[ch] = controls.at(ch, 0).loudness();
    GmPanVariants variants(controls, settings.instruments);
    std::vector<GmCell> grid;
    for (;;) {
        channels = allocate(notes, timing, map, rpq, limit, placed, out.stolen, out.dropped);
        grid.assign(size_t(timing.size()) * 32, GmCell{});
        uint32_t used = rows;
        auto cell = [&](uint32_t row, int ch) -> GmCell& { return grid[size_t(row) * 32 + ch]; };
        if (variants.wanted()) variants.restart();
        for (const Placed& p : placed) {
            const GmNote& n = notes[p.note];
            if (variants.wanted() && !n.samplepan) {
                variants.number(n.instrument);
                if (p.channel >= 0) {
                    // The panning Mixer::pan compares against at the note's onset.
                    int v = variants.onepan(n.midichannel);
                    if (v == GmPanVariants::kChanges)
                        v = controls.at(n.midichannel, reftick(n, p.on.row, division, rpq)).pan;
                    variants.place(n.instrument, v < 0 ? -1 : xmpan(n.pan, v));
                }
            }
            if (p.channel < 0) continue;
            GmCell& c = cell(p.on.row, p.channel);
            c.note = n.xmnote;
            c.instrument = n.instrument;
            uint8_t& v = onsetvolume[p.note];
            if (!v) {
                const uint8_t ch = n.midichannel;
                v = xmvolume(n.level, controls.steady(ch)
                                          ? steadyloudness[ch & 15]
                                          : controls.at(ch, reftick(n, p.on.row, division, rpq)).loudness());
            }
            c.volume = v;
            if (p.on.tick > 0) {
                c.effect = kFxExtended;
                c.param = static_cast<uint8_t>(kNoteDelay | p.on.tick);
            }
            used = std::max(used, p.on.row + 1);
            if (!p.relwritten) continue;
            GmCell& r = cell(p.rel.row, p.channel);
            if (n.cut) {
                r.effect = kFxExtended;
                r.param = static_cast<uint8_t>(kNoteCut | p.rel.tick);
            } else if (p.rel.row == p.on.row || p.rel.tick > 0) {
                r.effect = kFxKeyOff;
                r.param = p.rel.tick;
            } else {
                r.note = kKeyOff;  // key-off leaves the effect column to tempo changes
            }
            used = std::max(used, p.rel.row + 1);
        }
        used = std::min<uint32_t>(used, static_cast<uint32_t>(timing.size()));
        // Speed and BPM changes go into free effect columns; a row without enough of them
        // needs channels of its own.
        int extra = 0;
        for (uint32_t r = 1; r < used; ++r) {
            int want = (timing[r].speed != timing[r - 1].speed) + (timing[r].bpm != timing[r - 1].bpm);
            if (!want) continue;
            int free = 0;
            for (int ch = 0; ch < channels; ++ch) free += cell(r, ch).effect == 0;
            extra = std::max(extra, want - free);
        }
        if (channels + extra <= settings.maxchannels || limit <= 2) {
            channels = std::min(settings.maxchannels, channels + extra);
            rows = used;
            break;
        }
        limit = settings.maxchannels - extra;
    }
    if (rows > kGmMaxRows) rows = kGmMaxRows;
    channels = std::max(2, channels + (channels & 1));
    if (channels > 32) channels = 32;
    timing.resize(rows);

    out.channels = static_cast<uint16_t>(channels);
    out.rows = rows;
    out.patternrows = rows <= 256u * 64u ? 64 : static_cast<uint16_t>((rows + 255) / 256);
    out.cells.assign(size_t(rows) * channels, GmCell{});
    for (uint32_t r = 0; r < rows; ++r)
        for (int ch = 0; ch < channels; ++ch) out.cells[size_t(r) * channels + ch] = grid[size_t(r) * 32 + ch];
    out.timing = std::move(timing);
    variants.plan(out.instruments);
    // The mix fills what the notes, their releases and the tempo leave free.
    {
        const GmBends bends(score);
        Mixer mix(controls, bends, notes, variants, division, rpq, out);
        // Volume first in the volume column; in the effect column pitch before panning,
        // as a wrong pitch is heard at once and panning has the volume column to go to.
        if (mix.controlled())
            for (const Placed& p : placed) mix.volume(p);
        if (mix.bent())
            for (const Placed& p : placed) mix.pitch(p);
        if (mix.controlled())
            for (const Placed& p : placed) mix.pan(p);
    }
    for (uint32_t r = 1; r < rows; ++r) {
        const std::vector<GmRowTime>& t = out.timing;
        uint8_t values[2];
        int n = 0;
        if (t[r].speed != t[r - 1].speed) values[n++] = t[r].speed;
        if (t[r].bpm != t[r - 1].bpm) {
            values[n++] = t[r].bpm;
            out.bpmchanges++;
        }
        for (int ch = 0; ch < channels && n > 0; ++ch) {
            GmCell& c = out.cells[size_t(r) * channels + ch];
            if (c.effect) continue;
            c.effect = kFxSpeed;
            c.param = values[--n];
        }
    }
    return "";
}

int gmautorows(const midi::Score& score, std::string& reason) {
    static const int candidates[] = {4, 6, 8, 12, 16, 24, 32};
    const midi::TempoMap map = score.tempomap();
    int best = 0;
    size_t bestonrow = 0, bestsplit = 0;
    for (int rpq : candidates) {
        if (rowsfor(score.end, rpq, score.division) > kGmMaxRows) continue;
        bool playable = true;
        for (const midi::TempoPoint& t : map.points()) {
            int speed;
            if (!speedfor(t.tempo, rpq, speed).empty()) playable = false;
        }
        if (!playable) continue;
        size_t onrow = 0, split = 0;
        for (const midi::ScoreNote& n : score.notes) {
            uint64_t on = uint64_t(n.on) * rpq, off = uint64_t(n.off) * rpq;
            bool exact = on % score.division == 0;
            onrow += exact;
            // A delayed note released in its own row has its release moved to the next row.
            split += !exact && on / score.division == off / score.division;
        }
        if (!best || onrow > bestonrow || (onrow == bestonrow && split < bestsplit)) {
            best = rpq;
            bestonrow = onrow;
            bestsplit = split;
        }
    }
    if (best) {
        char text[200];
        std::snprintf(text, sizeof text, "%d rows per quarter note: %zu of %zu note-ons fall exactly on a row",
                      best, bestonrow, score.notes.size());
        reason = text;
        if (bestsplit) reason += ", " + std::to_string(bestsplit) + " short notes share a row with their release";
    }
    return best;
}
