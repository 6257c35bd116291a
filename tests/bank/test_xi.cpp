// The .XI codec: an encoded instrument reads back field for field, a cut or damaged
// image reads as what it holds, and a copy holds its samples to the data there is.
#include <gtest/gtest.h>

#include <cstring>

#include "bank/xi.h"
#include "common/bytes.h"
#include "common/xmlayout.h"

namespace {

// Two samples over the keyboard, one 16-bit and looped, with both envelopes.
bank::XiInstrument twosampler() {
    // Notes 1..48 go to sample 0 and 49..96 to sample 1. The low sample holds 16-bit extremes, so
    // the delta coding must wrap, and a finetune of -16, on the steps of 8. The high sample's loop
    // runs from frame 2 for 5 frames, ending inside its 8 frames. The volume envelope sustains on
    // point 1 and the panning envelope loops over points 0..1, so both flag bits are written.
    bank::XiInstrument ins;
    ins.name = "Two Samples";
    for (int k = 0; k < xi::kKeys; ++k) ins.keymap[k] = k < 48 ? 0 : 1;
    bank::XiSample low;
    low.name = "low";
    low.data = {0, 1000, -1000, 32767, -32768, 5};
    low.volume = 40;
    low.finetune = -16;
    low.relnote = 3;
    low.pan = 0x20;
    bank::XiSample high;
    high.name = "high";
    high.data = {7, 7, -7, 100, 200, 300, 400, 500};
    high.loopstart = 2;
    high.looplength = 5;
    ins.samples = {low, high};
    ins.volume.on = true;
    ins.volume.points = {{0, 64}, {10, 32}, {40, 0}};
    ins.volume.sustain = 1;
    ins.panning.on = true;
    ins.panning.points = {{0, 0}, {20, 63}};
    ins.panning.loopstart = 0;
    ins.panning.loopend = 1;
    ins.fadeout = 0x400;
    ins.vibtype = 2;
    ins.vibrate = 9;
    return ins;
}

// A little-endian 16-bit read over exactly the two bytes at p.
uint16_t u16at(const uint8_t* p) { return bytes::Reader(p, 2).u16le(); }

// The frames of a sample's delta-coded 16-bit data.
std::vector<int16_t> undelta(const uint8_t* data, uint32_t length) {
    // Each stored word is the difference from the previous frame. The sum is kept in uint16_t, so
    // it wraps modulo 65536: going from 32767 to -32768 is a stored difference of 1. An odd last
    // byte is left out by the i + 1 < length test.
    std::vector<int16_t> out;
    uint16_t v = 0;
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        v = static_cast<uint16_t>(v + u16at(data + i));
        out.push_back(static_cast<int16_t>(v));
    }
    return out;
}

// The encoded file must read back through XiImage without the encoder's help. keymap(note) takes
// notes 1..kKeys and gives -1 outside them. Envelope points are tick/value pairs of 16-bit words,
// so point 1 sits at bytes 4 and 6 of the envelope.
TEST(XiCodec, AnEncodedInstrumentReadsBackFieldForField) {
    const bank::XiInstrument ins = twosampler();
    ASSERT_EQ(bank::xiproblems(ins), "");
    const std::vector<uint8_t> x = bank::encodexi(ins);
    bank::XiImage image(x);
    ASSERT_EQ(image.fixedheld(), xi::kHeaderSize);
    EXPECT_TRUE(image.signature());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.fixed() + xi::kName), ins.name.size()), ins.name);
    EXPECT_EQ(image.count(), 2);
    EXPECT_EQ(image.keymapped(), 2);
    for (int note = 1; note <= xi::kKeys; ++note) EXPECT_EQ(image.keymap(note), ins.keymap[note - 1]) << note;
    EXPECT_EQ(image.keymap(0), -1);
    EXPECT_EQ(image.keymap(xi::kKeys + 1), -1);
    EXPECT_EQ(u16at(image.fixed() + xi::kFadeout), ins.fadeout);
    EXPECT_EQ(image.fixed()[xi::kVolPoints], 3);
    EXPECT_EQ(image.fixed()[xi::kVolType], xi::kEnvOn | xi::kEnvSustain);
    EXPECT_EQ(image.fixed()[xi::kPanType], xi::kEnvOn | xi::kEnvLoop);
    EXPECT_EQ(u16at(image.fixed() + xi::kVolEnv + 4), 10);   // second point's tick
    EXPECT_EQ(u16at(image.fixed() + xi::kVolEnv + 6), 32);   // and value

    // Per-sample queries come after readheaders. Lengths and loop fields are in bytes, twice the
    // frame counts, because both samples are 16-bit.
    image.readheaders(2);
    ASSERT_EQ(image.headersheld(), 2u);
    EXPECT_EQ(image.datastart(), xi::kHeaderSize + 2 * xm::kSampleHeader);
    EXPECT_EQ(image.dataheld(), x.size() - image.datastart());
    for (size_t s = 0; s < 2; ++s) {
        const bank::XiSample& want = ins.samples[s];
        EXPECT_EQ(image.length(s), 2 * want.data.size()) << s;
        EXPECT_EQ(image.loopstart(s), 2 * want.loopstart) << s;
        EXPECT_EQ(image.looplength(s), 2 * want.looplength) << s;
        EXPECT_TRUE(image.sixteenbit(s));
        EXPECT_EQ(image.looped(s), want.looplength != 0) << s;
        EXPECT_EQ(image.header(s)[xm::kSmpVolume], want.volume);
        EXPECT_EQ(static_cast<int8_t>(image.header(s)[xm::kSmpFinetune]), want.finetune);
        EXPECT_EQ(static_cast<int8_t>(image.header(s)[xm::kSmpRelNote]), want.relnote);
        EXPECT_EQ(image.header(s)[xm::kSmpPan], want.pan);
        const uint8_t* data = image.data(s);
        ASSERT_NE(data, nullptr) << s;
        EXPECT_EQ(undelta(data, image.length(s)), want.data) << s;
    }
    // dataoffset(s) is where sample s's data begins within the data area. Sample 1 starts after
    // sample 0's bytes, and dataoffset(2), one past the last sample, must equal everything held.
    EXPECT_EQ(image.dataoffset(1), image.length(0));
    // The whole file is the headers and the data, nothing after.
    EXPECT_EQ(image.dataoffset(2), image.dataheld());
}

