// The pass loop: row clock, channel allocation, note delays, program and tempo changes.
#include "classic/scheduler.h"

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
#include "midi/file.h"
#include "classic/rows.h"
#include "xm/writer.h"

namespace classic {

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
        if (conv.nchannels >= 32)
            common::fail(1, "The MIDI file you are attempting to convert contains too many channels.\n");
        return conv.nchannels++;
    }
    common::fail(1,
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
inline __attribute__((always_inline)) bool note(ConvState& conv, const midi::midiEvent& e, uint32_t when,
                                                uint32_t rowtime, uint32_t step, const Divider& bydivision,
                                                ChannelMasks& masks) {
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
    if (on && delay >= conv.speed && delay != 0) common::abnormal("Error in delay calculation!\n");
    conv.chdelay[c] = on ? delay : conv.chdelay[c];
    return true;
}

template <int Pass>
bool walk(midi::midiFile& file, const xm::Output* out, uint32_t& rowtime, ConvState& conv, bank::InstrList& bank) {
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
        midi::midiTrack* track = &file.tracks[t];
        const uint32_t when = track->time();
        if (Pass == 2) {
            while (when > rowtime) {
                write_row(*out, conv, bank);
                rowtime += step;
            }
        } else {
            latest = when;
        }
        const midi::midiEvent& e = track->event;
        if ((e.command & 0xEF) == 0x80) {
            if (!note<Pass>(conv, e, when, rowtime, step, bydivision, masks) && Pass == 1) {
                rowtime = rowsto(rowtime, latest, step);
                common::warn("Warning on Note %u, Channel %u, Track %d, Time %u\n", e.data1, e.channel,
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
            common::abnormal("Unknown command.\n");
        }
        track->nextEvent();
    }
}

}  // namespace

uint32_t rowstep(uint16_t division, int rowsperquarter) {
    return static_cast<uint16_t>(division / static_cast<uint16_t>(rowsperquarter));
}

bool runpass(int pass, midi::midiFile& file, const xm::Output* out, uint32_t& rowtime, ConvState& conv,
             bank::InstrList& bank) {
    return pass == 1 ? walk<1>(file, out, rowtime, conv, bank) : walk<2>(file, out, rowtime, conv, bank);
}

}  // namespace classic
