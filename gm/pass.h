// The General MIDI pass: every note kept at its own time, rows at exact tick positions,
// tempo without drift, voices beyond the channels stolen, songs up to 65,536 rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gm/bend.h"
#include "midi/score.h"
#include "xm/module.h"

class InstrList;

// A note as the pass takes it: its cell bytes come with it, so that melodic notes and
// drum notes travel the same way.
struct GmNote {
    uint32_t on = 0, off = 0;  // MIDI ticks; a one-shot note's off only says how long it may ring
    float level = 1;           // amplitude 0..1 before the channel's volume and expression
    int16_t bendnote = 0;      // units of the bend at note-on (64 a semitone) that xmnote carries
    uint8_t midichannel = 0;
    uint8_t xmnote = 49, instrument = 1;
    uint8_t pan = 128;         // XM panning that CC10 at its centre (64) leaves as it is
    bool samplepan = false;    // pan is what the note's sample plays at anyway: it needs no write
    int8_t carried = -1;       // with samplepan: the CC10 its sample's panning is already moved by
    bool oneshot = false;      // its release writes nothing; only a later note on its channel cuts it
    bool cut = false;          // silenced at once at off (all sound off) instead of released
    bool bends = false;        // follows its channel's pitch bend
};

struct GmSettings {
    int rows = 8;        // rows per quarter note
    int transpose = 0;   // octaves
    int maxchannels = 32;
    // How many melodic instruments the module may hold. Above the number of bank
    // entries the notes play, a melodic note gets an instrument whose samples carry its
    // channel's panning at its onset, the most played pannings first; 0 keeps the
    // notes' numbers and writes every panned note's panning.
    int instruments = 0;
};

constexpr uint32_t kGmMaxRows = 65536;

// The XM row and tick of tick t at rpq rows per quarter note.
GmPos gmposition(const midi::TempoMap& map, const std::vector<GmRowTime>& timing, int rpq, double tick);

// Speed and BPM for every row of a song of rows rows, so that the module's clock stays
// within a tenth of an XM tick of the MIDI file's at every row start. Returns "" or why the
// tempo map cannot be played at rpq rows per quarter note.
std::string gmtiming(const midi::TempoMap& map, int rpq, uint32_t rows, std::vector<GmRowTime>& out);

// A melodic note with its cell bytes; its bank entry is numbered on first use, after
// base instruments that come first (the drum kits).
GmNote gmmelodicnote(const midi::ScoreNote& n, int transpose, InstrList& instruments, int base = 0);
// Lets a melodic note follow its channel's pitch bend: the whole semitones of the bend
// at its note-on, the nearest, go into its note byte; the pass slides the rest.
void gmbendnote(GmNote& note, const GmBends& bends);
// Every note of a score as melodic, with its bends and its end as sustain and channel
// mode messages decide it.
std::vector<GmNote> gmmelodic(const midi::Score& score, int transpose, InstrList& instruments);

// The MIDI tick at the middle of a row, and the tick a note's onset row stands for in
// the mix: the row's middle, or the note-on when later.
double rowmiddle(uint32_t row, uint16_t division, int rpq);
double reftick(const GmNote& n, uint32_t row, uint16_t division, int rpq);
// The XM panning of a sound whose own is own under CC10 value cc10.
int xmpan(uint8_t own, int cc10);

// Builds the module. Returns "" or why the song cannot be converted at these settings.
std::string gmpass(const midi::Score& score, const std::vector<GmNote>& notes, const GmSettings& settings, GmModule& out);

// The rows per quarter note that put the most note-ons exactly on a row while the song
// fits, from 4, 6, 8, 12, 16, 24, 32; why in reason. 0 when none fits.
int gmautorows(const midi::Score& score, std::string& reason);
