// The General MIDI pass: every note kept at its own time, rows at exact tick positions,
// tempo without drift, voices beyond the channels stolen, songs up to 65,536 rows.
#include "gm/pass.h"

#include <algorithm>

#include "common/xmlayout.h"
#include "gm/controls.h"
#include "gm/mix.h"
#include "gm/panning.h"
#include "gm/settings.h"
#include "gm/timing.h"
#include "gm/voices.h"

namespace gm {
namespace {

// The song as every round of placing sees it.
struct Song {
    const std::vector<Note>& notes;
    const Controls& controls;
    midi::TempoMap map;
    uint16_t division;
    int rpq;
    std::vector<xm::RowTime> rowtimes;
};

// The cells of every row while the channels are not yet known: as many a row as a
// module may hold.
class Grid {
public:
    void clear(size_t rows) { cells_.assign(rows * xm::kMaxChannels, xm::Cell{}); }
    xm::Cell& at(uint32_t row, int ch) { return cells_[size_t(row) * xm::kMaxChannels + ch]; }
    // The first rows and channels, as a module holds them.
    std::vector<xm::Cell> cut(uint32_t rows, int channels) const {
        std::vector<xm::Cell> out(size_t(rows) * channels, xm::Cell{});
        for (uint32_t r = 0; r < rows; ++r)
            for (int ch = 0; ch < channels; ++ch)
                out[size_t(r) * channels + ch] = cells_[size_t(r) * xm::kMaxChannels + ch];
        return out;
    }

private:
    std::vector<xm::Cell> cells_;
};

// The rows of the song; "" or why it does not fit a module at rpq rows per quarter note.
std::string songrows(const midi::Score& score, int rpq, uint32_t& rows) {
    rows = std::max<uint32_t>(1, rowsfor(score.end, rpq, score.division));
    if (rows <= kMaxRows) return "";
    int fit = 0;
    for (int r = rpq - 1; r >= 1 && !fit; --r)
        if (rowsfor(score.end, r, score.division) <= kMaxRows) fit = r;
    return "The MIDI file is too long for an XM module at " + std::to_string(rpq) +
           " rows per quarter note: it needs " + std::to_string(rows) + " rows, 65536 fit. " +
           (fit ? "Use at most " + std::to_string(fit) + " rows per quarter note.\n" : "\n");
}

// Each placed note's onset and release in its cells.
class NoteCells {
public:
    explicit NoteCells(const Song& song) : song_(song), onsetvolume_(song.notes.size()) {
        for (uint8_t ch = 0; ch < 16; ++ch) steadyloudness_[ch] = song.controls.at(ch, 0).loudness();
    }

    // Writes the cells; returns the rows they reach, at least rows.
    uint32_t write(const std::vector<Placed>& placed, uint32_t rows, Grid& grid) {
        uint32_t used = rows;
        for (const Placed& p : placed) {
            if (p.channel < 0) continue;
            const Note& n = song_.notes[p.note];
            xm::Cell& c = grid.at(p.on.row, p.channel);
            c.note = n.xmnote;
            c.instrument = n.instrument;
            c.volume = onsetvolume(p);
            if (p.on.tick > 0) {
                c.effect = xm::kFxExtended;
                c.param = static_cast<uint8_t>(xm::kNoteDelay | p.on.tick);
            }
            used = std::max(used, p.on.row + 1);
            if (!p.relwritten) continue;
            xm::Cell& r = grid.at(p.rel.row, p.channel);
            if (n.cut) {
                r.effect = xm::kFxExtended;
                r.param = static_cast<uint8_t>(xm::kNoteCut | p.rel.tick);
            } else if (p.rel.row == p.on.row || p.rel.tick > 0) {
                r.effect = xm::kFxKeyOff;
                r.param = p.rel.tick;
            } else {
                r.note = xm::kKeyOff;  // key-off leaves the effect column to tempo changes
            }
            used = std::max(used, p.rel.row + 1);
        }
        return used;
    }

private:
    // Computed once: a second round places the notes on the same rows.
    uint8_t onsetvolume(const Placed& p) {
        uint8_t& v = onsetvolume_[p.note];
        if (v) return v;
        const Note& n = song_.notes[p.note];
        const uint8_t ch = n.midichannel;
        v = xmvolume(n.level, song_.controls.steady(ch)
                                  ? steadyloudness_[ch & 15]
                                  : song_.controls.at(ch, reftick(n, p.on.row, song_.division, song_.rpq)).loudness());
        return v;
    }

