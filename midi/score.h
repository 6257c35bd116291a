// The MIDI file as the General MIDI mode and the report see it: notes with their
// releases, the tempo map and the song's end, in ticks and in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace midi {

class midiFile;

struct ScoreNote {
    uint32_t on = 0, off = 0;  // ticks; off is the song's end when no note-off came
    uint8_t channel = 0, key = 0, velocity = 0, program = 0;
    bool released = false;     // a note-off matched it
};

constexpr uint8_t kPitchBendControl = 128;  // ScoreControl::number of a pitch bend
struct ScoreControl {
    uint32_t tick = 0;
    uint8_t channel = 0;   // 0..15
    uint8_t number = 0;    // controller 0..127, or kPitchBendControl
    uint16_t value = 0;    // 0..127, or the bend 0..16383 (8192 = centre)
};

struct TempoPoint {
    uint32_t tick = 0;
    uint32_t tempo = 500000;  // microseconds per quarter note from tick on
    double seconds = 0;       // time of tick
};

// Tick positions to seconds; fractional ticks are allowed, so that rows between
// ticks have exact times too.
class TempoMap {
public:
    TempoMap(uint16_t division, std::vector<TempoPoint> points);
    double seconds(double tick) const;
    double tickat(double seconds) const;  // the inverse of seconds()
    uint32_t tempoat(double tick) const;
    const std::vector<TempoPoint>& points() const { return points_; }
    uint16_t division() const { return division_; }

private:
    const TempoPoint& segment(double tick) const;
    uint16_t division_;
    std::vector<TempoPoint> points_;  // first at tick 0, ascending
};

struct Score {
    uint16_t division = 96;
    std::vector<ScoreNote> notes;  // in note-on order
    std::vector<TempoPoint> tempos;
    uint32_t end = 0;  // tick of the last event, End of Track included
    std::vector<ScoreControl> controls;  // in timeline order
    std::string title;                   // the first track's sequence/track name, "" if none
    TempoMap tempomap() const { return TempoMap(division, tempos); }
};

// Reads the merged timeline of a loaded file from its start, control changes and pitch
// bends included; the file is rewound first and left at its end, delivering what it did. A note-off ends the oldest sounding instance of its key on its
// channel; notes still sounding at the end end there.
Score readscore(midiFile& file);

}  // namespace midi
