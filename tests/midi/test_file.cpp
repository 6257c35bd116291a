// Loading a whole file: chunks, the header, track cursors and the merged timeline.
#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "common/bytes.h"
#include "midi/file.h"
#include "support/midibuilder.h"

#if defined(__SANITIZE_ADDRESS__)
// The AddressSanitizer runtime provides this count of live heap bytes. Under that sanitizer,
// mallinfo2 would not see the sanitizer's allocations.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using testsupport::Bytes;
using testsupport::hex;
using testsupport::smf;
using testsupport::TrackBuilder;

namespace {

template <class Case>
std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// The reader sizes its buffers differently for a stream of unknown size and for a
// regular file, so the loading cases run through both.
enum class Source { Memory, File };

void PrintTo(Source s, std::ostream* os) { *os << (s == Source::Memory ? "memory stream" : "regular file"); }

// Serves the same bytes as a memory stream or as a temporary regular file, so both reading paths
// are exercised.
FILE* openbytes(const Bytes& b, Source s) {
    // An empty input still needs a non-null buffer for fmemopen. The stream is opened with size 0,
    // so this byte is never read.
    static uint8_t none;
    if (s == Source::Memory)
        return fmemopen(b.empty() ? &none : const_cast<uint8_t*>(b.data()), b.size(), "rb");
    FILE* f = std::tmpfile();
    // If the write fails, null is returned and the caller's ASSERT_NE stops the test.
    if (f && !b.empty() && std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
        std::fclose(f);
        return nullptr;
    }
    // Rewinds because the bytes were just written, which leaves the position at the end.
    if (f) std::rewind(f);
    return f;
}

void load(midi::midiFile& m, const Bytes& b, Source s = Source::Memory) {
    FILE* f = openbytes(b, s);
    // An ASSERT inside this helper returns only from load(). The caller goes on with an unread
    // file.
    ASSERT_NE(f, nullptr);
    m.read(f);
    std::fclose(f);
}

// Live heap bytes, taken as the sanitizer's count or as mallinfo2's ordinary plus mmapped blocks.
// Tests compare two readings to limit how much memory a read may grow.
size_t heapinuse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
#endif
}

// Turns an event into the compact text the expected Steps use: the track, the absolute tick and
// the decoded fields.
std::string describe(int t, uint32_t tick, const midi::midiEvent& e) {
    char buf[96];
    std::string head = "t" + std::to_string(t) + " @" + std::to_string(tick) + " ";
    switch (e.command) {
    case 0x90:
        std::snprintf(buf, sizeof buf, "on ch%u %u %u", e.channel, e.data1, e.data2);
        break;
    case 0x80:
        std::snprintf(buf, sizeof buf, "off ch%u %u %u", e.channel, e.data1, e.data2);
        break;
    case 0xC0:
        std::snprintf(buf, sizeof buf, "program ch%u %u", e.channel, e.data1);
        break;
    case 0x51:
        // A tempo keeps the file's byte order spread over three fields. For FF 51 03 07 A1 20,
        // data1 = 0x07, channel = 0xA1 and data2 = 0x20, so (7 << 16) | (0xA1 << 8) | 0x20 =
        // 0x07A120 = 500000.
        std::snprintf(buf, sizeof buf, "tempo %u", (e.data1 << 16) | (e.channel << 8) | e.data2);
        break;
    case 0xB0:
        std::snprintf(buf, sizeof buf, "cc ch%u %u %u", e.channel, e.data1, e.data2);
        break;
    case 0xE0:
        std::snprintf(buf, sizeof buf, "bend ch%u %u %u", e.channel, e.data1, e.data2);
        break;
    default:
        // Any other command appears with its ignore flag, which shows events that a walk with
        // controls delivers.
        std::snprintf(buf, sizeof buf, "command %02X ignore %u", e.command, e.ignore);
        break;
    }
    return head + buf;
}

// Walks the timeline the way both passes of the converter do.
std::vector<std::string> walk(midi::midiFile& m) {
    std::vector<std::string> out;
    // The guard turns a merge that never finishes into a failed comparison instead of a hung test.
    for (int guard = 0; !m.finished(); ++guard) {
        if (guard == 10000) {
            out.push_back("does not finish");
            break;
        }
        // nexttrack() can return -1, and then track() gives null. That case is reported as a step,
        // not dereferenced.
        int t = m.nexttrack();
        midi::midiTrack* tr = m.track(t);
        if (!tr || !tr->curEvent()) {
            out.push_back("no pending event from nexttrack " + std::to_string(t));
            break;
        }
        // A track's time is the absolute tick of its current event, so it is read before
        // nextEvent() moves on.
        out.push_back(describe(t, tr->time(), *tr->curEvent()));
        tr->nextEvent();
    }
    return out;
}

using Steps = std::vector<std::string>;

// ---------------------------------------------------------------- byte order

