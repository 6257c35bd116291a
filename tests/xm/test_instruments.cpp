// The instrument section: copies of the .XI files, the default, the banner.
#include <gtest/gtest.h>

#include <cstring>

#include "bank/instrlist.h"
#include "common/bytes.h"
#include "support/ending.h"
#include "support/testbank.h"
#include "xm/writer.h"

using namespace testsupport;

namespace {

// Loads the bank, numbers the given programs, writes the section; returns its bytes.
Bytes section(const BankPlan& plan, const std::vector<int>& programs, Ending* ending = nullptr) {
    std::string dir = writebank(tempdir("instr"), plan);
    bank::InstrList bank;
    EXPECT_EQ(bank.load(dir), "");
    for (int p : programs) bank.getnew(static_cast<uint8_t>(p));
    FILE* out = std::tmpfile();
    Ending e = run([&] { xm::writeinstruments(xm::Output{out, "t.xm"}, bank); });
    if (ending) *ending = e;
    Bytes b = readstream(out);
    std::fclose(out);
    return b;
}

Bytes bannerhead(const char* line) {
    Bytes h = hex("21 00 00 00");
    std::string name(line);
    name.resize(22, ' ');
    h.insert(h.end(), name.begin(), name.end());
    Bytes tail = hex("00  00 00  1E 00 00 36");
    h.insert(h.end(), tail.begin(), tail.end());
    return h;
}

}  // namespace

TEST(Instruments, WithoutNotesOnlyTheBannerIsWritten) {
    Ending e;
    Bytes b = section(defaultbank(), {}, &e);
    ASSERT_EQ(b.size(), 12u * 33u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 33), bannerhead("----------------------"));
    EXPECT_EQ(Bytes(b.begin() + 33, b.begin() + 66), bannerhead("Converted from MIDI by"));
    EXPECT_EQ(Bytes(b.begin() + 66, b.begin() + 99), bannerhead("Pelomar Orvane Convert"));
    EXPECT_EQ(Bytes(b.end() - 33, b.end()), bannerhead("----------------------"));
    EXPECT_EQ(e.output, "\n");
}

TEST(Instruments, CopiedInstrumentTakesItsBytesFromTheXi) {
    BankPlan plan = defaultbank();
    std::vector<uint8_t> keymap(96, 0);
    keymap[10] = 5;
    keymap[11] = 0x90;  // negative as a signed byte: never raises the count
    Bytes xi = makexi("Six samples", 6, keymap);
    // The reserved bytes 276/277 are dropped, so mark them and the bytes around them.
    xi[274] = 0xA1;
    xi[275] = 0xA2;
    xi[276] = 0xEE;
    xi[277] = 0xEE;
    plan.xis[7].second = xi;
    Ending e;
    Bytes b = section(plan, {7}, &e);
    EXPECT_EQ(e.output, "Saving instrument #1 (Entry 7)...\n\n");
    ASSERT_EQ(b.size(), 33 + 96 + 96 + 18 + (xi.size() - 278) + 12 * 33);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), hex("07 01 00 00"));
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 26), std::string(xi.begin() + 21, xi.begin() + 43));
    EXPECT_EQ(b[26], 0);
    EXPECT_EQ(Bytes(b.begin() + 27, b.begin() + 33), hex("06 00  28 00 00 00"));
    EXPECT_EQ(Bytes(b.begin() + 33, b.begin() + 243), Bytes(xi.begin() + 66, xi.begin() + 276));
    EXPECT_EQ(Bytes(b.begin() + 243, b.begin() + 243 + (xi.size() - 278)), Bytes(xi.begin() + 278, xi.end()));
}

TEST(Instruments, SampleCountComesFromTheKeymap) {
    struct Case {
        std::vector<uint8_t> keymap;
        int samples;
    } cases[] = {{std::vector<uint8_t>(96, 0), 1}, {{0, 1, 2, 3, 4, 5}, 6}, {{0x80, 0xFF, 3}, 4}, {{127}, 128}};
    for (const Case& k : cases) {
        BankPlan plan = defaultbank();
        plan.xis[0].second = makexi("k", 1, k.keymap);
        Bytes b = section(plan, {0});
        ASSERT_GT(b.size(), 28u);
        EXPECT_EQ(b[27] | (b[28] << 8), k.samples);
    }
}