// fixedheld never exceeds kHeaderSize, and headersheld counts only whole sample headers:
// kHeaderSize + one header + 5 gives 1. data(s) is non-null only when all of s's bytes are there.
// datastart + 12 holds exactly sample 0's 6 frames, and x.size() - 1 is one byte short of sample
// 1.
TEST(XiCodec, ACutImageReadsAsWhatItHolds) {
    const std::vector<uint8_t> x = bank::encodexi(twosampler());
    const size_t datastart = xi::kHeaderSize + 2 * xm::kSampleHeader;
    const struct {
        size_t size;
        size_t fixedheld, headersheld;
        bool firstdata, seconddata;
    } cases[] = {
        {0, 0, 0, false, false},
        {xi::kHeaderSize - 1, xi::kHeaderSize - 1, 0, false, false},
        {xi::kHeaderSize, xi::kHeaderSize, 0, false, false},
        {xi::kHeaderSize + xm::kSampleHeader + 5, xi::kHeaderSize, 1, false, false},
        {datastart, xi::kHeaderSize, 2, false, false},
        {datastart + 12, xi::kHeaderSize, 2, true, false},
        {x.size() - 1, xi::kHeaderSize, 2, true, false},
        {x.size(), xi::kHeaderSize, 2, true, true},
    };
    for (const auto& c : cases) {
        // A real copy, so the image cannot see the bytes past the cut.
        const std::vector<uint8_t> cut(x.begin(), x.begin() + static_cast<long>(c.size));
        bank::XiImage image(cut);
        EXPECT_EQ(image.fixedheld(), c.fixedheld) << c.size;
        image.readheaders(2);
        EXPECT_EQ(image.headersheld(), c.headersheld) << c.size;
        EXPECT_EQ(image.data(0) != nullptr, c.firstdata) << c.size;
        EXPECT_EQ(image.data(1) != nullptr, c.seconddata) << c.size;
        // What the image lacks reads as zeros.
        for (size_t i = c.size; i < xi::kHeaderSize; ++i) ASSERT_EQ(image.fixed()[i], 0) << c.size << " at " << i;
    }
    // A header cut part-way keeps the bytes the file holds.
    const std::vector<uint8_t> part(x.begin(), x.begin() + static_cast<long>(xi::kHeaderSize + 3));
    // header(0) still gives a full header when the file holds only its first three bytes. Those
    // three are copied, the rest read as zero, and headersheld stays 0 because the header is not
    // whole.
    bank::XiImage image(part);
    image.readheaders(1);
    EXPECT_EQ(image.headersheld(), 0u);
    EXPECT_EQ(image.header(0)[0], x[xi::kHeaderSize]);
    EXPECT_EQ(image.header(0)[3], 0);
}

