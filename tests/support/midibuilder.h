// Builds Standard MIDI Files in memory for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Parses "4D 54 68 64  00 00" style hex (blanks ignored, "//" comments to line end).
Bytes hex(const std::string& text);

// One track's events, each with its delta time; raw bytes after the delta.
class TrackBuilder {
public:
    TrackBuilder& raw(uint32_t delta, const Bytes& bytes);
    TrackBuilder& on(uint32_t delta, int channel, int note, int velocity = 100);
    TrackBuilder& off(uint32_t delta, int channel, int note);
    TrackBuilder& program(uint32_t delta, int channel, int program);
    TrackBuilder& tempo(uint32_t delta, uint32_t microseconds);
    TrackBuilder& control(uint32_t delta, int channel, int number, int value);
    TrackBuilder& bend(uint32_t delta, int channel, int value);  // 0..16383, 8192 = centre
    TrackBuilder& name(uint32_t delta, const std::string& text);  // sequence/track name
    TrackBuilder& end(uint32_t delta = 0);  // End of Track
    const Bytes& data() const { return data_; }

private:
    Bytes data_;
};

// One event at an absolute tick, for files written as a list of moments.
struct TimedEvent {
    enum Kind { On, Off, Control, Program, Bend, Tempo };
    uint32_t tick;
    Kind kind;
    // key and velocity, controller and value, program, bend value (8192 centre), or tempo
    int channel = 0, a = 60, b = 127;
};
// A format 0 file of the events in tick order (stable: their listed order at one tick).
Bytes timedsong(std::vector<TimedEvent> events, uint16_t division = 96);

// A whole file: header (format, division) and the tracks as chunks.
Bytes smf(int format, uint16_t division, const std::vector<TrackBuilder>& tracks);
// A chunk with any type and data.
Bytes chunk(const char* type, const Bytes& data);

// Writes bytes to path; returns false on failure.
bool writefile(const std::string& path, const Bytes& bytes);
Bytes readfile(const std::string& path);
// Everything an open stream holds, from its start.
Bytes readstream(FILE* f);

}  // namespace testsupport