TEST(Instruments, ShortXiReadsAsZeros) {
    // What a short file lacks of its fixed part and of the sample headers its keymap
    // promises is written as zeros: empty samples, and the module stays aligned.
    for (size_t size : {size_t(0), size_t(100), size_t(278), size_t(297)}) {
        BankPlan plan = defaultbank();
        Bytes xi(size);
        for (size_t i = 0; i < size; ++i) xi[i] = static_cast<uint8_t>(i % 7 + 1);
        plan.xis[0].second = xi;
        Bytes b = section(plan, {0});
        const size_t samples = size > 66 ? 8 : 1;  // keymap bytes up to 7
        ASSERT_EQ(b.size(), 263 + 40 * samples + 12 * 33) << size;
        EXPECT_EQ(b[27], samples);
        for (size_t i = 33; i < 263 + 40 * samples; ++i) {
            size_t from = i < 243 ? i + 33 : i + 35;  // .XI 276 and 277 are dropped
            ASSERT_EQ(b[i], from < size ? xi[from] : 0) << size << " at " << i;
        }
    }
}

TEST(Instruments, SampleDataIsHeldToWhatTheFileHolds) {
    // Two samples declared by the keymap; the file holds three, and more data than
    // the first two lengths ask for. Only what the module declares is copied.
    Bytes xi = makexi("three", 3, {0, 1});
    const size_t headers = 298;
    const Bytes whole = xi;
    BankPlan plan = defaultbank();
    plan.xis[0].second = xi;
    Bytes b = section(plan, {0});
    ASSERT_EQ(b.size(), 263 + 2 * 40 + 2 * 32 + 12 * 33);
    EXPECT_EQ(Bytes(b.begin() + 263, b.begin() + 343), Bytes(whole.begin() + headers, whole.begin() + headers + 80));

    // A length past the end of the file is cut to the data there is, its loop with it.
    Bytes cut = makexi("cut", 1);
    bytes::put32le(cut.data() + 298, 1000);     // length
    bytes::put32le(cut.data() + 298 + 4, 20);   // loop start
    bytes::put32le(cut.data() + 298 + 8, 900);  // loop length
    plan.xis[0].second = cut;
    b = section(plan, {0});
    ASSERT_EQ(b.size(), 263 + 40 + 32 + 12 * 33);
    EXPECT_EQ(Bytes(b.begin() + 263, b.begin() + 275), hex("20 00 00 00  14 00 00 00  0C 00 00 00"));

    // Data longer than one copy block arrives whole.
    Bytes big = makexi("big", 1);
    big.resize(298 + 40);
    bytes::put32le(big.data() + 298, 25001);
    for (int i = 0; i < 25001; ++i) big.push_back(static_cast<uint8_t>(i * 7));
    plan.xis[0].second = big;
    b = section(plan, {0});
    ASSERT_EQ(b.size(), 263 + 40 + 25001 + 12 * 33);
    EXPECT_EQ(Bytes(b.begin() + 303, b.begin() + 303 + 25001), Bytes(big.begin() + 338, big.end()));
}

TEST(Instruments, MissingXiFallsBackToTheDefault) {
    BankPlan plan = defaultbank();
    plan.xis.erase(plan.xis.begin() + 3);  // I003.XI
    plan.names[3] = "";
    Ending e;
    Bytes b = section(plan, {3}, &e);
    EXPECT_FALSE(e.ended);
    EXPECT_EQ(e.output, "Saving instrument #1 ()... Not found, using default.\n\n");
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 11), "Default");
}

TEST(Instruments, MissingDefaultOrRecordsEndTheRun) {
    BankPlan nodefault = defaultbank();
    nodefault.xis.erase(nodefault.xis.begin() + 3);
    nodefault.xis.pop_back();  // 00.XI
    Ending e;
    section(nodefault, {1, 3}, &e);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.message, "\nCannot find default sample file SAMPLES\\00.XI!\n");
    EXPECT_EQ(e.output, "Saving instrument #1 (Entry 1)...\nSaving instrument #2 (Entry 3)... Not found, using default.");

    std::string dir = writebank(tempdir("norecords"), defaultbank());
    std::remove((dir + "/samples.dat").c_str());
    bank::InstrList bank;
    ASSERT_EQ(bank.load(dir), "");
    bank.getnew(0);
    FILE* out = std::tmpfile();
    e = run([&] { xm::writeinstruments(xm::Output{out, "t.xm"}, bank); });
    std::fclose(out);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.message, "Error! Can't open file SAMPLES.DAT!\n");
}
