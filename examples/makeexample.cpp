// Writes examples/example.mid, a short piece for trying the converter and its banks:
// piano, bass, strings, a flute then violin melody, and drums on channel 10,
// at 100 then 120 beats a minute with a slower last bar.
#include <cstdio>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace {

constexpr int kDivision = 480;      // ticks per quarter note
constexpr int kSixteenth = kDivision / 4;
constexpr int kBar = 16;            // sixteenths
constexpr int kDrumChannel = 9;

struct Event {
    long tick;
    int order;  // note-offs before note-ons at the same tick
    std::vector<uint8_t> bytes;
};

class Track {
public:
    explicit Track(const std::string& name) {
        std::vector<uint8_t> meta = {0xFF, 0x03, static_cast<uint8_t>(name.size())};
        meta.insert(meta.end(), name.begin(), name.end());
        add(0, 0, meta);
    }
    void add(long tick, int order, std::vector<uint8_t> bytes) { events_.push_back({tick, order, std::move(bytes)}); }
    // A note from sixteenth `at` lasting `len` sixteenths.
    void note(int channel, int at, int len, int key, int velocity) {
        add(static_cast<long>(at) * kSixteenth, 1,
            {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)});
        add(static_cast<long>(at + len) * kSixteenth, 0,
            {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 64});
    }
    void program(int channel, int at, int program) {
        add(static_cast<long>(at) * kSixteenth, 0, {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program)});
    }
    void tempo(int at, uint32_t microseconds) {
        add(static_cast<long>(at) * kSixteenth, 0,
            {0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
             static_cast<uint8_t>(microseconds)});
    }

    std::vector<uint8_t> chunk() {
        std::vector<Event> ev = events_;
        for (size_t i = 1; i < ev.size(); ++i)  // stable insertion sort: ties keep their order
            for (size_t j = i; j > 0 && (ev[j].tick < ev[j - 1].tick ||
                                         (ev[j].tick == ev[j - 1].tick && ev[j].order < ev[j - 1].order));
                 --j)
                std::swap(ev[j], ev[j - 1]);
        std::vector<uint8_t> data;
        long now = 0;
        for (const Event& e : ev) {
            bytes::putvarlen(data, static_cast<uint32_t>(e.tick - now));
            now = e.tick;
            data.insert(data.end(), e.bytes.begin(), e.bytes.end());
        }
        bytes::putvarlen(data, kSixteenth * 4);
        data.insert(data.end(), {0xFF, 0x2F, 0x00});
        std::vector<uint8_t> out = {'M', 'T', 'r', 'k'};
        bytes::put32be(out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    std::vector<Event> events_;
};

struct Chord {
    int root;   // MIDI key in the octave from C3
    bool minor;
    int at;     // sixteenth the chord starts on
    int len;
};

// Two sections in A minor and C major, then the closing chord.
const std::vector<Chord> kChords = {
    {57, true, 0, 16},    {53, false, 16, 16},  {48, false, 32, 16},  {55, false, 48, 16},
    {57, true, 64, 16},   {53, false, 80, 16},  {50, true, 96, 8},    {55, false, 104, 8},
    {48, false, 112, 16},
    {53, false, 128, 16}, {55, false, 144, 16}, {52, true, 160, 16},  {57, true, 176, 16},
    {50, true, 192, 16},  {55, false, 208, 16},
    {48, false, 224, 16},
};
constexpr int kSectionB = 8 * kBar;
constexpr int kLastBar = 14 * kBar;

// Melody: (length in sixteenths, key), one bar per line; 0 is a rest.
const std::vector<std::pair<int, int>> kMelody = {
    {4, 76}, {4, 81}, {2, 79}, {2, 76}, {4, 72},
    {6, 74}, {2, 72}, {8, 69},
    {2, 67}, {2, 72}, {4, 76}, {4, 79}, {4, 76},
    {12, 74}, {4, 71},
    {4, 76}, {4, 81}, {2, 83}, {2, 81}, {4, 79},
    {6, 77}, {2, 76}, {8, 72},
    {4, 74}, {4, 77}, {4, 79}, {4, 71},
    {14, 72}, {2, 0},
    {4, 81}, {2, 79}, {2, 77}, {8, 84},
    {4, 83}, {2, 81}, {2, 79}, {8, 74},
    {2, 76}, {2, 79}, {4, 83}, {4, 79}, {4, 76},
    {12, 81}, {4, 84},
    {4, 86}, {4, 84}, {4, 81}, {4, 77},
    {4, 79}, {4, 83}, {4, 86}, {2, 83}, {2, 81},
    {16, 84},
};

std::vector<uint8_t> compose() {
    Track conductor("Pelomar example");
    conductor.tempo(0, 600000);           // 100 beats a minute
    conductor.tempo(kSectionB, 500000);   // 120
    conductor.tempo(kLastBar, 666667);    // 90 for the last bar

    Track piano("Piano"), bass("Bass"), strings("Strings"), melody("Melody"), drums("Drums");
    piano.program(0, 0, 0);
    bass.program(1, 0, 33);
    strings.program(2, 0, 48);
    melody.program(3, 0, 73);
    melody.program(3, kSectionB, 40);
    drums.program(kDrumChannel, 0, 118);

    for (const Chord& c : kChords) {
        const int third = c.minor ? 3 : 4;
        const bool last = c.at == kLastBar;
        // Piano: a broken chord in eighths; the last bar holds the chord.
        const int arp[8] = {0, 7, 12, 12 + third, 12, 7, 12, 12 + third};
        if (last) {
            for (int iv : {0, 7, 12, 12 + third}) piano.note(0, c.at, c.len, c.root + iv, 80);
        } else {
            for (int i = 0; i < c.len / 2; ++i) piano.note(0, c.at + 2 * i, 2, c.root + arp[i], i % 4 == 0 ? 84 : 68);
        }
        // Bass: quarters in the first section, driving eighths in the second.
        const int broot = c.root - 12;
        if (last) {
            bass.note(1, c.at, c.len, broot, 100);
        } else if (c.at < kSectionB) {
            const int steps[4] = {0, 0, 7, 12};
            for (int i = 0; i < c.len / 4; ++i) bass.note(1, c.at + 4 * i, 3, broot + steps[i], 96);
        } else {
            for (int i = 0; i < c.len / 2; ++i) bass.note(1, c.at + 2 * i, 2, broot + (i == 5 ? 7 : 0), i % 2 ? 80 : 100);
        }
        // Strings join halfway through the first section.
        if (c.at >= 4 * kBar)
            for (int iv : {12, 12 + third, 19}) strings.note(2, c.at, c.len, c.root + iv, 64);
    }

    int at = 0;
    for (const auto& n : kMelody) {
        if (n.second) melody.note(3, at, n.first, n.second, 96);
        at += n.first;
    }

    // GM drum keys: 36 kick, 38 snare, 42 closed hat, 46 open hat, 49 crash, 43..50 toms.
    for (int bar = 0; bar < 14; ++bar) {
        const int b = bar * kBar;
        const bool second = b >= kSectionB;
        for (int e = 0; e < 8; ++e) drums.note(kDrumChannel, b + 2 * e, 1, (second && e == 7) ? 46 : 42, e % 2 ? 60 : 80);
        drums.note(kDrumChannel, b, 2, 36, 110);
        drums.note(kDrumChannel, b + 8, 2, 36, 100);
        if (second) drums.note(kDrumChannel, b + 6, 2, 36, 90);
        if (bar >= 4) {
            drums.note(kDrumChannel, b + 4, 2, 38, 100);
            if (bar != 7) drums.note(kDrumChannel, b + 12, 2, 38, 105);
        }
    }
    for (int i = 0; i < 4; ++i) drums.note(kDrumChannel, 7 * kBar + 12 + i, 1, 50 - 2 * i - (i > 1), 100);
    drums.note(kDrumChannel, kSectionB, 8, 49, 110);
    drums.note(kDrumChannel, kLastBar, 16, 49, 110);
    drums.note(kDrumChannel, kLastBar, 4, 36, 110);

    std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
    bytes::put32be(file, 6);
    bytes::put16be(file, 1);  // format 1: one track per part
    bytes::put16be(file, 6);
    bytes::put16be(file, kDivision);
    for (Track* t : {&conductor, &piano, &bass, &strings, &melody, &drums}) {
        std::vector<uint8_t> c = t->chunk();
        file.insert(file.end(), c.begin(), c.end());
    }
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: pelomar-example OUT.mid\n", stderr);
        return 64;
    }
    const std::vector<uint8_t> midi = compose();
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(midi.data(), 1, midi.size(), f) != midi.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "pelomar-example: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