TEST(SwapBytes, ReversesTheLow32Bits) {
    const std::vector<std::pair<unsigned long, unsigned long>> cases = {
        {0x12345678UL, 0x78563412UL}, {0x000000FFUL, 0xFF000000UL}, {0x80000001UL, 0x01000080UL}};
    for (const auto& c : cases) {
        unsigned long x = c.first;
        midi::swapbytes(x);
        EXPECT_EQ(x, c.second) << std::hex << c.first;
        midi::swapbytes(x);
        // Applying the swap twice restores the value.
        EXPECT_EQ(x, c.first) << "its own inverse";
    }
}

TEST(SwapBytes, ExchangesTheLow16Bits) {
    const std::vector<std::pair<unsigned int, unsigned int>> cases = {{0x1234u, 0x3412u}, {0x00FFu, 0xFF00u},
                                                                      {0x8001u, 0x0180u}};
    for (const auto& c : cases) {
        unsigned int x = c.first;
        midi::swapbytes(x);
        EXPECT_EQ(x, c.second) << std::hex << c.first;
        midi::swapbytes(x);
        EXPECT_EQ(x, c.first);
    }
}

// ---------------------------------------------------------------- header chunk

struct HeaderCase {
    const char* name;
    const char* file;
    int format;
    unsigned ntracks;
    unsigned division;
    // The number of header data bytes that arrived: the declared length when everything is there,
    // fewer when the file stops early.
    uint32_t length;  // header data bytes kept
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderFields : public ::testing::TestWithParam<HeaderCase> {};

// format() gives -1 for a format it does not know. ntracks() and division() give 0xFFFF when the
// header is absent.
TEST_P(HeaderFields, AnswersFromItsDataAlone) {
    const HeaderCase& c = GetParam();
    midi::midiFile m;
    load(m, hex(c.file));
    // HighFormatByteSet reads 0x0100 and still gives -1. A time-code division such as 0xE728 comes
    // back unchanged.
    EXPECT_EQ(m.header()->format(), c.format);
    EXPECT_EQ(m.header()->ntracks(), c.ntracks);
    EXPECT_EQ(m.header()->division(), c.division);
    EXPECT_EQ(m.header()->length, c.length);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, HeaderFields, ::testing::Values(
    HeaderCase{"Format0", "4D 54 68 64 00 00 00 06  00 00 00 01 00 60", 0, 1, 96, 6},     // MThd, 6: fmt 0, 1 track, 96
    HeaderCase{"Format1", "4D 54 68 64 00 00 00 06  00 01 00 02 01 E0", 1, 2, 480, 6},
    HeaderCase{"Format2", "4D 54 68 64 00 00 00 06  00 02 00 03 00 78", 2, 3, 120, 6},
    HeaderCase{"Format3Unknown", "4D 54 68 64 00 00 00 06  00 03 00 01 00 60", -1, 1, 96, 6},
    HeaderCase{"HighFormatByteSet", "4D 54 68 64 00 00 00 06  01 00 00 01 00 60", -1, 1, 96, 6},
    HeaderCase{"TimeCodeDivisionUnchanged", "4D 54 68 64 00 00 00 06  00 01 00 00 E7 28", 1, 0, 0xE728, 6},
    HeaderCase{"LongHeaderReadWhole", "4D 54 68 64 00 00 00 09  00 01 00 00 01 E0 AA BB CC", 1, 0, 480, 9}),
    nameOf<HeaderCase>);

// Fewer than six data bytes answer as if there were no header at all.
INSTANTIATE_TEST_SUITE_P(Absent, HeaderFields, ::testing::Values(
    HeaderCase{"FiveDataBytes", "4D 54 68 64 00 00 00 05  00 01 00 01 00", -1, 0xFFFF, 0xFFFF, 5},
    HeaderCase{"DeclaredEmpty", "4D 54 68 64 00 00 00 00", -1, 0xFFFF, 0xFFFF, 0},
    HeaderCase{"CutAfterThreeBytes", "4D 54 68 64 00 00 00 06  00 01 00", -1, 0xFFFF, 0xFFFF, 3},
    HeaderCase{"EmptyFile", "", -1, 0xFFFF, 0xFFFF, 0},
    HeaderCase{"CutInsideChunkHeader", "4D 54 68 64 00 00", -1, 0xFFFF, 0xFFFF, 0}),
    nameOf<HeaderCase>);
// clang-format on

TEST(Header, NothingReadAnswersAbsent) {
    // A file that has read nothing counts as absent. finished() is 0 here even though nexttrack()
    // finds no track.
    midi::midiFile m;
    EXPECT_EQ(m.header()->format(), -1);
    EXPECT_EQ(m.header()->ntracks(), 0xFFFF);
    EXPECT_EQ(m.header()->division(), 0xFFFF);
    EXPECT_EQ(m.track(0), nullptr);
    EXPECT_EQ(m.finished(), 0);
    EXPECT_EQ(m.nexttrack(), -1);
}

// ---------------------------------------------------------------- track chunks

struct ChunkCase {
    const char* name;
    const char* file;  // a header announcing one track, then what follows
    const char* data;  // the data the track keeps
    // True when the track chunk's header never arrived, as opposed to a chunk whose data arrived
    // short.
    bool missing;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class TrackChunk : public ::testing::TestWithParam<std::tuple<ChunkCase, Source>> {};

TEST_P(TrackChunk, KeepsWhatArrived) {
    const ChunkCase& c = std::get<0>(GetParam());
    midi::midiFile m;
    // Compares heap use before and after the load. With AllOnesLength the chunk declares
    // 0xFFFFFFFF bytes but only 8 exist.
    long long before = static_cast<long long>(heapinuse());
    load(m, hex(c.file), std::get<1>(GetParam()));
    // A declared length is a claim, not a size to allocate.
    EXPECT_LT(static_cast<long long>(heapinuse()) - before, 64LL << 20);
    midi::midiTrack* t = m.track(0);
    ASSERT_NE(t, nullptr);
    Bytes want = hex(c.data);
    // A track's length is the number of bytes that arrived. In CutShort, 16 are declared but 8
    // arrive, so length is 8.
    ASSERT_EQ(t->length, want.size());
    EXPECT_EQ(Bytes(t->data.get(), t->data.get() + t->length), want);
    EXPECT_EQ(t->missing, c.missing);
    // truncated() follows the missing flag only. Data that is merely short does not make the file
    // truncated.
    EXPECT_EQ(m.truncated(), c.missing);
    EXPECT_FALSE(m.header()->missing);
}

// clang-format off
const ChunkCase kChunkCases[] = {
    {"Complete",
     "4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "  // MThd: format 0, 1 track, 96
     "4D 54 72 6B 00 00 00 08  00 90 3C 64 00 FF 2F 00",
     "00 90 3C 64 00 FF 2F 00", false},
    {"CutShort",
     "4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
     "4D 54 72 6B 00 00 00 10  00 90 3C 64 00 FF 2F 00",  // 16 declared, 8 arrive
     "00 90 3C 64 00 FF 2F 00", false},
    {"AllOnesLength",
     "4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
     "4D 54 72 6B FF FF FF FF  00 90 3C 64 00 FF 2F 00",  // 0xFFFFFFFF declared
     "00 90 3C 64 00 FF 2F 00", false},
    {"HugeLengthFewBytes",
     "4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
     "4D 54 72 6B 7F FF FF FF  00 C0 05",
     "00 C0 05", false},
    {"CutBeforeData",
     "4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
     "4D 54 72 6B 00 00 00 10",
     "", false},
    {"DeclaredEmpty",
     "4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
     "4D 54 72 6B 00 00 00 00",
     "", false},
    {"Missing",
     "4D 54 68 64 00 00 00 06  00 00 00 01 00 60",
     "", true},
    {"CutInsideChunkHeader",
     "4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
     "4D 54 72 6B 00 00",
     "", true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Loading, TrackChunk,
                         ::testing::Combine(::testing::ValuesIn(kChunkCases),
                                            ::testing::Values(Source::Memory, Source::File)),
                         [](const ::testing::TestParamInfo<std::tuple<ChunkCase, Source>>& i) {
                             // The source name is added to the case name so each case gets two
                             // unique test names.
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == Source::Memory ? "_Memory" : "_File");
                         });

TEST(Chunks, CutTrackStillDeliversWhatFits) {
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
                "4D 54 72 6B 00 00 01 00  00 90 3C 64 10 80 3C 40 00 FF 2F 00"));  // 256 declared
    // 256 bytes are declared and 12 arrive. Both notes are still delivered, the second at tick 16
    // (delta 0x10).
    EXPECT_EQ(walk(m), (Steps{"t0 @0 on ch0 60 100", "t0 @16 off ch0 60 64"}));
    EXPECT_FALSE(m.truncated());
}

