/*
 * Builds MIDI bytes for tests. Each TrackBuilder helper encodes one message and passes it through
 * raw, which appends the delta and then the bytes. smf puts a header chunk and one MTrk chunk per
 * track into a file, and timedsong turns absolute ticks into deltas for a format 0 file. Hex text
 * parsing and file and stream reading and writing sit beside them.
 */
#include "support/midibuilder.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "common/bytes.h"

namespace testsupport {

// Pairs nibbles high first; non-hex characters are skipped without breaking a pair, so "4 D" gives
// 0x4D, and a lone final nibble is dropped.
Bytes hex(const std::string& text) {
    Bytes out;
    int nibble = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Moves i to the newline; the loop's increment then steps past it.
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        // tolower maps A-F onto a-f, so both cases give 10-15.
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

TrackBuilder& TrackBuilder::raw(uint32_t delta, const Bytes& bytes) {
    // The delta goes in as putvarlen encodes it and the bytes follow unchanged; nothing checks
    // that they form a valid event, so tests can write running status.
    bytes::putvarlen(data_, delta);
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}
TrackBuilder& TrackBuilder::on(uint32_t delta, int channel, int note, int velocity) {
    // The channel fills the status byte's low nibble: 0x90 | 3 = 0x93. Note and velocity are only
    // cut to a byte, not masked to 7 bits.
    return raw(delta, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
}
TrackBuilder& TrackBuilder::off(uint32_t delta, int channel, int note) {
    // Release velocity is always 0x40.
    return raw(delta, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0x40});
}
TrackBuilder& TrackBuilder::program(uint32_t delta, int channel, int program) {
    return raw(delta, {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program)});
}
TrackBuilder& TrackBuilder::tempo(uint32_t delta, uint32_t us) {
    // Three big-endian bytes of microseconds per quarter note follow; 400000 gives 06 1A 80.
    return raw(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                       static_cast<uint8_t>(us)});
}
TrackBuilder& TrackBuilder::control(uint32_t delta, int channel, int number, int value) {
    return raw(delta, {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(number), static_cast<uint8_t>(value)});
}
TrackBuilder& TrackBuilder::bend(uint32_t delta, int channel, int value) {
    // Low 7 bits first, then the next 7: 16383 gives 7F 7F, 8192 gives 00 40, and 188 gives 3C 01.
    return raw(delta, {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
                       static_cast<uint8_t>((value >> 7) & 0x7F)});
}
TrackBuilder& TrackBuilder::name(uint32_t delta, const std::string& text) {
    // Meta type 3; the text's length is written with putvarlen ahead of the text.
    Bytes b{0xFF, 0x03};
    bytes::putvarlen(b, static_cast<uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return raw(delta, b);
}
TrackBuilder& TrackBuilder::end(uint32_t delta) { return raw(delta, {0xFF, 0x2F, 0x00}); }

Bytes chunk(const char* type, const Bytes& data) {
    // The first four characters of type, then a big-endian 32-bit length; no padding follows odd
    // data.
    Bytes out(type, type + 4);
    bytes::put32be(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The track count comes from the vector, so it matches the chunks appended below.
Bytes smf(int format, uint16_t division, const std::vector<TrackBuilder>& tracks) {
    Bytes head;
    bytes::put16be(head, static_cast<uint16_t>(format));
    bytes::put16be(head, static_cast<uint16_t>(tracks.size()));
    bytes::put16be(head, division);
    Bytes out = chunk("MThd", head);
    for (const TrackBuilder& t : tracks) {
        Bytes c = chunk("MTrk", t.data());
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

bool writefile(const std::string& path, const Bytes& bytes) {
    // trunc replaces any existing file; the stream state after the write reports failure.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

Bytes readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A path that won't open yields no characters, so the result is empty.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes readstream(FILE* f) {
    // Flushes first so bytes still buffered for writing are in the file before it is rewound and
    // read to EOF.
    std::fflush(f);
    std::rewind(f);
    Bytes b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    return b;
}

Bytes timedsong(std::vector<TimedEvent> events, uint16_t division) {
    // A stable sort keeps events at one tick in their listed order.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& x, const TimedEvent& y) { return x.tick < y.tick; });
    TrackBuilder t;
    uint32_t now = 0;
    for (const TimedEvent& e : events) {
        // After sorting, the delta can't go negative: ticks 0, 96, 96 give deltas 0, 96, 0.
        const uint32_t d = e.tick - now;
        now = e.tick;
        switch (e.kind) {
        case TimedEvent::On: t.on(d, e.channel, e.a, e.b); break;
        case TimedEvent::Off: t.off(d, e.channel, e.a); break;
        case TimedEvent::Control: t.control(d, e.channel, e.a, e.b); break;
        case TimedEvent::Program: t.program(d, e.channel, e.a); break;
        case TimedEvent::Bend: t.bend(d, e.channel, e.a); break;
        case TimedEvent::Tempo: t.tempo(d, static_cast<uint32_t>(e.a)); break;
        }
    }
    // End of Track lands at the last event's tick.
    t.end(0);
    return smf(0, division, {t});
}

}  // namespace testsupport
