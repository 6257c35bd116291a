// Bounds-checked byte reading and little-endian writing shared by every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bytes {

// A read cursor over a span that refuses, rather than overruns, every read past
// its end: a failed read leaves the cursor in a sticky failed state.
class Reader {
public:
    Reader() = default;
    Reader(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {}

    size_t remaining() const { return ok_ ? static_cast<size_t>(end_ - pos_) : 0; }
    bool ok() const { return ok_; }
    const uint8_t* position() const { return pos_; }

    bool skip(size_t n) {
        if (!need(n)) return false;
        pos_ += n;
        return true;
    }
    bool back(size_t n = 1) {  // only ever undoes bytes this reader handed out
        pos_ -= n;
        return true;
    }
    uint8_t u8() {
        if (!need(1)) return 0;
        return *pos_++;
    }
    uint16_t u16be() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>((pos_[0] << 8) | pos_[1]);
        pos_ += 2;
        return v;
    }
    uint32_t u32be() {
        if (!need(4)) return 0;
        uint32_t v = (uint32_t(pos_[0]) << 24) | (uint32_t(pos_[1]) << 16) | (uint32_t(pos_[2]) << 8) | pos_[3];
        pos_ += 4;
        return v;
    }
    uint16_t u16le() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(pos_[0] | (pos_[1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t u32le() {
        if (!need(4)) return 0;
        uint32_t v = uint32_t(pos_[0]) | (uint32_t(pos_[1]) << 8) | (uint32_t(pos_[2]) << 16) | (uint32_t(pos_[3]) << 24);
        pos_ += 4;
        return v;
    }
    // MIDI variable-length quantity: any number of continuation bytes, low 32 bits kept.
    uint32_t varlen() {
        uint32_t v = 0;
        for (;;) {
            if (!need(1)) return 0;
            uint8_t b = *pos_++;
            v = (v << 7) | (b & 0x7F);
            if (b < 0x80) return v;
        }
    }
    bool copy(void* dst, size_t n) {
        if (!need(n)) return false;
        std::memcpy(dst, pos_, n);
        pos_ += n;
        return true;
    }
    // A reader limited to the next n bytes; this reader moves past them.
    Reader sub(size_t n) {
        if (!need(n)) return Reader::failed();
        Reader r(pos_, n);
        pos_ += n;
        return r;
    }

private:
    static Reader failed() {
        Reader r;
        r.ok_ = false;
        return r;
    }
    bool need(size_t n) {
        if (!ok_ || static_cast<size_t>(end_ - pos_) < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool ok_ = true;
};

inline void put16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put16le(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32le(std::vector<uint8_t>& out, uint32_t v) {
    put16le(out, static_cast<uint16_t>(v));
    put16le(out, static_cast<uint16_t>(v >> 16));
}
inline void put16be(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void put32be(std::vector<uint8_t>& out, uint32_t v) {
    put16be(out, static_cast<uint16_t>(v >> 16));
    put16be(out, static_cast<uint16_t>(v));
}
// MIDI variable-length quantity, padded with leading 0x80 bytes to at least minbytes (at most 5).
inline void putvarlen(std::vector<uint8_t>& out, uint32_t v, int minbytes = 1) {
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = v & 0x7F;
    while (((v >>= 7) || n < minbytes) && n < 5) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}
// Fixed-width text field: copied up to its terminator or the width, the rest filled.
inline void puttext(uint8_t* p, size_t width, const char* s, uint8_t fill = 0) {
    size_t i = 0;
    for (; i < width && s[i]; ++i) p[i] = static_cast<uint8_t>(s[i]);
    for (; i < width; ++i) p[i] = fill;
}

}  // namespace bytes