TEST(Chunks, FewerTracksThanAnnounced) {
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 01 00 02 00 60 "  // two tracks announced
                "4D 54 72 6B 00 00 00 08  00 90 3C 64 00 FF 2F 00"));
    EXPECT_TRUE(m.truncated());
    ASSERT_NE(m.track(1), nullptr);
    EXPECT_FALSE(m.track(0)->missing);
    // The track that was announced but never arrived still exists, with missing set, so track(1)
    // is not null.
    EXPECT_TRUE(m.track(1)->missing);
    // After loading, each track is already on its first deliverable event.
    ASSERT_NE(m.track(0)->curEvent(), nullptr);
    EXPECT_EQ(m.track(0)->curEvent()->command, 0x90);
}

TEST(Chunks, EmptyFileIsTruncated) {
    midi::midiFile m;
    load(m, Bytes{});
    EXPECT_TRUE(m.header()->missing);
    EXPECT_TRUE(m.truncated());
    EXPECT_EQ(m.track(0), nullptr);
}

// Chunks of other types around the tracks are passed over and do not count; nothing
// after the last announced track is read.
TEST(Chunks, AlienChunksArePassedOver) {
    Bytes first = hex("4D 54 68 64 00 00 00 06  00 01 00 02 00 60 "         // MThd: 2 tracks
                      "58 54 52 41 00 00 00 07  00 C3 09 00 FF 2F 00 "      // "XTRA": program 9 ch 3
                      "4D 54 72 6B 00 00 00 07  00 C1 04 00 FF 2F 00 "      // track 0: program 4 ch 1
                      "4D 54 68 64 00 00 00 00 "                            // a second, empty "MThd"
                      "4D 54 72 6B 00 00 00 07  05 C2 06 00 FF 2F 00");     // track 1: program 6 ch 2
    Bytes rest = hex("4D 54 72 6B 00 00 00 04  00 90 3C 64");                // not announced
    Bytes file = first;
    file.insert(file.end(), rest.begin(), rest.end());
    for (Source s : {Source::Memory, Source::File}) {
        SCOPED_TRACE(::testing::PrintToString(s));
        FILE* f = openbytes(file, s);
        ASSERT_NE(f, nullptr);
        midi::midiFile m;
        m.read(f);
        // Reading stops right after the second announced track chunk, so the unannounced chunk is
        // never read. The empty second MThd is passed over like any other alien chunk.
        EXPECT_EQ(std::ftell(f), static_cast<long>(first.size()));
        std::fclose(f);
        EXPECT_FALSE(m.notmidi());
        EXPECT_FALSE(m.truncated());
        // The XTRA program change never shows up, and track 1's delta of 5 places its program at
        // tick 5.
        EXPECT_EQ(walk(m), (Steps{"t0 @0 program ch1 4", "t1 @5 program ch2 6"}));
    }
}

