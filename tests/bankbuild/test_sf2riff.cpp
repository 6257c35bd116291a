// The SoundFont reader's messages for files whose RIFF chunks are broken.
#include <gtest/gtest.h>

#include "bankbuild/sf2.h"
#include "support/midibuilder.h"

using namespace testsupport;

namespace {

// ---------------------------------------------------------------- the SoundFont reader

struct SoundFontCase {
    // Shown by PrintTo as the label for this case whenever googletest prints the parameter in a
    // failure.
    const char* name;
    // Spaced hex text; the test passes it through hex() and hands the result to parse.
    const char* file;  // hex
    // The exact text parse must return. The comparison covers the whole string, so any change to
    // the wording or to a reported count fails the case.
    const char* message;
};
// googletest finds this overload by argument-dependent lookup in the same namespace and prints
// only the case name instead of the struct's raw bytes.
void PrintTo(const SoundFontCase& c, std::ostream* os) { *os << c.name; }

class SoundFontRiff : public ::testing::TestWithParam<SoundFontCase> {};

// Each case gets a fresh SoundFont and checks only the returned message, never what parse left in
// sf.
TEST_P(SoundFontRiff, RefusesWithItsMessage) {
    const SoundFontCase& c = GetParam();
    bankbuild::sf2::SoundFont sf;
    EXPECT_EQ(bankbuild::sf2::parse(hex(c.file), sf), c.message);
}

// The cases fail at successive depths: the outer id, its size, its body length, the form type, a
// LIST or an inner chunk running past the file's end, and a LIST too short for its type. The last
// two expect the 'smpl' message, so the parser gets past a missing pad byte and past stray
// trailing bytes before it refuses the file.
INSTANTIATE_TEST_SUITE_P(
    Files, SoundFontRiff,
    ::testing::Values(
        SoundFontCase{"empty", "", "the file is empty"},
        SoundFontCase{"another wrapper", "52 49 46 58 04 00 00 00 73 66 62 6B", "not a RIFF file"},
        SoundFontCase{"cut inside the id", "52 49 46", "not a RIFF file"},
        SoundFontCase{"cut inside the size", "52 49 46 46 04 00",
                      "truncated: the RIFF chunk holds 0 bytes, the file 0 after its header"},
        SoundFontCase{"cut inside the body", "52 49 46 46 64 00 00 00 73 66 62 6B",
                      "truncated: the RIFF chunk holds 100 bytes, the file 4 after its header"},
        SoundFontCase{"another form", "52 49 46 46 04 00 00 00 73 66 62 58",
                      "not a SoundFont 2 file (RIFF type 'sfbX')"},
        SoundFontCase{"no form", "52 49 46 46 02 00 00 00 73 66", "not a SoundFont 2 file (RIFF type '')"},
        SoundFontCase{"a list past the end",
                      "52 49 46 46 10 00 00 00 73 66 62 6B  4C 49 53 54 20 00 00 00 73 64 74 61",
                      "the 'LIST' chunk runs past the end of the file (truncated?)"},
        SoundFontCase{"a chunk past the end of its list",
                      "52 49 46 46 18 00 00 00 73 66 62 6B  4C 49 53 54 0C 00 00 00 73 64 74 61"
                      "  73 6D 70 6C 10 00 00 00",
                      "the 'smpl' chunk runs past the end of the file (truncated?)"},
        SoundFontCase{"a list without its type",
                      "52 49 46 46 0E 00 00 00 73 66 62 6B  4C 49 53 54 02 00 00 00 73 64",
                      "a LIST chunk is cut short"},
        SoundFontCase{"an odd chunk without its last pad byte",
                      "52 49 46 46 0D 00 00 00 73 66 62 6B  4A 55 4E 4B 01 00 00 00 00",
                      "the file has no sample data ('smpl')"},
        SoundFontCase{"stray bytes only", "52 49 46 46 0B 00 00 00 73 66 62 6B  4C 49 53 54 00 00 00",
                      "the file has no sample data ('smpl')"}));

}  // namespace
