// The MIDI file as notes, tempo map and end, read from the merged timeline.
#include "midi/score.h"

#include <algorithm>

#include "midi/file.h"

namespace midi {

// A zero division becomes 1 so that no conversion divides by zero. The points must be sorted by
// tick, because segment() and tickat() search them with upper_bound.
TempoMap::TempoMap(uint16_t division, std::vector<TempoPoint> points)
    : division_(division ? division : 1), points_(std::move(points)) {
    // Each lookup steps back one from upper_bound, so a point at tick 0 must exist for every tick
    // from 0 on to find its segment.
    if (points_.empty() || points_.front().tick != 0) points_.insert(points_.begin(), TempoPoint{});
    points_.front().seconds = 0;
    for (size_t i = 1; i < points_.size(); ++i) {
        const TempoPoint& p = points_[i - 1];
        // Seconds accumulate segment by segment. With tempo 500000 and division 480, a point at
        // tick 960 lies at 960 * 500000 / 480 / 1e6 = 1.0 s.
        points_[i].seconds = p.seconds + double(points_[i].tick - p.tick) * p.tempo / division_ / 1e6;
    }
}

const TempoPoint& TempoMap::segment(double tick) const {
    auto it = std::upper_bound(points_.begin(), points_.end(), tick,
                               [](double t, const TempoPoint& p) { return t < double(p.tick); });
    return *(it - 1);
}

double TempoMap::seconds(double tick) const {
    const TempoPoint& p = segment(tick);
    return p.seconds + (tick - p.tick) * p.tempo / division_ / 1e6;
}

uint32_t TempoMap::tempoat(double tick) const { return segment(tick).tempo; }

// This is the inverse of seconds(). In the example above, 1.5 s maps to 960 + 0.5 * 1e6 * 480 /
// 500000 = 1440 ticks.
double TempoMap::tickat(double seconds) const {
    auto it = std::upper_bound(points_.begin(), points_.end(), seconds,
                               [](double s, const TempoPoint& p) { return s < p.seconds; });
    const TempoPoint& p = *(it - 1);
    return p.tick + (seconds - p.seconds) * 1e6 * division_ / p.tempo;
}

// The loop must call nextEvent() on exactly the track that nexttrack() answered, once per pass,
// and no other track. This is the merge's walk rule.
Score readscore(midiFile& file) {
    Score s;
    s.division = file.header()->division();
    // The switch only takes effect from the next reset(), so it must come first.
    file.controls(true);
    file.reset();
    bool named = false;
    uint8_t program[16] = {};
    // Sounding notes per channel and key, oldest first; rarely more than one.
    std::vector<std::vector<size_t>> sounding(16 * 128);
    for (;;) {
        int t = file.nexttrack();
        if (t < 0) break;
        midiTrack* track = file.track(t);
        const uint32_t when = track->time();
        const midiEvent& e = *track->curEvent();
        const uint8_t ch = e.channel & 0x0F, key = e.data1 & 0x7F;
        switch (e.command) {
        case 0x51: {
            uint32_t tempo = (uint32_t(e.data1) << 16) | (uint32_t(e.channel) << 8) | e.data2;
            if (tempo == 0) break;  // no rate at all: ignored, as the classic pass does
            // When two tempo events share a tick, the later one wins.
            if (!s.tempos.empty() && s.tempos.back().tick == when)
                s.tempos.back().tempo = tempo;
            else
                s.tempos.push_back(TempoPoint{when, tempo, 0});
            break;
        }
        case 0x90: {
            ScoreNote n;
            n.on = when;
            n.channel = ch;
            n.key = key;
            n.velocity = e.data2 > 127 ? 127 : e.data2;
            n.program = program[ch];
            // The index is taken before push_back, so it equals the new note's place in notes.
            sounding[ch * 128 + key].push_back(s.notes.size());
            s.notes.push_back(n);
            break;
        }
        case 0x80: {
            auto& q = sounding[ch * 128 + key];
            if (q.empty()) break;
            // Pairing is first in, first out. Ons at ticks 0 and 10 with offs at 20 and 30 give
            // the notes 0–20 and 10–30.
            ScoreNote& n = s.notes[q.front()];
            q.erase(q.begin());
            n.off = when;
            n.released = true;
            break;
        }
        case 0xC0:
            program[ch] = e.data1 & 0x7F;
            break;
        case 0xB0:
            s.controls.push_back(ScoreControl{when, ch, key, uint16_t(e.data2 & 0x7F)});
            break;
        case 0xE0:
            // The value is fourteen bits, with data2 as the high seven and data1 as the low seven.
            s.controls.push_back(ScoreControl{when, ch, kPitchBendControl, uint16_t(((e.data2 & 0x7F) << 7) | key)});
            break;
        case 0x03:
            // Only the first name event of track 0 becomes the title.
            if (t == 0 && !named) {
                named = true;
                s.title.assign(reinterpret_cast<const char*>(track->text), track->textlength);
            }
            break;
        }
        s.end = std::max(s.end, when);
        track->nextEvent();
    }
    // Ended tracks hold the time of their End of Track; a time held at 2^32 - 1 is no time.
    for (int i = 0; file.track(i); ++i)
        if (file.track(i)->time() != 0xFFFFFFFFu) s.end = std::max(s.end, file.track(i)->time());
    // Later walks of the file, after their reset(), again get no control changes, pitch bends or
    // names.
    file.controls(false);
    for (ScoreNote& n : s.notes)
        if (!n.released) n.off = s.end;
    // The map's rebuilt points always start at tick 0 and carry their seconds.
    s.tempos = TempoMap(s.division, s.tempos).points();
    return s;
}

}  // namespace midi