TEST(Chunks, RunningOutInsideAnAlienChunkIsCutShort) {
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 01 00 02 00 60 "
                "4D 54 72 6B 00 00 00 04  00 FF 2F 00 "
                "58 54 52 41 00 00 00 10  00 C3"));  // 16 bytes announced, 2 arrive
    EXPECT_TRUE(m.truncated());
    // The data runs out while the alien chunk is still being skipped, so the second track counts
    // as missing.
    EXPECT_TRUE(m.track(1)->missing);
}

// ---------------------------------------------------------------- what the input begins with

Bytes riff(const char* form, std::initializer_list<Bytes> chunks) {
    // Form type first, then each chunk padded to an even length. The RIFF size covers the form
    // type and all the chunks.
    Bytes body(form, form + 4);
    for (const Bytes& c : chunks) {
        body.insert(body.end(), c.begin(), c.end());
        if (c.size() % 2) body.push_back(0);  // RIFF chunks are padded to even lengths
    }
    Bytes out = {'R', 'I', 'F', 'F'};
    bytes::put32le(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes riffchunk(const char* type, const Bytes& data) {
    Bytes out(type, type + 4);
    bytes::put32le(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Program at tick 0, note on after delta 3, note off after delta 9, so the off falls at tick 12.
const Bytes kBare = smf(0, 96, {TrackBuilder().program(0, 2, 7).on(3, 2, 60).off(9, 2, 60).end()});
const Steps kBareSteps = {"t0 @0 program ch2 7", "t0 @3 on ch2 60 100", "t0 @12 off ch2 60 64"};

struct StartCase {
    const char* name;
    Bytes file;
    bool notmidi;
    bool cutshort;
    Steps steps;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class InputStart : public ::testing::TestWithParam<std::tuple<StartCase, Source>> {};

TEST_P(InputStart, MidiHeaderOrRiffWrapperFirst) {
    const StartCase& c = std::get<0>(GetParam());
    midi::midiFile m;
    load(m, c.file, std::get<1>(GetParam()));
    // Input that begins with neither an MThd header nor a RIFF of form RMID counts as not MIDI.
    // Three bytes of an MThd header count as cut short instead.
    EXPECT_EQ(m.notmidi(), c.notmidi);
    EXPECT_EQ(m.truncated(), c.cutshort);
    EXPECT_FALSE(m.toolarge());
    if (c.notmidi) {
        EXPECT_EQ(m.header()->format(), -1);
        EXPECT_EQ(m.track(0), nullptr);
        EXPECT_EQ(m.nexttrack(), -1);
    } else if (!c.cutshort) {
        // Only inputs that are complete MIDI are walked. Cut-short ones are checked just for their
        // flags.
        EXPECT_EQ(walk(m), c.steps);
    }
}

const StartCase kStartCases[] = {
    {"Bare", kBare, false, false, kBareSteps},
    {"OtherChunkTypeFirst", hex("58 58 58 58 00 00 00 06  00 00 00 00 00 60"), true, false, {}},  // "XXXX"
    {"Text", hex("68 65 6C 6C 6F 20 77 6F 72 6C 64 0A"), true, false, {}},                       // "hello world"
    {"TwoOtherBytes", hex("4D 5A"), true, false, {}},
    {"StartOfMThdOnly", hex("4D 54 68"), false, true, {}},
    {"Rmid", riff("RMID", {riffchunk("data", kBare)}), false, false, kBareSteps},
    {"RmidWithOtherChunks",
     riff("RMID", {riffchunk("LIST", hex("49 4E 46 4F 41")), riffchunk("data", kBare), riffchunk("LIST", hex("00 00"))}),
     false, false, kBareSteps},
    {"RiffOfAnotherForm", riff("WAVE", {riffchunk("data", kBare)}), true, false, {}},
    {"RmidWithoutData", riff("RMID", {riffchunk("LIST", hex("00 00"))}), false, true, {}},
    {"RmidDataNotMidi", riff("RMID", {riffchunk("data", hex("00 01 02 03 04 05 06 07"))}), true, false, {}},
    // The MIDI file ends where the data chunk ends, whatever follows it in the wrapper.
    {"RmidDataEndsInsideATrack",
     riff("RMID", {riffchunk("data", Bytes(kBare.begin(), kBare.end() - 8)),
                   riffchunk("LIST", hex("00 C2 09 00 FF 2F 00 00"))}),
     false, false, {"t0 @0 program ch2 7", "t0 @3 on ch2 60 100"}},
};

INSTANTIATE_TEST_SUITE_P(Inputs, InputStart,
                         ::testing::Combine(::testing::ValuesIn(kStartCases),
                                            ::testing::Values(Source::Memory, Source::File)),
                         [](const ::testing::TestParamInfo<std::tuple<StartCase, Source>>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == Source::Memory ? "_Memory" : "_File");
                         });

// ---------------------------------------------------------------- the input limit

TEST(InputLimit, NothingBeyondTheLimitIsRead) {
    Bytes big = smf(1, 96, {TrackBuilder().on(0, 0, 60).off(5, 0, 60).end(), TrackBuilder().program(0, 1, 3).end()});
    // Built by copying the two-track file and then inserting a 3000-byte XTRA chunk after the
    // 14-byte header.
    Bytes alien = big;  // an endless-looking chunk of another type before the tracks
    Bytes filler = testsupport::chunk("XTRA", Bytes(3000, 0));
    alien.insert(alien.begin() + 14, filler.begin(), filler.end());
    struct Case {
        const char* what;
        const Bytes& file;
        uint64_t limit;
        bool toolarge;
    } cases[] = {
        {"exactly the file", big, big.size(), false},
        {"one byte short", big, big.size() - 1, true},
        {"within the header", big, 10, true},
        {"an alien chunk passes the limit", alien, 2000, true},
        {"an alien chunk within the limit", alien, alien.size(), false},
    };
    for (const Case& c : cases) {
        for (Source s : {Source::Memory, Source::File}) {
            SCOPED_TRACE(std::string(c.what) + ", " + ::testing::PrintToString(s));
            FILE* f = openbytes(c.file, s);
            ASSERT_NE(f, nullptr);
            midi::midiFile m;
            m.read(f, c.limit);
            if (s == Source::Memory) {
                // On a memory stream the position may reach the limit plus one byte and no
                // further. The check runs for memory streams only.
                EXPECT_LE(std::ftell(f), static_cast<long>(c.limit + 1));
            }
            std::fclose(f);
            EXPECT_EQ(m.toolarge(), c.toolarge);
            if (!c.toolarge) {
                EXPECT_EQ(walk(m), (Steps{"t0 @0 on ch0 60 100", "t1 @0 program ch1 3", "t0 @5 off ch0 60 64"}));
            }
        }
    }
}

// A stream that tells no size grows its buffer as bytes arrive, and never past the limit.
TEST(InputLimit, ALongTrackFromAStreamTakesNoMoreMemoryThanTheLimit) {
    // The track declares 0xFFFFFFFF bytes and 5 MiB of zeros follow, against a limit of 3 MiB.
    Bytes file = hex("4D 54 68 64 00 00 00 06  00 00 00 01 00 60  4D 54 72 6B FF FF FF FF");
    file.resize(file.size() + (5u << 20), 0);
    const uint64_t limit = 3u << 20;
    FILE* f = openbytes(file, Source::Memory);
    ASSERT_NE(f, nullptr);
    midi::midiFile m;
    long long before = static_cast<long long>(heapinuse());
    m.read(f, limit);
    long long grown = static_cast<long long>(heapinuse()) - before;
    std::fclose(f);
    EXPECT_TRUE(m.toolarge());
    // Growth may reach the limit plus 64 KiB, not the 5 MiB available or the 4 GiB declared.
    EXPECT_LE(grown, static_cast<long long>(limit) + (64 << 10));
}

// ---------------------------------------------------------------- merged timeline

struct MergeCase {
    const char* name;
    std::vector<TrackBuilder> tracks;
    Steps steps;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class Merge : public ::testing::TestWithParam<MergeCase> {};

// The order is time first, then lower track index on ties, then order within the track.
TEST_P(Merge, DeliversInTimeThenTrackThenFileOrder) {
    const MergeCase& c = GetParam();
    midi::midiFile m;
    load(m, smf(1, 96, c.tracks));
    EXPECT_EQ(walk(m), c.steps);
    EXPECT_EQ(m.finished(), 1);
    // After every track has ended, nexttrack() gives -1 and finished() gives 1.
    EXPECT_EQ(m.nexttrack(), -1) << "no track qualifies once all have ended";
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, Merge,
    ::testing::Values(
        MergeCase{"TwoTracks",
                  {TrackBuilder().on(0, 0, 60).off(96, 0, 60).end(), TrackBuilder().on(0, 1, 64).off(48, 1, 64).end()},
                  {"t0 @0 on ch0 60 100", "t1 @0 on ch1 64 100", "t1 @48 off ch1 64 64", "t0 @96 off ch0 60 64"}},
        MergeCase{"TiesGoToLowerTrackThenFileOrder",
                  {TrackBuilder().on(10, 0, 60).on(0, 0, 64).end(), TrackBuilder().on(10, 1, 67).end(),
                   TrackBuilder().program(0, 2, 5).on(10, 2, 72).end()},
                  {"t2 @0 program ch2 5", "t0 @10 on ch0 60 100", "t0 @10 on ch0 64 100", "t1 @10 on ch1 67 100",
                   "t2 @10 on ch2 72 100"}},
        MergeCase{"TempoTrackAndLateStart",
                  {TrackBuilder().tempo(0, 500000).tempo(480, 400000).end(),
                   TrackBuilder()
                       .raw(0, hex("FF 03 01 41"))      // track name
                       .on(200, 0, 60)
                       .raw(0, hex("FF 01 00"))         // empty text: the running status stays 0x90
                       .raw(280, hex("3C 00"))          // running note off
                       .end(10),
                   TrackBuilder().program(100, 9, 0).end()},
                  {"t0 @0 tempo 500000", "t2 @100 program ch9 0", "t1 @200 on ch0 60 100", "t0 @480 tempo 400000",
                   "t1 @480 off ch0 60 0"}},
        MergeCase{"EmptyTrackAmongOthers",
                  {TrackBuilder(), TrackBuilder().on(5, 0, 60).end()},
                  {"t1 @5 on ch0 60 100"}},
        MergeCase{"NoTracks", {}, {}}),
    nameOf<MergeCase>);

TEST(Timeline, TrackIndexOutsideTheArrayIsNull) {
    midi::midiFile m;
    load(m, smf(1, 96, {TrackBuilder().end(), TrackBuilder().end()}));
    EXPECT_NE(m.track(0), nullptr);
    EXPECT_NE(m.track(1), nullptr);
    // Indexes below 0 or at ntracks and above give null, including INT_MIN.
    EXPECT_EQ(m.track(-1), nullptr);
    EXPECT_EQ(m.track(2), nullptr);
    EXPECT_EQ(m.track(INT_MIN), nullptr);
}

TEST(Timeline, IgnoredEventsBeforeTheFirstAddToItsTime) {
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
                "4D 54 72 6B 00 00 00 18 "
                "0A FF 03 04 4C 65 61 64 "   // delta 10: track name "Lead"
                "14 FF 58 04 04 02 18 08 "   // delta 20: time signature 4/4
                "05 90 3C 64 "               // delta 5: note on
                "00 FF 2F 00"));
    midi::midiTrack* t = m.track(0);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->curEvent(), nullptr);
    EXPECT_EQ(t->curEvent()->command, 0x90);
    // The name and time signature are skipped, but their deltas still count: 10 + 20 + 5 = 35.
    EXPECT_EQ(t->time(), 35u);
    EXPECT_FALSE(t->end());
}

TEST(Timeline, CurEventAfterTheEnd) {
    midi::midiFile m;
    load(m, smf(1, 96,
                {TrackBuilder().on(0, 0, 60).end(7),                         // standard track
                 TrackBuilder().raw(3, hex("FF 01 01 41")).end(4),           // only ignored events
                 TrackBuilder()}));                                          // no data
    walk(m);
    ASSERT_EQ(m.finished(), 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // After the end, curEvent() stays on the End of Track event, with ignore set.
        const midi::midiEvent* e = m.track(i)->curEvent();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->command, 0x2F);
        EXPECT_EQ(e->ignore, 1);
    }
    EXPECT_EQ(m.track(0)->time(), 7u);
    // Track 0 ends at 0 + 7 and track 1 at 3 + 4. Ignored events alone still add their deltas.
    EXPECT_EQ(m.track(1)->time(), 7u);
    // A track with no data never decodes an event, so it has no current event even after the walk.
    EXPECT_EQ(m.track(2)->curEvent(), nullptr) << "nothing was ever decoded";
}

struct EndCase {
    const char* name;
    const char* track;  // track data
    Steps steps;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TrackEnd : public ::testing::TestWithParam<EndCase> {};

// Each track is walked until it ends. Events up to the last one that fits are delivered, whether
// or not an End of Track is present.
TEST_P(TrackEnd, DeliversEveryCompleteEvent) {
    const EndCase& c = GetParam();
    Bytes file = hex("4D 54 68 64 00 00 00 06  00 00 00 01 00 60");  // MThd: format 0, 1 track, 96
    Bytes trk = testsupport::chunk("MTrk", hex(c.track));
    file.insert(file.end(), trk.begin(), trk.end());
    midi::midiFile m;
    load(m, file);
    EXPECT_EQ(walk(m), c.steps);
    EXPECT_EQ(m.finished(), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Endings, TrackEnd, ::testing::Values(
    EndCase{"WithEndOfTrack",
            "00 90 3C 64  60 80 3C 40  00 FF 2F 00",
            {"t0 @0 on ch0 60 100", "t0 @96 off ch0 60 64"}},
    EndCase{"WithoutEndOfTrackKeepsLastEvent",
            "00 90 3C 64  60 80 3C 40",
            {"t0 @0 on ch0 60 100", "t0 @96 off ch0 60 64"}},
    EndCase{"SingleEventWithoutEndOfTrack",
            "00 90 3C 64",
            {"t0 @0 on ch0 60 100"}},
    EndCase{"LastEventAfterIgnoredOnesWithoutEndOfTrack",
            "00 90 3C 64  00 B0 07 64  10 FF 01 00  20 80 3C 40",
            {"t0 @0 on ch0 60 100", "t0 @48 off ch0 60 64"}},
    EndCase{"LastEventCutShort",
            "00 90 3C 64  60 80 3C",  // the note off lacks its velocity
            {"t0 @0 on ch0 60 100"}},
    EndCase{"OnlyEventCutShort",
            "00 C0",
            {}},
    EndCase{"SysexRunsPastTheEnd",
            "00 90 3C 64  00 F0 10 01 02  00 80 3C 40",
            {"t0 @0 on ch0 60 100"}},
    EndCase{"MetaLengthOf2Pow31",
            "00 90 3C 64  00 FF 01 88 80 80 80 00  00 80 3C 40  00 FF 2F 00",
            {"t0 @0 on ch0 60 100"}},
    EndCase{"TempoOfLength2PassedOver",
            "00 FF 51 02 07 A1  00 FF 51 03 07 A1 20  00 FF 2F 00",
            {"t0 @0 tempo 500000"}}),
    nameOf<EndCase>);
// clang-format on

TEST(Timeline, CutEventLeavesTheLastDeliveredEventCurrent) {
    // The track holds 7 bytes, so the second note-on has key 0x40 but no velocity.
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
                "4D 54 72 6B 00 00 00 07  00 90 3C 64 20 90 40"));  // second note on lacks velocity
    midi::midiTrack* t = m.track(0);
    ASSERT_NE(t->curEvent(), nullptr);
    EXPECT_EQ(t->nextEvent(), nullptr);
    EXPECT_TRUE(t->end());
    ASSERT_NE(t->curEvent(), nullptr);
    EXPECT_EQ(t->curEvent()->data1, 0x3C);
    // The cut event's delta of 0x20 is not added, so time stays at the first note's tick 0.
    EXPECT_EQ(t->time(), 0u) << "the cut event's delta does not count";
}

TEST(Timeline, ResetReplaysTheSameTimeline) {
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 01 00 02 00 60 "
                "4D 54 72 6B 00 00 00 11 "
                "00 3C 64 "                  // data byte with no running status: ignored
                "05 90 3C 64 "               // note on: running status 0x90 from here
                "10 3C 00 "                  // running note off
                "00 FF 51 03 07 A1 20 "      // tempo
                "4D 54 72 6B 00 00 00 12 "
                "07 C1 02 "                  // program
                "03 91 40 50 "               // note on
                "00 F0 01 F7 "               // sysex: the running status stays 0x91
                "20 40 00 "                  // running note off
                "00 FF 2F 00"));
    Steps first = walk(m);
    // Track 0 starts with an ignored data byte. Then come the note-on at 5, the running note-off
    // at 5 + 16 = 21 and the tempo at 21. Track 1's sysex sits between its note-on at 10 and its
    // running off at 10 + 32 = 42.
    ASSERT_EQ(first, (Steps{"t0 @5 on ch0 60 100", "t1 @7 program ch1 2", "t1 @10 on ch1 64 80",
                            "t0 @21 off ch0 60 0", "t0 @21 tempo 500000", "t1 @42 off ch1 64 0"}))
        << "the first track has no End of Track: its tempo still comes";
    m.reset();
    // A walk after reset() must repeat the first walk step by step.
    EXPECT_EQ(walk(m), first);
}

