// An XM module read back as a player plays it, for the conversion report.
#include "report/walk.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "common/xmlayout.h"

namespace report {
namespace {

// One unpacked cell; fields a packed cell omits stay 0.
struct Cell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct Pattern {
    uint16_t rows = 0;
    std::vector<Cell> cells;  // rows x channels
};

// The pattern header's length field counts its own four bytes, so the rest of the header is
// headerlength - 4. Exactly rows × channels cells are then unpacked. A byte with kPacked set names
// the fields that follow; any other byte is the note, with four more bytes after it. It fails on a
// short header, zero rows, more than kMaxPatternRows rows, or data that runs out before the last
// cell.
bool readpattern(bytes::Reader& r, uint16_t channels, Pattern& p) {
    uint32_t headerlength = r.u32le();
    if (!r.ok() || headerlength < xm::kPatternHeader) return false;
    bytes::Reader head = r.sub(headerlength - 4);
    head.u8();  // packing type, always 0
    p.rows = head.u16le();
    uint16_t packed = head.u16le();
    if (!head.ok() || !r.ok() || p.rows == 0 || p.rows > xm::kMaxPatternRows) return false;
    p.cells.assign(size_t(p.rows) * channels, Cell{});
    // The cells are read from their own sub-reader of packed bytes, separate from r.
    bytes::Reader data = r.sub(packed);
    if (!r.ok()) return false;
    if (packed == 0) return true;  // an empty pattern may be stored without data
    for (Cell& c : p.cells) {
        uint8_t b = data.u8();
        if (b & xm::kPacked) {
            if (b & xm::kNote) c.note = data.u8();
            if (b & xm::kInstr) c.instrument = data.u8();
            if (b & xm::kVol) c.volume = data.u8();
            if (b & xm::kFx) c.effect = data.u8();
            if (b & xm::kParam) c.param = data.u8();
        } else {
            c.note = b;
            c.instrument = data.u8();
            c.volume = data.u8();
            c.effect = data.u8();
            c.param = data.u8();
        }
        if (!data.ok()) return false;
    }
    return true;
}

// What one channel is doing while the rows go by.
struct Voice {
    // -1 while the channel is silent.
    int note = -1;  // index into Walk::notes while one sounds
};

}  // namespace

// Parses the header and patterns, then plays the order table once, row by row. For each channel it
// tracks the sounding note and records its onset, release time and how it ended. Returns "" on
// success, else a reason; out is reset first, so a failed walk leaves partial results only from
// this call.
std::string walk(const uint8_t* data, size_t size, Walk& out) {
    out = Walk{};
    bytes::Reader r(data, size);
    bytes::Reader fixed = r.sub(xm::kHeaderSizeAt);
    uint32_t headersize = r.u32le();
    // The header size field counts itself and must reach at least the order table.
    if (!r.ok() || !fixed.ok() || headersize < xm::kOrder - xm::kHeaderSizeAt) return "the module header is cut short";
    bytes::Reader h = r.sub(headersize - 4);
    uint16_t songlength = h.u16le();
    h.u16le();  // restart position
    uint16_t channels = h.u16le();
    uint16_t npatterns = h.u16le();
    h.u16le();  // instruments
    h.u16le();  // flags
    unsigned speed = h.u16le();
    unsigned bpm = h.u16le();
    std::array<uint8_t, xm::kMaxPatterns> order{};
    // The order table is copied only as far as the header holds it, so a short header leaves the
    // remaining entries 0.
    h.copy(order.data(), std::min<size_t>(xm::kMaxPatterns, h.remaining()));
    if (!h.ok() || !r.ok()) return "the module header is cut short";
    if (channels == 0 || channels > 64) return "the module declares " + std::to_string(channels) + " channels";
    if (songlength > xm::kMaxPatterns) return "the order table is longer than 256 entries";
    std::vector<Pattern> patterns(npatterns);
    for (Pattern& p : patterns)
        if (!readpattern(r, channels, p)) return "a pattern is damaged or cut short";
    out.channels = channels;

    std::vector<Voice> voices(channels);
    double now = 0;
    // Ends the channel's sounding note at when, with a reason. On a silent channel it does
    // nothing, so a second release has no effect.
    auto endnote = [&](int ch, double when, End why) {
        Voice& v = voices[ch];
        if (v.note < 0) return;
        out.notes[v.note].off = when;
        out.notes[v.note].end = why;
        v.note = -1;
    };
    for (unsigned o = 0; o < songlength; ++o) {
        // Players play an order entry past the stored patterns as an empty 64-row pattern.
        static const Pattern empty{xm::kRows, {}};
        const Pattern& p = order[o] < patterns.size() ? patterns[order[o]] : empty;
        for (unsigned row = 0; row < p.rows; ++row) {
            // A pattern stored without data has no cells, and every one of its cells reads as
            // blank.
            const Cell* cells = p.cells.empty() ? nullptr : &p.cells[size_t(row) * channels];
            static const Cell blank;
            auto cell = [&](unsigned c) -> const Cell& { return cells ? cells[c] : blank; };
            // Speed and BPM apply to the row that carries them; the rightmost wins.
            for (unsigned c = 0; c < channels; ++c) {
                const Cell& x = cell(c);
                // A speed effect with parameter 0 is skipped. Parameters below 32 set the speed,
                // the rest the BPM.
                if (x.effect != xm::kFxSpeed || x.param == 0) continue;
                if (x.param < 32)
                    speed = x.param;
                else
                    bpm = x.param;
            }
            if (speed == 0 || bpm == 0) return "the module sets a speed or BPM of 0";
            // One tick lasts 2.5 / BPM seconds: 0.02 s at 125 BPM, so a row at speed 6 lasts 0.12
            // s.
            const double tick = 2.5 / bpm;
            out.rowstart.push_back(now);
            out.rowspeed.push_back(static_cast<uint8_t>(speed));
            out.rowbpm.push_back(static_cast<uint8_t>(bpm));
            for (unsigned c = 0; c < channels; ++c) {
                const Cell& x = cell(c);
                // A note delay moves the cell's note or key-off to tick ontick. A delay of speed
                // or more means neither happens in this row.
                unsigned ontick = 0;
                bool delayed = x.effect == xm::kFxExtended && (x.param & 0xF0) == xm::kNoteDelay;
                if (delayed) ontick = x.param & 0x0F;
                // A key-off effect with parameter 0 releases on tick 0, so a note in the same cell
                // is not started.
                bool keyoffnow = x.effect == xm::kFxKeyOff && x.param == 0;
                // The events of this cell in tick order: a release before a note is ended
                // by it; the note itself.
                if (x.note == xm::kKeyOff) {
                    if (ontick < speed) endnote(static_cast<int>(c), now + ontick * tick, End::KeyOff);
                } else if (x.note >= 1 && x.note <= xi::kKeys && ontick < speed && !keyoffnow) {
                    // A new note first ends the channel's previous note at the same moment, marked
                    // Replaced.
                    endnote(static_cast<int>(c), now + ontick * tick, End::Replaced);
                    Note n;
                    n.on = now + ontick * tick;
                    n.ticklen = tick;
                    n.row = out.rows;
                    n.channel = static_cast<uint8_t>(c);
                    n.note = x.note;
                    n.instrument = x.instrument;
                    n.volume = x.volume;
                    n.tick = static_cast<uint8_t>(ontick);
                    voices[c].note = static_cast<int>(out.notes.size());
                    out.notes.push_back(n);
                }
                // A key-off effect at tick param, or a note cut at the low nibble, applies only
                // when that tick falls within the row. It ends whatever sounds then, including a
                // note this cell just started.
                if (x.effect == xm::kFxKeyOff && x.param < speed)
                    endnote(static_cast<int>(c), now + x.param * tick, End::KeyOff);
                if (x.effect == xm::kFxExtended && (x.param & 0xF0) == xm::kNoteCut && (x.param & 0x0F) < speed)
                    endnote(static_cast<int>(c), now + (x.param & 0x0F) * tick, End::Cut);
            }
            // The row's length uses the speed and BPM set in this row, since they were read before
            // any cell's events.
            now += speed * tick;
            out.rows++;
        }
    }
    out.duration = now;
    for (unsigned c = 0; c < channels; ++c)
        if (voices[c].note >= 0) out.notes[voices[c].note].off = now;
    return "";
}

}  // namespace report
