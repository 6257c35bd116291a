/*
 * Parses a whole XM module from a byte buffer into XmModule, and prints it back as text for diffs.
 * parsexm reads the header, then each pattern's cells through readcell, then each instrument's
 * header, its sample headers and their data. On the first inconsistency it returns a message with
 * a file offset. dumpxm reads only the parsed structs: it prints cells through celltext and
 * reduces instrument headers and sample data to hashes. songrows returns pointers into the
 * module's patterns, so they stay valid only while pats is not changed.
 */
#include "support/xmdump.h"

#include <cstdarg>
#include <cstdio>

#include "common/xmlayout.h"

namespace testsupport {

namespace {

// Appends the offset to the message: at("bad pattern header", 336) gives "bad pattern header at
// offset 336".
std::string at(const char* what, size_t pos) { return std::string(what) + " at offset " + std::to_string(pos); }

// Copies n raw bytes, zero bytes included, so stored names keep their full fixed width.
std::string text(bytes::Reader& r, size_t n) {
    std::string s(n, '\0');
    r.copy(&s[0], n);
    return s;
}

}  // namespace

bool readcell(bytes::Reader& r, XmCell& cell) {
    // Remembers where the cell begins, so its exact stored bytes can be kept in cell.packed.
    const uint8_t* start = r.position();
    uint8_t b = r.u8();
    // With the packed bit set, the byte is a mask of the fields that follow; fields it omits keep
    // whatever cell already held.
    if (b & xm::kPacked) {
        if (b & xm::kNote) cell.note = r.u8();
        if (b & xm::kInstr) cell.instrument = r.u8();
        if (b & xm::kVol) cell.volume = r.u8();
        if (b & xm::kFx) cell.effect = r.u8();
        if (b & xm::kParam) cell.param = r.u8();
    } else {
        // Without the packed bit, the first byte is the note itself and the four other fields
        // always follow, five bytes in all.
        cell.note = b;
        cell.instrument = r.u8();
        cell.volume = r.u8();
        cell.effect = r.u8();
        cell.param = r.u8();
    }
    // A read past the end is checked once here, after all the reads, not after each field.
    if (!r.ok()) return false;
    cell.packed.assign(start, r.position());
    return true;
}

std::string hexbytes(const Bytes& b) {
    std::string s;
    char h[4];
    for (size_t i = 0; i < b.size(); ++i) {
        // Every byte except the first gets a leading space; h holds the space, two digits and the
        // terminator.
        std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[i]);
        s += h;
    }
    return s;
}

std::vector<const std::vector<XmCell>*> XmModule::songrows() const {
    std::vector<const std::vector<XmCell>*> rows;
    // Only the first songlength order entries count, also bounded by the table's size; an entry
    // naming a pattern that is not stored is skipped, not reported.
    for (size_t o = 0; o < songlength && o < order.size(); ++o) {
        if (order[o] >= pats.size()) continue;
        for (const auto& row : pats[order[o]].cells) rows.push_back(&row);
    }
    return rows;
}