TEST(Timeline, AllOnesDeltaIsAnEventNotNothing) {
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
                "4D 54 72 6B 00 00 00 0C "
                "8F FF FF FF 7F 90 3C 64 "   // delta with all 32 bits set, note on
                "00 FF 2F 00"));
    midi::midiTrack* t = m.track(0);
    const midi::midiEvent* e = t->curEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->delta, -1);
    EXPECT_EQ(e->command, 0x90);
    EXPECT_FALSE(t->end());
    // The delta 0x8F FF FF FF 7F sets all 32 bits. The event is still delivered, and the absolute
    // time saturates at 0xFFFFFFFF.
    EXPECT_EQ(t->time(), 0xFFFFFFFFu);
}

TEST(Timeline, NextTrackIsMinusOneWhenNoPendingTimeIsInRange) {
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 01 00 02 00 60 "
                "4D 54 72 6B 00 00 00 04  00 FF 2F 00 "                    // ends at once
                "4D 54 72 6B 00 00 00 0C  87 FF FF FF 7F 90 3C 64 00 FF 2F 00"));  // at tick 2^31 - 1
    EXPECT_EQ(m.finished(), 0);
    EXPECT_EQ(m.track(1)->time(), 0x7FFFFFFFu);
    // The delta 87 FF FF FF 7F gives 2^31 - 1. The file is not finished, but no pending time is
    // below that bound, so nexttrack() gives -1.
    EXPECT_EQ(m.nexttrack(), -1);
}