    const Song& song_;
    std::vector<uint8_t> onsetvolume_;
    double steadyloudness_[16];
};

// Every melodic note's instrument, and the panning the mix compares against at the
// onset of each that found a channel.
void countpans(const Song& song, const std::vector<Placed>& placed, PanVariants& variants) {
    variants.restart();
    for (const Placed& p : placed) {
        const Note& n = song.notes[p.note];
        if (n.samplepan) continue;
        variants.number(n.instrument);
        if (p.channel < 0) continue;
        int v = variants.onepan(n.midichannel);
        if (v == PanVariants::kChanges)
            v = song.controls.at(n.midichannel, reftick(n, p.on.row, song.division, song.rpq)).pan;
        variants.place(n.instrument, v < 0 ? -1 : xmpan(n.pan, v));
    }
}

// Speed and BPM changes go into free effect columns: the channels beyond channels that
// the rows before used need for them.
int tempochannels(Grid& grid, const std::vector<xm::RowTime>& rowtimes, uint32_t used, int channels) {
    int extra = 0;
    for (uint32_t r = 1; r < used; ++r) {
        const int want = (rowtimes[r].speed != rowtimes[r - 1].speed) + (rowtimes[r].bpm != rowtimes[r - 1].bpm);
        if (!want) continue;
        int free = 0;
        for (int ch = 0; ch < channels; ++ch) free += grid.at(r, ch).effect == 0;
        extra = std::max(extra, want - free);
    }
    return extra;
}

// Places the notes on at most settings.maxchannels channels and writes their cells into
// grid; while the tempo changes find too few free effect columns, places them again on
// fewer. Returns the channels; rows becomes the rows the cells reach.
int placenotes(const Song& song, const Settings& settings, std::vector<Placed>& placed, PanVariants& variants,
               Grid& grid, uint32_t& rows, xm::Module& out) {
    NoteCells cells(song);
    int limit = settings.maxchannels;
    for (;;) {
        const int channels =
            allocate(song.notes, song.rowtimes, song.map, song.rpq, limit, placed, out.stolen, out.dropped);
        if (variants.wanted()) countpans(song, placed, variants);
        grid.clear(song.rowtimes.size());
        const uint32_t used =
            std::min<uint32_t>(cells.write(placed, rows, grid), static_cast<uint32_t>(song.rowtimes.size()));
        const int extra = tempochannels(grid, song.rowtimes, used, channels);
        if (channels + extra <= settings.maxchannels || limit <= 2) {
            rows = used;
            return std::min(settings.maxchannels, channels + extra);
        }
        limit = settings.maxchannels - extra;
    }
}

// The speed and BPM changes in the effect columns the notes and the mix left free.
void writetempo(xm::Module& out) {
    const std::vector<xm::RowTime>& t = out.timing;
    for (uint32_t r = 1; r < out.rows; ++r) {
        uint8_t values[2];
        int n = 0;
        if (t[r].speed != t[r - 1].speed) values[n++] = t[r].speed;
        if (t[r].bpm != t[r - 1].bpm) {
            values[n++] = t[r].bpm;
            out.bpmchanges++;
        }
        for (int ch = 0; ch < out.channels && n > 0; ++ch) {
            xm::Cell& c = out.cells[size_t(r) * out.channels + ch];
            if (c.effect) continue;
            c.effect = xm::kFxSpeed;
            c.param = values[--n];
        }
    }
}

}  // namespace

std::string pass(const midi::Score& score, const Controls& controls, const Bends& bends, const std::vector<Note>& notes,
                 const Settings& settings, xm::Module& out) {
    out = xm::Module{};
    const midi::TempoMap map = score.tempomap();
    Song song{notes, controls, map, map.division(), settings.rows, {}};
    uint32_t rows = 0;
    std::string why = songrows(score, song.rpq, rows);
    if (!why.empty()) return why;
    // Two spare rows: a release pushed past its row, an event on the very last tick.
    why = timing(map, song.rpq, rows + 2, song.rowtimes);
    if (!why.empty()) return why;

    std::vector<Placed> placed;
    PanVariants variants(controls, settings.instruments);
    Grid grid;
    int channels = placenotes(song, settings, placed, variants, grid, rows, out);
    if (rows > kMaxRows) rows = kMaxRows;
    channels = std::min(std::max(2, channels + (channels & 1)), xm::kMaxChannels);

    out.channels = static_cast<uint16_t>(channels);
    out.rows = rows;
    out.patternrows = rows <= uint32_t(xm::kMaxPatterns) * xm::kRows
                          ? xm::kRows
                          : static_cast<uint16_t>((rows + xm::kMaxPatterns - 1) / xm::kMaxPatterns);
    out.cells = grid.cut(rows, channels);
    song.rowtimes.resize(rows);
    out.timing = std::move(song.rowtimes);
    variants.plan(out.instruments);
    // The mix fills what the notes and their releases leave free, the tempo's columns kept.
    mix(controls, bends, notes, variants, placed, song.division, song.rpq, out);
    writetempo(out);
    return "";
}

}  // namespace gm
