// Decoding of one MIDI event and of variable-length quantities, bounds-checked.
#include "midi/events.h"

namespace midi {

int32_t readvarlen(bytes::Reader& r, int32_t& counter) {
    size_t before = r.remaining();
    uint32_t v = r.varlen();
    counter += static_cast<int32_t>(before - r.remaining());
    return static_cast<int32_t>(v);
}

midiEvent::midiEvent(const uint8_t*& position, const uint8_t* end, int32_t& counter, uint8_t runstatus,
                     bool* complete)
    : delta(0), ignore(1), data1(0), data2(0), command(0), channel(0), status(runstatus) {
    bytes::Reader r(position, static_cast<size_t>(end - position));
    const uint8_t* start = position;
    bool ok = [&] {
        delta = static_cast<int32_t>(r.varlen());
        command = r.u8();
        if (!r.ok()) return false;
        if (command == 0xF0 || command == 0xF7) {
            ignore = 1;
            uint32_t len = r.varlen();
            return r.ok() && len < 0x80000000u && r.skip(len);
        }
        if (command == 0xFF) {
            command = r.u8();
            const uint8_t* lenpos = r.position();
            uint32_t len = r.varlen();
            if (!r.ok() || len >= 0x80000000u) return false;
            if (command == 0x51 && len == 3 && r.position() == lenpos + 1) {
                ignore = 0;
                data1 = r.u8();
                channel = r.u8();
                data2 = r.u8();
                return r.ok();
            }
            // Tempo events of any other length are consumed like every other meta event.
            ignore = 1;
            return r.skip(len);
        }
        ignore = 0;
        if (command < 0x80) {
            r.back();  // a data byte in place of a status byte: read again as data
            command = status;
        }
        const uint8_t kind = command;
        const unsigned n = channeldatabytes(kind);
        if (!r.skip(n)) return false;
        channelmessage(*this, kind, r.position() - n);
        return true;
    }();
    if (complete) *complete = ok;
    if (ok) {
        counter += static_cast<int32_t>(r.position() - start);
        position = r.position();
    } else {
        // The event runs past the data: the track ends here and nothing is delivered.
        ignore = 1;
        counter += static_cast<int32_t>(end - start);
        position = end;
    }
}

}  // namespace midi