TEST(Timeline, UnknownFormatIsNeitherWalkedNorReset) {
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 03 00 01 00 60 "               // format 3
                "4D 54 72 6B 00 00 00 0C  00 90 3C 64 10 80 3C 40 00 FF 2F 00"));
    // With format 3 the merge reports neither finished nor a next track.
    EXPECT_EQ(m.finished(), 0);
    EXPECT_EQ(m.nexttrack(), -1);
    midi::midiTrack* t = m.track(0);
    ASSERT_NE(t, nullptr);
    // The track can still be stepped directly. Its note-off comes at 0 + 16.
    ASSERT_NE(t->nextEvent(), nullptr);
    m.reset();
    EXPECT_EQ(t->time(), 16u) << "reset left the track where it was";
}

// ---------------------------------------------------------------- controls

// Controls and the name reach only a walk that asks for them, by the quick decoder (room
// for seven bytes ahead) and by the constructor (the last bytes of a track) alike.
const char* const kControlsFile =
    "4D 54 68 64 00 00 00 06  00 01 00 02 00 60 "
    "4D 54 72 6B 00 00 00 27 "
    "00 FF 03 03 41 42 43 "      // name "ABC"
    "00 B0 07 64 "               // volume 100
    "00 90 3C 64 "               // note on
    "04 B0 0B 50 "               // expression 80
    "00 0A 20 "                  // running: pan 32
    "02 E0 01 48 "               // bend: low 1, high 72
    "00 FF 01 01 58 "            // a text event: never delivered
    "02 80 3C 40 "               // note off
    "00 E0 7F 7F "               // bend near the end: the constructor decodes it
    "4D 54 72 6B 00 00 00 0B "
    "03 C1 05 "                  // program
    "00 D1 40 "                  // channel pressure: never delivered
    "00 B1 79 00 "               // reset all controllers, the track's last event
    "00";                        // an incomplete event: the track ends before it