std::string parsexm(const Bytes& file, XmModule& m) {
    bytes::Reader c(file.data(), file.size());
    auto pos = [&] { return static_cast<size_t>(c.position() - file.data()); };
    // The length is checked up front, so the fixed header fields below are read without separate
    // checks.
    if (file.size() < xm::kHeaderSize) return "file shorter than the 336-byte module header";
    m.id = text(c, xm::kModuleName - xm::kIdText);
    m.name = text(c, xm::kNameLength);
    m.eof = c.u8();
    m.tracker = text(c, xm::kNameLength);
    m.version = c.u16le();
    m.headersize = c.u32le();
    m.songlength = c.u16le();
    m.restart = c.u16le();
    m.channels = c.u16le();
    m.patterns = c.u16le();
    m.instruments = c.u16le();
    m.flags = c.u16le();
    m.speed = c.u16le();
    m.bpm = c.u16le();
    // The order table is read in full, all kMaxPatterns entries, though only songlength of them
    // are played.
    m.order.assign(xm::kMaxPatterns, 0);
    c.copy(m.order.data(), m.order.size());
    // This is checked only after every header field is stored, so m still holds the bad header for
    // a dump.
    if (m.headersize != xm::kHeaderSizeField) return "header size " + std::to_string(m.headersize) + ", not 276";

    m.pats.clear();
    for (int p = 0; p < m.patterns; ++p) {
        const size_t start = pos();
        // The pattern header must be present before its fields are read, and it must match
        // kPatternHeader with packing 0.
        if (c.remaining() < xm::kPatternHeader) return at("pattern header cut short", start);
        uint32_t hlen = c.u32le();
        uint8_t packing = c.u8();
        XmPattern pat;
        pat.rows = c.u16le();
        uint16_t datasize = c.u16le();
        if (hlen != xm::kPatternHeader || packing != 0) return at("bad pattern header", start);
        if (c.remaining() < datasize) return at("pattern data cut short", start);
        // Cells come from a reader bounded to datasize bytes, so a cell cannot read past its
        // pattern; running out mid-row or leaving bytes over is reported.
        bytes::Reader data = c.sub(datasize);
        for (int r = 0; r < pat.rows; ++r) {
            std::vector<XmCell> row;
            for (int ch = 0; ch < m.channels; ++ch) {
                if (data.remaining() == 0) return at("pattern data ends inside a row", start);
                const size_t cellstart = static_cast<size_t>(data.position() - file.data());
                XmCell cell;
                if (!readcell(data, cell)) return at("cell runs past its pattern", cellstart);
                row.push_back(std::move(cell));
            }
            pat.cells.push_back(std::move(row));
        }
        if (data.remaining() != 0) return at("pattern data longer than its rows", start);
        m.pats.push_back(std::move(pat));
    }

    m.instrs.clear();
    for (int i = 0; i < m.instruments; ++i) {
        const size_t start = pos();
        if (c.remaining() < xm::kInsHead) return at("instrument header cut short", start);
        XmInstrument in;
        in.size = c.u32le();
        in.name = text(c, xm::kInsNameLength);
        in.type = c.u8();
        in.nsamples = c.u16le();
        in.sampleheadersize = c.u32le();
        // in.size covers the whole instrument header, and the part past the fields read here is
        // skipped; a size below kInsHead or beyond the file is rejected.
        if (in.size < xm::kInsHead || !c.skip(in.size - xm::kInsHead))
            return at("instrument header size out of range", start);
        // The header is kept byte for byte, from its start to the end of the skipped tail, so the
        // dump can hash it.
        in.header.assign(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(pos()));
        // All of an instrument's sample headers are read first; their data is read in a second
        // pass below.
        for (int s = 0; s < in.nsamples; ++s) {
            const size_t header = pos();
            // A header size below kSampleHeader could not hold the fields read below; a larger
            // header is taken whole, extra bytes included, into smp.header.
            if (in.sampleheadersize < xm::kSampleHeader || c.remaining() < in.sampleheadersize)
                return at("sample header cut short", header);
            XmSample smp;
            bytes::Reader h = c.sub(in.sampleheadersize);
            smp.header.assign(h.position(), h.position() + in.sampleheadersize);
            smp.length = h.u32le();
            smp.loopstart = h.u32le();
            smp.looplength = h.u32le();
            smp.volume = h.u8();
            smp.finetune = static_cast<int8_t>(h.u8());
            smp.type = h.u8();
            smp.pan = h.u8();
            smp.relnote = static_cast<int8_t>(h.u8());
            // One byte between the relative note and the name is read and not kept.
            h.u8();
            smp.name = text(h, xm::kInsNameLength);
            in.samples.push_back(std::move(smp));
        }
        for (XmSample& smp : in.samples) {
            // The length comes from the sample header and is checked against the bytes left before
            // the data is copied.
            if (c.remaining() < smp.length) return at("sample data cut short", pos());
            smp.data.assign(c.position(), c.position() + smp.length);
            c.skip(smp.length);
        }
        m.instrs.push_back(std::move(in));
    }
    // Any bytes after the last instrument fail the parse; an empty string means success.
    if (c.remaining() != 0) return at("bytes after the last instrument", pos());
    return "";
}

