// The pass loop: row clock, channel allocation, note delays, program and tempo changes.
#include "convert/scheduler.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/console.h"
#include "common/fail.h"
#include "common/version.h"
#include "bank/instrlist.h"
#include "convert/gmmode.h"
#include "midi/midifile.h"
#include "xm/xmwriter.h"

namespace {

// Bit c set when table[c] == v, over the 32 channels. Both channel searches run once
// per note event; their loops' exits were the pass loop's costliest mispredictions.
uint32_t channelsequal(const uint8_t* table, uint8_t v) {
#ifdef __SSE2__
    const __m128i k = _mm_set1_epi8(static_cast<char>(v));
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, k))) |
           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, k))) << 16;
#else
    uint32_t m = 0;
    for (int c = 0; c < 32; ++c) m |= uint32_t(table[c] == v) << c;
    return m;
#endif
}

// Bit c set for the channels 0 .. nchannels - 1.
uint32_t channelsinuse(const ConvState& conv) {
    return conv.nchannels >= 32 ? 0xFFFFFFFFu : conv.nchannels <= 0 ? 0u : (1u << conv.nchannels) - 1;
}

}  // namespace

int findfreechan(ConvState& conv, int pass) {
    if (uint32_t free = channelsequal(conv.chnote, 0xFF) & channelsinuse(conv)) return __builtin_ctz(free);
    if (pass == 1) {
        if (conv.nchannels >= 32) fail(1, "The MIDI file you are attempting to convert contains too many channels.\n");
        return conv.nchannels++;
    }
    fail(1,
         "Error #92: This error should not occur. Please contact the author\n"
         "and send the MIDI file that caused this error together with\n"
         "the rows per quarter note and transposition used (Pelomar " PELOMAR_VERSION ").\n");
}

namespace {

// Exact unsigned division of 32-bit numbers by a fixed divisor: one multiplication.
class Divider {
public:
    explicit Divider(uint32_t d) : d_(d), m_(d > 1 ? ~uint64_t(0) / d + 1 : 0) {}
    uint32_t operator()(uint32_t x) const {
        return d_ > 1 ? static_cast<uint32_t>((static_cast<unsigned __int128>(m_) * x) >> 64) : x;
    }

private:
    uint32_t d_;
    uint64_t m_;  // ceil(2^64 / d)
};

// The row clock moved on to the first row at or after the tick when.
uint32_t rowsto(uint32_t rowtime, uint32_t when, uint32_t step) {
    return when > rowtime ? rowtime + (when - rowtime + step - 1) / step * step : rowtime;
}

// The channel table as bit masks: the free channels, and for each MIDI channel and
// note the XM channels holding it. A note event then finds its channel without reading
// back the table bytes that the previous event has just written.
class ChannelMasks {
public:
    // From the table, which is the truth: the masks mirror it between two notes.
    void rebuild(const ConvState& conv) {
        std::memset(holding_, 0, sizeof holding_);
        free_ = 0;
        for (int c = 0; c < 32; ++c) {
            if (conv.chnote[c] == 0xFF)
                free_ |= 1u << c;
            else if (conv.chnote[c] < 128 && conv.chmidi[c] < 16)
                holding_[conv.chmidi[c]][conv.chnote[c]] |= 1u << c;
        }
    }
    uint32_t free_ = 0;
    uint32_t holding_[16][128];
};

// A note-on takes the lowest free channel, a note-off frees the lowest channel holding
// its note. Files mix the two at random, so both run as one path that selects rather
// than branches. False for a note-off that finds no channel holding its note.
template <int Pass>
inline __attribute__((always_inline)) bool note(ConvState& conv, const midiEvent& e, uint32_t when, uint32_t rowtime,
                                                uint32_t step,
                                                const Divider& bydivision, ChannelMasks& masks) {
    const bool on = e.command == 0x90;
    const uint32_t inuse = channelsinuse(conv);
    // A note byte of 0x80 and above (a malformed file) may read as a free channel: the
    // table answers, as it would for every note.
    const bool plain = e.data1 < 128;
    uint32_t scratch = 0;
    uint32_t& holding = plain ? masks.holding_[e.channel & 0x0F][e.data1] : scratch;
    const uint32_t free = plain ? masks.free_ : channelsequal(conv.chnote, 0xFF);
    if (!plain) holding = channelsequal(conv.chnote, e.data1) & channelsequal(conv.chmidi, e.channel);
    const uint32_t choice = (on ? free : holding) & inuse;
    int c;
    if (choice != 0)
        c = __builtin_ctz(choice);
    else if (on)
        c = findfreechan(conv, Pass);  // pass 1 opens a channel
    else
        return false;
    conv.chnote[c] = on ? e.data1 : 0xFF;
    conv.chmidi[c] = on ? e.channel : 0xFF;
    // The channel leaves the free ones and joins the note's holders, or the other way round.
    masks.free_ ^= 1u << c;
    holding ^= 1u << c;
    if (!plain) masks.rebuild(conv);
    // A velocity byte above 127 (a malformed file) would read as "nothing new" or as a
    // volume-column effect.
    const uint8_t velocity = e.data2 > 127 ? 127 : e.data2;
    conv.chstate[c] = on ? velocity : 0;
    // Pass 1 writes no rows, and its delays would not be read.
    if (Pass == 1) return true;
    // The note's distance from the start of its row interval, in ticks of the current speed.
    const uint32_t d = when - rowtime + step;
    const uint32_t q = bydivision(d * conv.speed * static_cast<uint32_t>(conv.rowsperquarter));
    uint8_t delay = static_cast<uint8_t>(q);
    if (delay == conv.speed && delay != 0) delay--;
    if (on && delay >= conv.speed && delay != 0) abnormal("Error in delay calculation!\n");
    conv.chdelay[c] = on ? delay : conv.chdelay[c];
    return true;
}

template <int Pass>
bool walk(midiFile& file, const XmOut* out, uint32_t& rowtime, ConvState& conv, InstrList& bank) {
    const uint16_t division = file.header()->division();
    const uint32_t step = rowstep(division, conv.rowsperquarter);
    const Divider bydivision(division);
    ChannelMasks masks;
    masks.rebuild(conv);
    // Pass 1 writes nothing, so its row clock is only brought up to date where it is read.
    uint32_t latest = rowtime;
    for (;;) {
        // No track qualifies when every track has ended, and only then is finished() asked.
        int t = file.nexttrack();
        if (t < 0) {
            if (Pass == 1) rowtime = rowsto(rowtime, latest, step);
            return file.finished() != 0;
        }
        midiTrack* track = file.tracks + t;
        const uint32_t when = track->time();
        if (Pass == 2) {
            while (when > rowtime) {
                write_row(*out, conv, bank);
                rowtime += step;
            }
        } else {
            latest = when;
        }
        const midiEvent& e = track->event;
        if ((e.command & 0xEF) == 0x80) {
            if (!note<Pass>(conv, e, when, rowtime, step, bydivision, masks) && Pass == 1) {
                rowtime = rowsto(rowtime, latest, step);
                warn("Warning on Note %u, Channel %u, Track %d, Time %u\n", e.data1, e.channel,
                     static_cast<int16_t>(t), rowtime);
            }
        } else if (e.command == 0x51) {
            uint32_t tempo = (uint32_t(e.data1) << 16) | (uint32_t(e.channel) << 8) | e.data2;
            if (tempo != 0) {  // a tempo of 0 has no speed or BPM: ignored
                conv.tempo = tempo;
                conv.tempochanged = 1;
                conv.temposeen = 1;
            }
        } else if (e.command == 0xC0) {
            conv.program[e.channel] = e.data1;
        } else {
            abnormal("Unknown command.\n");
        }
        track->nextEvent();
    }
}

}  // namespace