// Track 0 holds 39 bytes and track 1 holds 11. The trailing 00 in track 1 is an incomplete event,
// so reset all controllers is that track's last delivered event.
TEST(Controls, ReachOnlyAWalkThatAsksAndKeepTheMergeOrder) {
    midi::midiFile m;
    load(m, hex(kControlsFile));
    const Steps plain{"t0 @0 on ch0 60 100", "t1 @3 program ch1 5", "t0 @8 off ch0 60 64"};
    const Steps all{"t0 @0 command 03 ignore 0", "t0 @0 cc ch0 7 100", "t0 @0 on ch0 60 100",
                    "t1 @3 program ch1 5",      "t1 @3 cc ch1 121 0", "t0 @4 cc ch0 11 80",
                    "t0 @4 cc ch0 10 32",       "t0 @6 bend ch0 1 72", "t0 @8 off ch0 60 64",
                    "t0 @8 bend ch0 127 127"};
    // Both walks start from reset(), so the first walk and a replayed one start the same way.
    m.reset();
    ASSERT_EQ(walk(m), plain);
    m.reset();
    ASSERT_EQ(walk(m), plain) << "a replayed walk";
    // Each switch forgets the recorded order: a replay of the other walk would be wrong.
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on ? "with controls" : "without controls");
        m.controls(on);
        m.reset();
        EXPECT_EQ(walk(m), on ? all : plain);
        m.reset();
        EXPECT_EQ(walk(m), on ? all : plain) << "replayed";
    }
}

