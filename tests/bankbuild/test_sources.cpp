// The table of bank sources: an option names one, a file's first bytes pick the one
// that reads it, and every entry can be picked and listed.
#include <gtest/gtest.h>

#include <set>

#include "bank/xi.h"
#include "bankbuild/sources.h"
#include "support/midibuilder.h"
#include "support/sf2builder.h"

using namespace testsupport;

namespace {

// A SoundFont with one empty preset: enough for its first bytes.
Bytes tinyfont() {
    SfFixture f;
    f.points = {0, 0, 0, 0};
    return f.build();
}

TEST(BankSources, OptionsNameTheirEntry) {
    ASSERT_NE(bankbuild::sourcenamed("synth"), nullptr);
    ASSERT_NE(bankbuild::sourcenamed("sf2"), nullptr);
    EXPECT_EQ(bankbuild::sourcenamed("synth"), &bankbuild::kSynthSource);
    EXPECT_EQ(bankbuild::sourcenamed("sf2"), &bankbuild::kSf2Source);
    for (const char* none : {"", "--sf2", "SF2", "sf", "sf2 ", "dls"})
        EXPECT_EQ(bankbuild::sourcenamed(none), nullptr) << none;
    // Names are unique, every entry has what the command line and --help need.
    std::set<std::string> names;
    for (const bankbuild::Source* s : bankbuild::sources()) {
        EXPECT_TRUE(names.insert(s->name).second) << s->name;
        EXPECT_EQ(bankbuild::sourcenamed(s->name), s);
        EXPECT_NE(std::string(s->help), "") << s->name;
        EXPECT_NE(s->detect, nullptr) << s->name;
        EXPECT_NE(s->build, nullptr) << s->name;
    }
}

TEST(BankSources, DetectPicksTheSourceThatReadsTheFile) {
    Bytes font = tinyfont();
    Bytes wave = font;
    std::copy_n("WAVE", 4, wave.begin() + 8);
    Bytes cut(font.begin(), font.begin() + 11);
    bank::XiInstrument ins;
    ins.samples.resize(1);
    ins.volume.on = true;
    ins.volume.points = {{0, 64}};
    const struct {
        const char* what;
        Bytes head;
        const bankbuild::Source* source;
    } cases[] = {
        {"a SoundFont", font, &bankbuild::kSf2Source},
        {"its first 12 bytes", Bytes(font.begin(), font.begin() + 12), &bankbuild::kSf2Source},
        {"cut before its form", cut, nullptr},
        {"a RIFF file of another form", wave, nullptr},
        {"an .XI instrument", bank::encodexi(ins), nullptr},
        {"a MIDI file", timedsong({}), nullptr},
        {"nothing", Bytes(), nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(bankbuild::detectsource(c.head), c.source) << c.what;
    // The synthesiser reads no file: nothing is ever its.
    EXPECT_FALSE(bankbuild::kSynthSource.detect(font));
}

}  // namespace