// signature needs both the text at the start and the 0x1A at kEof, and spoiling either one fails
// it.
TEST(XiCodec, DamagedSignaturesAndCountsAreSeen) {
    const std::vector<uint8_t> good = bank::encodexi(twosampler());
    std::vector<uint8_t> x = good;
    x[0] = 'e';
    EXPECT_FALSE(bank::XiImage(x).signature());
    x = good;
    x[xi::kEof] = 0;
    EXPECT_FALSE(bank::XiImage(x).signature());
    // The converter's count: keymap bytes read as signed, so 0x80 and up never raise it.
    x = good;
    // 0x90 reads as -112, so the count stays 1 + 1 = 2. 0x7F raises it to 127 + 1 = 128.
    x[xi::kKeymap + 5] = 0x90;
    EXPECT_EQ(bank::XiImage(x).keymapped(), 2);
    x[xi::kKeymap + 6] = 0x7F;
    EXPECT_EQ(bank::XiImage(x).keymapped(), 128);
    // xikeymap takes a 1-based note, so note 7 reads keymap byte 6. It gives 0 when the image is
    // too short to hold that byte.
    EXPECT_EQ(bank::xikeymap(x, 7), 0x7F);
    EXPECT_EQ(bank::xikeymap(std::vector<uint8_t>(good.begin(), good.begin() + 10), 7), 0);
}

// With the whole file, sample 0 has 12 bytes and sample 1 has 16, looping from byte 4 for 10.
// Three bytes short leaves 13 of sample 1's bytes, cut to 12 for whole pairs, and the loop shrinks
// to 8 so that 4 + 8 = 12. datastart + 13 keeps all of sample 0 and one byte of sample 1, which
// rounds to 0. datastart + 5 leaves sample 0 with 4 bytes.
TEST(XiCodec, ACopyHoldsItsSamplesToTheDataThereIs) {
    const std::vector<uint8_t> x = bank::encodexi(twosampler());
    const size_t datastart = xi::kHeaderSize + 2 * xm::kSampleHeader;
    // Whole: nothing changes. Cut inside the second sample's data: it keeps what is there,
    // in whole 16-bit pairs, its loop inside it. Cut inside the first: the second is empty.
    const struct {
        size_t size;
        uint32_t first, second, loopstart, looplength;
    } cases[] = {
        {x.size(), 12, 16, 4, 10},
        {x.size() - 3, 12, 12, 4, 8},
        {datastart + 13, 12, 0, 0, 0},
        {datastart + 5, 4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        bank::XiImage image(x.data(), c.size, c.size);
        image.readheaders(2);
        // fittodata gives the total bytes kept over both samples.
        EXPECT_EQ(image.fittodata(), uint64_t{c.first} + c.second) << c.size;
        EXPECT_EQ(image.length(0), c.first) << c.size;
        EXPECT_EQ(image.length(1), c.second) << c.size;
        EXPECT_EQ(image.loopstart(1), c.loopstart) << c.size;
        EXPECT_EQ(image.looplength(1), c.looplength) << c.size;
    }
    // The module's instrument block: the fixed part's tail, then the headers.
    bank::XiImage image(x);
    image.readheaders(2);
    // The block is the file's bytes unchanged, from kHeaderTail through the end of the last sample
    // header.
    const std::vector<uint8_t> block = image.tailandheaders();
    ASSERT_EQ(block.size(), xi::kHeaderTailLength + 2 * xm::kSampleHeader);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), x.begin() + xi::kHeaderTail));
}

// Each case spoils one field of a valid instrument. keymap[3] = 2 names a third sample that does
// not exist. An all-zero keymap leaves sample 1 on no key. A loop from frame 2 for 7 frames ends
// at 9, past 8 frames. Tick 10 only equals the previous point's tick instead of rising past it.
// 0x1000 is above the 0x400 the good instrument uses.
TEST(XiCodec, InstrumentsThatWouldPlayWronglyAreNamed) {
    const struct {
        const char* what;
        void (*spoil)(bank::XiInstrument&);
    } cases[] = {
        {"no samples", [](bank::XiInstrument& i) { i.samples.clear(); }},
        {"keymap past the samples", [](bank::XiInstrument& i) { i.keymap[3] = 2; }},
        {"a sample on no key", [](bank::XiInstrument& i) { std::fill(std::begin(i.keymap), std::end(i.keymap), 0); }},
        {"finetune off the steps of 8", [](bank::XiInstrument& i) { i.samples[0].finetune = 3; }},
        {"loop past the end", [](bank::XiInstrument& i) { i.samples[1].looplength = 7; }},
        {"envelope ticks not rising", [](bank::XiInstrument& i) { i.volume.points[2].tick = 10; }},
        {"volume envelope off", [](bank::XiInstrument& i) { i.volume.on = false; }},
        {"fadeout too long", [](bank::XiInstrument& i) { i.fadeout = 0x1000; }},
    };
    for (const auto& c : cases) {
        bank::XiInstrument ins = twosampler();
        c.spoil(ins);
        EXPECT_NE(bank::xiproblems(ins), "") << c.what;
    }
}

}  // namespace