TEST(Controls, MetaEventsOfControlLikeTypesStayIgnored) {
    // Meta types 0xB0 and 0xE0 with the bytes of a control change and a bend as data.
    midi::midiFile m;
    load(m, hex("4D 54 68 64 00 00 00 06  00 00 00 01 00 60 "
                "4D 54 72 6B 00 00 00 14 "
                "00 FF B0 02 07 64 "
                "00 90 3C 64 "
                "04 80 3C 40 "
                "00 FF E5 02 01 48"));
    // Even with controls on, meta events whose type looks like a control or a bend stay ignored.
    m.controls(true);
    m.reset();
    EXPECT_EQ(walk(m), (Steps{"t0 @0 on ch0 60 100", "t0 @4 off ch0 60 64"}));
}

TEST(Controls, NameTextIsTheEventsOwnBytes) {
    // The names are empty, four bytes, and 200 bytes. A 200-byte name needs a two-byte length.
    for (const std::string& name : {std::string(), std::string("Song"), std::string(200, 'n')}) {
        midi::midiFile m;
        load(m, smf(0, 96, {TrackBuilder().name(0, name).on(0, 0, 60).off(10, 0, 60).end()}));
        m.controls(true);
        m.reset();
        midi::midiTrack* t = m.track(0);
        // With controls on, the name event at tick 0 is the first one the merge delivers.
        ASSERT_EQ(m.nexttrack(), 0);
        ASSERT_EQ(t->curEvent()->command, 0x03);
        // text and textlength give the name's bytes exactly as stored in the event, without a
        // terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->text), t->textlength), name);
        t->nextEvent();
        ASSERT_EQ(m.nexttrack(), 0);
        EXPECT_EQ(t->curEvent()->command, 0x90) << "the note after a name of " << name.size() << " bytes";
    }
}

}  // namespace
