/*
 * Assembles a SoundFont 2 file in memory from an SfFixture. Sample points go into the smpl chunk,
 * and presets and instruments into header, bag and generator records, each list closed by a
 * terminal record. Everything is wrapped in RIFF and LIST chunks behind the fixture's form bytes.
 */
#include "support/sf2builder.h"

#include "common/bytes.h"

namespace testsupport {

namespace {

// Names take fixed 20-byte fields, filled as bytes::puttext writes them.
void name20(Bytes& out, const std::string& name) {
    uint8_t n[20];
    bytes::puttext(n, 20, name.c_str());
    out.insert(out.end(), n, n + 20);
}

}  // namespace

Bytes riff(const char* id, const Bytes& data) {
    Bytes out(id, id + 4);
    bytes::put32le(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // Odd data gets one pad byte to an even length, while the size field keeps the unpadded count.
    if (data.size() & 1) out.push_back(0);
    return out;
}
Bytes list(const char* type, const std::vector<Bytes>& chunks) {
    Bytes data(type, type + 4);
    for (const Bytes& c : chunks) data.insert(data.end(), c.begin(), c.end());
    // A LIST's data begins with its four-character type, followed by the nested chunks.
    return riff("LIST", data);
}

Bytes SfFixture::build() const {
    Bytes smpl;
    for (int16_t p : points) bytes::put16le(smpl, static_cast<uint16_t>(p));
    Bytes phdr, pbag, pgen, inst, ibag, igen, shdr;
    // Each zone adds a bag pointing at its first generator, with modulator index 0, then its
    // id/amount pairs; nbag and ngen run across calls, so indices continue from one preset or
    // instrument to the next.
    auto zones = [](const std::vector<SfZone>& zs, Bytes& bag, Bytes& gen, size_t& nbag, size_t& ngen) {
        for (const SfZone& z : zs) {
            bytes::put16le(bag, static_cast<uint16_t>(ngen));
            bytes::put16le(bag, 0);
            ++nbag;
            for (auto g : z.gens) {
                bytes::put16le(gen, g.first);
                bytes::put16le(gen, g.second);
                ++ngen;
            }
        }
    };
    size_t npbag = 0, npgen = 0, nibag = 0, nigen = 0;
    for (const auto& p : presets) {
        // The index comes from the element's address and selects the matching bank; presets beyond
        // banks get bank 0.
        const size_t i = static_cast<size_t>(&p - presets.data());
        name20(phdr, "Preset " + std::to_string(p.first));
        bytes::put16le(phdr, static_cast<uint16_t>(p.first));
        bytes::put16le(phdr, i < banks.size() ? banks[i] : 0);
        bytes::put16le(phdr, static_cast<uint16_t>(npbag));
        phdr.insert(phdr.end(), 12, 0);
        zones(p.second, pbag, pgen, npbag, npgen);
    }
    // The terminal EOP record points one past the last bag; the terminal bag points one past the
    // last generator, and a zero generator record closes pgen.
    name20(phdr, "EOP");
    bytes::put16le(phdr, 0);
    bytes::put16le(phdr, 0);
    bytes::put16le(phdr, static_cast<uint16_t>(npbag));
    phdr.insert(phdr.end(), 12, 0);
    bytes::put16le(pbag, static_cast<uint16_t>(npgen));
    bytes::put16le(pbag, 0);
    pgen.insert(pgen.end(), 4, 0);
    for (size_t i = 0; i < instruments.size(); ++i) {
        // Instrument records hold only a name and the index of their first bag.
        name20(inst, "Inst " + std::to_string(i));
        bytes::put16le(inst, static_cast<uint16_t>(nibag));
        zones(instruments[i], ibag, igen, nibag, nigen);
    }
    name20(inst, "EOI");
    bytes::put16le(inst, static_cast<uint16_t>(nibag));
    bytes::put16le(ibag, static_cast<uint16_t>(nigen));
    bytes::put16le(ibag, 0);
    igen.insert(igen.end(), 4, 0);
    for (const SfSample& s : samples) {
        name20(shdr, s.name);
        // Start, end, loop start, loop end and rate as 32-bit little-endian values, then pitch,
        // correction, a zero link and the sample type.
        for (uint32_t v : {s.start, s.end, s.startloop, s.endloop, s.rate}) bytes::put32le(shdr, v);
        shdr.push_back(s.pitch);
        shdr.push_back(static_cast<uint8_t>(s.correction));
        bytes::put16le(shdr, 0);
        bytes::put16le(shdr, s.type);
    }
    name20(shdr, "EOS");
    // 20 name bytes plus 26 zeros fill the 46-byte record that the samples above also use.
    shdr.insert(shdr.end(), 26, 0);
    // Each modulator list is one 10-byte zero record: only the terminator, no modulators.
    const Bytes mod(10, 0);
    Bytes body(form.begin(), form.end());
    // ifil holds the version as two little-endian words, 2 and 1, ahead of the sample data and the
    // preset data lists.
    for (const Bytes& l : {list("INFO", {riff("ifil", {2, 0, 1, 0})}), list("sdta", {riff("smpl", smpl)}),
                           list("pdta", {riff("phdr", phdr), riff("pbag", pbag), riff("pmod", mod),
                                         riff("pgen", pgen), riff("inst", inst), riff("ibag", ibag),
                                         riff("imod", mod), riff("igen", igen), riff("shdr", shdr)})})
        body.insert(body.end(), l.begin(), l.end());
    return riff("RIFF", body);
}

}  // namespace testsupport