namespace {

// The attribute applies printf-style argument checks to calls; vsnprintf cuts off any output past
// 255 characters.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Text as stored, zero bytes and control characters shown as '.'.
std::string shown(const std::string& s) {
    std::string out;
    // Bytes from 0x80 up pass unchanged; only control bytes and 0x7F become dots.
    for (char ch : s) out += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ? '.' : ch;
    return out;
}

// "C-4 01 42 ED3": note, instrument, volume, effect and parameter; dots for a field absent.
std::string celltext(const XmCell& c) {
    static const char* const names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    // An unpacked cell, or one with no stored bytes, counts as having every field.
    const uint8_t flags = c.packed.empty() ? 0 : c.packed[0];
    const bool packed = flags & xm::kPacked;
    auto has = [&](uint8_t bit) { return !packed || (flags & bit); };
    std::string s;
    // Notes count from 1: note 49 gives names[48 % 12] = "C-" and octave 48 / 12 = 4, so "C-4".
    if (!has(xm::kNote) || c.note == 0)
        s += "...";
    else if (c.note == xm::kKeyOff)
        s += "===";
    else
        s += format("%s%d", names[(c.note - 1) % 12], (c.note - 1) / 12);
    // An instrument or volume of 0 shows as dots even when it is stored.
    s += has(xm::kInstr) && c.instrument ? format(" %02X", c.instrument) : " ..";
    s += has(xm::kVol) && c.volume ? format(" %02X", c.volume) : " ..";
    // Effect and parameter print together if either was stored: effect 0x0E with param 0xD3 gives
    // " ED3".
    s += has(xm::kFx) || has(xm::kParam) ? format(" %X%02X", c.effect, c.param) : " ...";
    return s;
}

uint32_t fnv1a(const Bytes& b) {
    // 32-bit FNV-1a, so long byte runs show in the dump as one short hash.
    uint32_t h = 2166136261u;
    for (uint8_t v : b) h = (h ^ v) * 16777619u;
    return h;
}

}  // namespace

std::string dumpxm(const XmModule& m) {
    std::string s;
    s += "id \"" + shown(m.id) + "\" name \"" + shown(m.name) + "\" tracker \"" + shown(m.tracker) + "\"\n";
    s += format("eof %02X version %04X header %u\n", m.eof, m.version, m.headersize);
    s += format("length %u restart %u channels %u patterns %u instruments %u flags %u speed %u bpm %u\n",
                m.songlength, m.restart, m.channels, m.patterns, m.instruments, m.flags, m.speed, m.bpm);
    s += "order";
    // Only the played part of the order table is printed.
    for (size_t i = 0; i < m.songlength && i < m.order.size(); ++i) s += format(" %u", m.order[i]);
    s += "\n";
    for (size_t p = 0; p < m.pats.size(); ++p) {
        s += format("pattern %zu rows %d\n", p, m.pats[p].rows);
        for (size_t r = 0; r < m.pats[p].cells.size(); ++r) {
            s += format("%02zu", r);
            for (const XmCell& c : m.pats[p].cells[r]) s += " | " + celltext(c);
            s += "\n";
        }
    }
    for (size_t i = 0; i < m.instrs.size(); ++i) {
        const XmInstrument& in = m.instrs[i];
        // Instruments are numbered from 1, while samples below are numbered from 0.
        s += format("instrument %zu \"%s\" size %u samples %u header %08X\n", i + 1, shown(in.name).c_str(), in.size,
                    in.nsamples, fnv1a(in.header));
        for (size_t k = 0; k < in.samples.size(); ++k) {
            const XmSample& smp = in.samples[k];
            s += format("  sample %zu \"%s\" length %u loop %u+%u volume %u finetune %d type %02X pan %u relnote %d "
                        "data %08X\n",
                        k, shown(smp.name).c_str(), smp.length, smp.loopstart, smp.looplength, smp.volume,
                        smp.finetune, smp.type, smp.pan, smp.relnote, fnv1a(smp.data));
        }
    }
    return s;
}

}  // namespace testsupport
