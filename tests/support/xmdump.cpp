#include "support/xmdump.h"

#include <cstdio>

namespace testsupport {

namespace {

class Cursor {
public:
    explicit Cursor(const Bytes& b) : b_(b) {}
    bool has(size_t n) const { return pos_ <= b_.size() && b_.size() - pos_ >= n; }
    size_t pos() const { return pos_; }
    size_t left() const { return b_.size() - pos_; }
    uint8_t u8() { return b_[pos_++]; }
    uint16_t u16() {
        uint16_t v = static_cast<uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v = uint32_t(b_[pos_]) | uint32_t(b_[pos_ + 1]) << 8 | uint32_t(b_[pos_ + 2]) << 16 |
                     uint32_t(b_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    std::string text(size_t n) {
        std::string s(b_.begin() + static_cast<long>(pos_), b_.begin() + static_cast<long>(pos_ + n));
        pos_ += n;
        return s;
    }
    void skip(size_t n) { pos_ += n; }

private:
    const Bytes& b_;
    size_t pos_ = 0;
};

std::string at(const char* what, size_t pos) { return std::string(what) + " at offset " + std::to_string(pos); }

}  // namespace

std::string hexbytes(const Bytes& b) {
    std::string s;
    char h[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[i]);
        s += h;
    }
    return s;
}

std::vector<const std::vector<XmCell>*> XmModule::songrows() const {
    std::vector<const std::vector<XmCell>*> rows;
    for (size_t o = 0; o < songlength && o < order.size(); ++o) {
        if (order[o] >= pats.size()) continue;
        for (const auto& row : pats[order[o]].cells) rows.push_back(&row);
    }
    return rows;
}

std::string parsexm(const Bytes& file, XmModule& m) {
    Cursor c(file);
    if (!c.has(336)) return "file shorter than the 336-byte module header";
    m.id = c.text(17);
    m.name = c.text(20);
    m.eof = c.u8();
    m.tracker = c.text(20);
    m.version = c.u16();
    m.headersize = c.u32();
    m.songlength = c.u16();
    m.restart = c.u16();
    m.channels = c.u16();
    m.patterns = c.u16();
    m.instruments = c.u16();
    m.flags = c.u16();
    m.speed = c.u16();
    m.bpm = c.u16();
    m.order.clear();
    for (int i = 0; i < 256; ++i) m.order.push_back(c.u8());
    if (m.headersize != 276) return "header size " + std::to_string(m.headersize) + ", not 276";

    m.pats.clear();
    for (int p = 0; p < m.patterns; ++p) {
        if (!c.has(9)) return at("pattern header cut short", c.pos());
        const size_t start = c.pos();
        uint32_t hlen = c.u32();
        uint8_t packing = c.u8();
        XmPattern pat;
        pat.rows = c.u16();
        uint16_t datasize = c.u16();
        if (hlen != 9 || packing != 0) return at("bad pattern header", start);
        if (!c.has(datasize)) return at("pattern data cut short", start);
        const size_t end = c.pos() + datasize;
        for (int r = 0; r < pat.rows; ++r) {
            std::vector<XmCell> row;
            for (int ch = 0; ch < m.channels; ++ch) {
                if (c.pos() >= end) return at("pattern data ends inside a row", start);
                XmCell cell;
                const size_t cellstart = c.pos();
                uint8_t b = c.u8();
                if (b & 0x80) {
                    size_t need = 0;
                    for (int bit = 0; bit < 5; ++bit) need += (b >> bit) & 1;
                    if (c.pos() + need > end) return at("cell runs past its pattern", cellstart);
                    if (b & 0x01) cell.note = c.u8();
                    if (b & 0x02) cell.instrument = c.u8();
                    if (b & 0x04) cell.volume = c.u8();
                    if (b & 0x08) cell.effect = c.u8();
                    if (b & 0x10) cell.param = c.u8();
                } else {
                    if (c.pos() + 4 > end) return at("cell runs past its pattern", cellstart);
                    cell.note = b;
                    cell.instrument = c.u8();
                    cell.volume = c.u8();
                    cell.effect = c.u8();
                    cell.param = c.u8();
                }
                cell.packed.assign(file.begin() + static_cast<long>(cellstart), file.begin() + static_cast<long>(c.pos()));
                row.push_back(std::move(cell));
            }
            pat.cells.push_back(std::move(row));
        }
        if (c.pos() != end) return at("pattern data longer than its rows", start);
        m.pats.push_back(std::move(pat));
    }

    m.instrs.clear();
    for (int i = 0; i < m.instruments; ++i) {
        const size_t start = c.pos();
        if (!c.has(33)) return at("instrument header cut short", start);
        XmInstrument in;
        in.size = c.u32();
        in.name = c.text(22);
        in.type = c.u8();
        in.nsamples = c.u16();
        in.sampleheadersize = c.u32();
        if (in.size < 33 || !c.has(in.size - 33)) return at("instrument header size out of range", start);
        c.skip(in.size - 33);
        uint64_t data = 0;
        for (int s = 0; s < in.nsamples; ++s) {
            if (in.sampleheadersize < 40 || !c.has(in.sampleheadersize)) return at("sample header cut short", c.pos());
            data += c.u32();
            c.skip(in.sampleheadersize - 4);
        }
        if (c.left() < data) return at("sample data cut short", c.pos());
        c.skip(static_cast<size_t>(data));
        m.instrs.push_back(in);
    }
    if (c.left() != 0) return at("bytes after the last instrument", c.pos());
    return "";
}

}  // namespace testsupport
