// Drum kits packed into XM instruments: keys to instruments and samples, relative
// notes kept, the 16-sample and 128-instrument limits, only the keys a song plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/bytes.h"
#include "xm/kitpack.h"

namespace {

using xm::kitpack::UsedKey;

// Keys from..to of one kit, each its own sample (ids from `firstid`), played `hits` times.
std::vector<UsedKey> keys(int kit, int from, int to, int firstid = 0, uint32_t hits = 1) {
    // One sample per key, with ids running on from firstid: keys(0, 35, 38) gives keys 35..38 with
    // samples 0..3, so two calls can keep their ids apart.
    std::vector<UsedKey> u;
    for (int k = from; k <= to; ++k)
        u.push_back(UsedKey{static_cast<uint8_t>(kit), static_cast<uint8_t>(k), hits, firstid + k - from});
    return u;
}

// Joins two key lists; a is taken by value, so the caller's first list is left untouched.
std::vector<UsedKey> operator+(std::vector<UsedKey> a, const std::vector<UsedKey>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KitPack, EveryUsedKeyPlaysItsOwnSampleThroughTheKeymap) {
    // Kick and its double share one sample; snare and hat have their own.
    std::vector<UsedKey> used = {{0, 42, 5, 7}, {0, 36, 9, 3}, {0, 35, 1, 3}, {0, 38, 4, 5}};
    // Keys 35 and 36 share sample 3, so four keys need three samples; 116 is the instrument
    // budget, the argument the budget cases below vary.
    const xm::kitpack::Plan plan = xm::kitpack::pack(used, 116);
    ASSERT_EQ(plan.instruments.size(), 1u);
    const xm::kitpack::Instrument& ins = plan.instruments[0];
    // Keys come out sorted, and each distinct sample appears once, in id order, whatever the order
    // of used.
    EXPECT_EQ(ins.keys, (std::vector<uint8_t>{35, 36, 38, 42}));
    EXPECT_EQ(ins.samples, (std::vector<int>{3, 5, 7}));
    for (const UsedKey& u : used) {
        EXPECT_EQ(plan.find(0, u.key), 0);
        // The keymap is indexed from key 12 and holds an index into ins.samples, not a sample id.
        EXPECT_EQ(ins.samples[ins.keymap[u.key - 12]], u.sample) << "key " << int(u.key);
    }
    EXPECT_EQ(plan.find(0, 37), -1) << "a key the song does not play";
    EXPECT_EQ(plan.find(8, 36), -1) << "a kit the song does not play";
    EXPECT_TRUE(plan.dropped.empty());
}

// Instruments fill to 16 samples before a new one starts: 17 keys give 16 and 1, and 47 give 16,
// 16 and 15. Two kits never share an instrument, even when both would fit in one.
TEST(KitPack, SixteenSamplesAnInstrumentAndKitsApart) {
    const struct {
        const char* what;
        std::vector<UsedKey> used;
        std::vector<size_t> samples;  // per instrument
    } cases[] = {
        {"16 keys", keys(0, 35, 50), {16}},
        {"17 keys", keys(0, 35, 51), {16, 1}},
        {"47 keys", keys(0, 35, 81), {16, 16, 15}},
        {"48 keys", keys(0, 35, 82), {16, 16, 16}},
        {"49 keys", keys(0, 35, 83), {16, 16, 16, 1}},
        {"two kits", keys(0, 35, 38) + keys(25, 36, 38, 100), {4, 3}},
    };
    for (const auto& c : cases) {
        const xm::kitpack::Plan plan = xm::kitpack::pack(c.used, 116);
        std::vector<size_t> got;
        for (const auto& i : plan.instruments) got.push_back(i.samples.size());
        EXPECT_EQ(got, c.samples) << c.what;
        for (const UsedKey& u : c.used) {
            // Whichever instrument a key lands in, it must be found there, in its own kit, mapping
            // to its own sample.
            const int i = plan.find(u.kit, u.key);
            ASSERT_GE(i, 0) << c.what;
            const xm::kitpack::Instrument& ins = plan.instruments[static_cast<size_t>(i)];
            EXPECT_EQ(ins.kit, u.kit);
            EXPECT_EQ(ins.samples[ins.keymap[u.key - 12]], u.sample) << c.what << ", key " << int(u.key);
        }
    }
}

// The 40 keys need three instruments of 16 samples; with fewer instruments, the keys played 10
// times must win over those played once.
TEST(KitPack, ShortOfInstrumentsTheLeastPlayedGo) {
    // 20 keys played often, 20 played once: two instruments hold 32 samples.
    const std::vector<UsedKey> used = keys(0, 30, 49, 0, 10) + keys(0, 50, 69, 20, 1);
    // A budget of 3 or more keeps all 40 keys, 2 keeps 32, 1 keeps 16 and 0 keeps none.
    const struct {
        int budget;
        size_t kept;
    } cases[] = {{116, 40}, {3, 40}, {2, 32}, {1, 16}, {0, 0}};
    for (const auto& c : cases) {
        const xm::kitpack::Plan plan = xm::kitpack::pack(used, c.budget);
        EXPECT_LE(plan.instruments.size(), static_cast<size_t>(c.budget));
        size_t kept = 0;
        for (const auto& i : plan.instruments) kept += i.keys.size();
        EXPECT_EQ(kept, c.kept) << "budget " << c.budget;
        EXPECT_EQ(plan.dropped.size(), used.size() - c.kept);
        // What stays is what is played most.
        for (const UsedKey& d : plan.dropped) {
            // With 20 or more kept, every frequent key survives, so any dropped key is one of
            // 50..69; at budget 1 some frequent keys go too, so no check applies.
            if (c.kept >= 20) {
                EXPECT_GE(d.key, 50) << "budget " << c.budget;
            }
        }
    }
}

TEST(KitPack, NamesTellKitAndKeys) {
    const struct {
        std::string kit;
        std::vector<uint8_t> keys;
        std::string list, name;
    } cases[] = {
        {"Standard", {36, 38, 42}, "36 38 42", "Standard 36 38 42"},
        {"Standard", {35, 36, 37, 38, 42, 49}, "35-38 42 49", "Standard 35-38 42 49"},
        {"Standard", {35, 36}, "35 36", "Standard 35 36"},
        {"Orchestra Kit", {27, 29, 31, 33, 35, 37, 39}, "27 29 31 33 35 37 39", "Orchestra Kit 27..39"},
        // The keys stay whole; the kit's name gives way.
        {"A very long kit name here", {36}, "36", "A very long kit nam 36"},
    };
    // Four consecutive keys join into 35-38 while a pair stays apart. Names stay within 22
    // characters: the Orchestra Kit's seven keys become 27..39, and a long kit name is cut to fit
    // the keys.
    for (const auto& c : cases) {
        EXPECT_EQ(xm::kitpack::keylist(c.keys), c.list);
        const std::string n = xm::kitpack::name(c.kit, c.keys);
        EXPECT_LE(n.size(), 22u) << n;
        EXPECT_EQ(n, c.name);
    }
}

TEST(KitPack, InstrumentBytesKeepEachSamplesTuningAndTakeTheKeysVolumeAndPan) {
    // Header offsets used here: 0 length, 12 volume, 13 finetune, 14 passed through, 15 pan, 16
    // relative note, 17 cleared in the output.
    xm::kitpack::Sample a, b;
    a.sample.header[0] = 4;                            // 4 bytes of 8-bit data
    a.sample.header[16] = static_cast<uint8_t>(-7);    // relative note
    a.sample.header[13] = 40;                          // finetune
    a.sample.header[17] = 0xAD;                        // would read as compressed
    a.sample.data = {1, 2, 3, 4};
    a.volume = 33;
    a.pan = 10;
    b.sample.header[0] = 2;
    b.sample.header[14] = 0x10;
    b.sample.header[16] = 12;
    b.sample.data = {9, 9};
    uint8_t keymap[96] = {};
    keymap[36 - 12] = 1;
    const std::vector<uint8_t> x = xm::kitpack::encode("Standard 36 38", keymap, {a, b});
    // 263 bytes of instrument header, 40 bytes for each sample header, then both samples' data
    // back to back, 4 + 2 bytes.
    ASSERT_EQ(x.size(), 263u + 2 * 40 + 6);
    bytes::Reader r(x.data(), x.size());
    EXPECT_EQ(r.u32le(), 263u);
    EXPECT_EQ(std::string(x.begin() + 4, x.begin() + 26), "Standard 36 38        ");
    EXPECT_EQ(x[27] | x[28] << 8, 2);
    // The keymap starts at byte 33, so key 36 sits at 33 + 24.
    EXPECT_EQ(x[33 + 24], 1) << "key 36";
    EXPECT_EQ(x[233] & 1, 1) << "volume envelope on";
    EXPECT_EQ(x[233] & 2, 0) << "no sustain: nothing waits for a key-off";
    EXPECT_EQ(x[239] | x[240] << 8, 0) << "no fadeout";
    // h points at the first sample header, just after the 263-byte instrument header; the second
    // sample header follows 40 bytes on.
    const uint8_t* h = x.data() + 263;
    // Volume and pan come from the Sample's own fields, not from its header bytes.
    EXPECT_EQ(h[12], 33);
    EXPECT_EQ(h[15], 10);
    EXPECT_EQ(static_cast<int8_t>(h[16]), -7);
    EXPECT_EQ(h[13], 40);
    EXPECT_EQ(h[17], 0);
    EXPECT_EQ(static_cast<int8_t>(h[40 + 16]), 12);
    EXPECT_EQ(h[40 + 14], 0x10);
    EXPECT_EQ(std::vector<uint8_t>(x.end() - 6, x.end()), (std::vector<uint8_t>{1, 2, 3, 4, 9, 9}));
}

}  // namespace