namespace {

// ---- The General MIDI mode pass (gm not null): each event handled as it comes; the
// classic conversion never reaches it.

void gmnoteoff(ConvState& conv, int pass, const midiEvent& e, int track, uint32_t rowtime) {
    if (uint32_t found = channelsequal(conv.chnote, e.data1) & channelsequal(conv.chmidi, e.channel) & channelsinuse(conv)) {
        const int c = __builtin_ctz(found);
        conv.chstate[c] = 0;
        conv.chnote[c] = 0xFF;
        conv.chmidi[c] = 0xFF;
        return;
    }
    if (pass == 1)
        warn("Warning on Note %u, Channel %u, Track %d, Time %u\n", e.data1, e.channel, static_cast<int16_t>(track),
             rowtime);
}

// The tick delay of a note at `when` inside the row interval that ends at rowtime.
uint8_t notedelay(const ConvState& conv, uint32_t when, uint32_t rowtime, uint32_t step, uint16_t division) {
    // The note's distance from the start of its row interval, in ticks of the current speed.
    uint32_t d = when - rowtime + step;
    uint32_t q = d * conv.speed * static_cast<uint32_t>(conv.rowsperquarter) / division;
    uint8_t delay = static_cast<uint8_t>(q);
    if (delay == conv.speed && delay != 0) delay--;
    if (delay >= conv.speed && delay != 0) abnormal("Error in delay calculation!\n");
    return delay;
}

bool gmdrumchannel(const GmMode* gm, const midiEvent& e) { return gm && gm->drumson && e.channel == kDrumChannel; }

// A free channel whose drum has ended, else (pass 1) a new one, else the free channel
// whose drum began first: the oldest drum sound is the one cut.
int gmfreechan(ConvState& conv, int pass, const GmMode& gm, uint32_t now) {
    const uint32_t free = channelsequal(conv.chnote, 0xFF) & channelsinuse(conv);
    uint32_t silent = 0;
    for (uint32_t m = free; m; m &= m - 1) {
        const int c = __builtin_ctz(m);
        if (gm.ringend[c] <= now) silent |= 1u << c;
    }
    if (silent) return __builtin_ctz(silent);
    if (pass == 1 && conv.nchannels < 32) return conv.nchannels++;
    int oldest = -1;
    for (uint32_t m = free; m; m &= m - 1) {
        const int c = __builtin_ctz(m);
        if (oldest < 0 || gm.started[c] < gm.started[oldest]) oldest = c;
    }
    return oldest >= 0 ? oldest : findfreechan(conv, pass);
}

// A drum hit: its channel is free again at once (no key-off follows), but the sound
// keeps the channel from other notes while its sample plays.
void gmdrumon(ConvState& conv, int pass, const midiEvent& e, uint32_t when, uint32_t rowtime, uint32_t step, uint16_t division,
              GmMode& gm) {
    const uint8_t kit = conv.program[kDrumChannel];
    double seconds = 0;
    if (!gm.drums.plays(kit, e.data1, seconds)) return;
    if (pass == 1) gm.drums.count(kit, e.data1);
    const int c = gmfreechan(conv, pass, gm, when);
    conv.chnote[c] = 0xFF;
    conv.chmidi[c] = 0xFF;
    const double tempo = conv.tempo ? conv.tempo : 500000.0;
    const double ticks = seconds * 1e6 / tempo * division;
    gm.ringend[c] = ticks >= 4e9 - when ? 0xFFFFFFFFu : when + static_cast<uint32_t>(std::ceil(ticks));
    gm.started[c] = ++gm.hits;
    DrumHit hit;
    if (pass == 2 && !gm.drums.hit(kit, e.data1, e.data2, hit)) return;
    conv.chstate[c] = e.data2 > 127 ? 127 : e.data2;
    conv.chdelay[c] = notedelay(conv, when, rowtime, step, division);
    gm.cells.drum[c][0] = hit.instrument;
    gm.cells.drum[c][1] = hit.note;
    gm.cells.drum[c][2] = hit.volume;
}

void gmnoteon(ConvState& conv, const InstrList& bank, int pass, const midiEvent& e, uint32_t when, uint32_t rowtime,
              uint32_t step, uint16_t division, GmMode* gm) {
    int c = gm ? gmfreechan(conv, pass, *gm, when) : findfreechan(conv, pass);
    if (gm) {
        gm->cells.drum[c][0] = 0;
        gm->ringend[c] = 0;
        if (pass == 1) gm->melodic.set(bank.alias(conv.program[e.channel & 0x0F]) & 0x7F);
    }
    conv.chnote[c] = e.data1;
    conv.chmidi[c] = e.channel;
    // A velocity byte above 127 (a malformed file) would read as "nothing new" or as a
    // volume-column effect.
    conv.chstate[c] = e.data2 > 127 ? 127 : e.data2;
    conv.chdelay[c] = notedelay(conv, when, rowtime, step, division);
}

bool gmwalk(int pass, midiFile& file, const XmOut* out, uint32_t& rowtime, ConvState& conv, InstrList& bank,
            GmMode* gm) {
    GmCells* cells = &gm->cells;
    const uint16_t division = file.header()->division();
    const uint32_t step = rowstep(division, conv.rowsperquarter);
    for (;;) {
        int t = file.nexttrack();
        if (t < 0) return file.finished() != 0;
        midiTrack* track = file.track(t);
        const uint32_t when = track->time();
        if (when > rowtime) {
            if (pass == 2) {
                while (when > rowtime) {
                    write_row(*out, conv, bank, cells);
                    rowtime += step;
                }
            } else {
                // Pass 1 writes nothing, so the clock jumps to the first row at or after the event.
                rowtime += (when - rowtime + step - 1) / step * step;
            }
        }
        const midiEvent& e = *track->curEvent();
        switch (e.command) {
        case 0x51: {
            uint32_t tempo = (uint32_t(e.data1) << 16) | (uint32_t(e.channel) << 8) | e.data2;
            if (tempo != 0) {  // a tempo of 0 has no speed or BPM: ignored
                conv.tempo = tempo;
                conv.tempochanged = 1;
                conv.temposeen = 1;
            }
            break;
        }
        case 0x80:
            if (gmdrumchannel(gm, e)) break;  // a drum hit is one-shot
            gmnoteoff(conv, pass, e, t, rowtime);
            break;
        case 0x90:
            if (gmdrumchannel(gm, e))
                gmdrumon(conv, pass, e, when, rowtime, step, division, *gm);
            else
                gmnoteon(conv, bank, pass, e, when, rowtime, step, division, gm);
            break;
        case 0xC0:
            conv.program[e.channel] = e.data1;
            break;
        default:
            abnormal("Unknown command.\n");
        }
        track->nextEvent();
    }
}

// ---- end of the General MIDI mode pass

}  // namespace

uint32_t rowstep(uint16_t division, int rowsperquarter) {
    return static_cast<uint16_t>(division / static_cast<uint16_t>(rowsperquarter));
}

bool runpass(int pass, midiFile& file, const XmOut* out, uint32_t& rowtime, ConvState& conv, InstrList& bank,
             GmMode* gm) {
    if (gm) return gmwalk(pass, file, out, rowtime, conv, bank, gm);
    return pass == 1 ? walk<1>(file, out, rowtime, conv, bank) : walk<2>(file, out, rowtime, conv, bank);
}
