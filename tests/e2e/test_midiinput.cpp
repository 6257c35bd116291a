// What the built program accepts as a MIDI file: the MIDI header first, RIFF-wrapped
// files, chunks of other types, tracks without End of Track, and inputs too large.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/bytes.h"
#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"

using namespace testsupport;

namespace {

// Joins the parts in the order given into one buffer; an empty list gives an empty buffer.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a RIFF chunk: the four-character type, the data length as 32-bit little-endian, the data,
// then one zero byte when the length is odd so the next chunk starts at an even offset. For
// example, 3 bytes of data give 4 + 4 + 3 + 1 = 12 bytes, with a size field of 3.
Bytes riffchunk(const char* type, const Bytes& data) {
    Bytes out(type, type + 4);
    bytes::put32le(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
    return out;
}

// The RIFF size field counts the 4-byte form type plus the chunks but not the 8 bytes before it.
// For example, one 12-byte chunk gives a size of 16.
Bytes riff(const char* form, const Bytes& chunks) {
    Bytes out = {'R', 'I', 'F', 'F'};
    bytes::put32le(out, static_cast<uint32_t>(4 + chunks.size()));
    out.insert(out.end(), form, form + 4);
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// The header data is format 1, then the track count split into its high and low byte (big-endian),
// then division 96.
Bytes header(uint16_t tracks) {
    return chunk("MThd", {0, 1, static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks), 0, 96});
}

// Two tracks; the last event of the song is the final note-off of the second.
const TrackBuilder kTempo = TrackBuilder().tempo(0, 500000).program(0, 1, 3);
const TrackBuilder kMelody = TrackBuilder().on(0, 1, 60).off(48, 1, 60).on(0, 1, 64).off(200, 1, 64);
// Each track is built from a copy of a constant before end() is added, so the constants themselves
// stay without End of Track and the cases can reuse them for the tracks that lack it.
Bytes song() {
    return cat({header(2), chunk("MTrk", TrackBuilder(kTempo).end().data()),
                chunk("MTrk", TrackBuilder(kMelody).end().data())});
}

// Every refusal message in WhatIsNotAMidiFileIsRefused begins with this line, and each case
// appends its own reason.
const std::string kInvalid = "Invalid MIDI file format.\n";

class MidiInput : public ::testing::Test {
protected:
    // Each test writes the default bank into its own scratch directory before any run.
    void SetUp() override { writebank(work.dir, defaultbank()); }
    // The module a conversion of midi writes, through the command line or the dialogue.
    RunResult convert(const Bytes& midi, bool dialogue) {
        EXPECT_TRUE(writefile(work.path("song.mid"), midi));
        // The old module is removed first, so module() cannot return an earlier case's result when
        // this run writes nothing.
        std::remove(work.path("song.xm").c_str());
        // The dialogue answers are the input name, an empty line that takes the suggested output
        // name, 8 rows and transpose 0.
        if (dialogue) return runprogram(PELOMAR_EXE, work.dir, "song\n\n8\n0\n");
        RunOptions o;
        o.args = {"-q", "-y", "song.mid", "song.xm"};
        return runprogram(PELOMAR_EXE, work.dir, "", o);
    }
    Bytes module() { return readfile(work.path("song.xm")); }
    Scratch work{"midiinput"};
};

}  // namespace

// Each file converts to exactly the module of the plain MIDI file it holds.
TEST_F(MidiInput, WrappedOrPaddedFilesGiveTheSameModule) {
    const Bytes plain = song();
    struct Case {
        const char* what;
        Bytes midi;
    } cases[] = {
        {"chunks of other types before, between and after the tracks",
         cat({header(2), chunk("XFIH", hex("00 01 02")), chunk("MTrk", TrackBuilder(kTempo).end().data()),
              chunk("XFIN", hex("00 C1 09 00 FF 2F 00")), chunk("MTrk", TrackBuilder(kMelody).end().data()),
              chunk("XTRA", hex("00 91 40 64"))})},
        {"an .rmi file", riff("RMID", riffchunk("data", plain))},
        {"an .rmi file with other chunks",
         riff("RMID", cat({riffchunk("LIST", hex("49 4E 46 4F")), riffchunk("data", plain), riffchunk("DISP", hex("01"))}))},
        {"the second track without End of Track",
         cat({header(2), chunk("MTrk", TrackBuilder(kTempo).end().data()), chunk("MTrk", kMelody.data())})},
        {"both tracks without End of Track", cat({header(2), chunk("MTrk", kTempo.data()), chunk("MTrk", kMelody.data())})},
    };
    // The reference module is rebuilt for each mode, so every case is compared only with a run
    // made through the same interface.
    for (bool dialogue : {false, true}) {
        RunResult r = convert(plain, dialogue);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Bytes want = module();
        // An XM header ends at byte 336, so this ensures the reference holds pattern data and an
        // equal comparison is not trivially true.
        ASSERT_GT(want.size(), 336u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dialogue ? ", dialogue" : ", command line"));
            r = convert(c.midi, dialogue);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(module() == want) << "the module differs from the plain file's";
        }
    }
}

TEST_F(MidiInput, WhatIsNotAMidiFileIsRefused) {
    const std::string notmidi = kInvalid + "The file does not begin with a MIDI header.\n";
    struct Case {
        const char* what;
        Bytes midi;
        std::string said;
    } cases[] = {
        {"a text file", hex("68 65 6C 6C 6F 0A"), notmidi},
        {"a chunk of another type first", cat({chunk("XXXX", hex("00 00 00 01 00 60")), chunk("MTrk", kMelody.data())}),
         notmidi},
        {"a RIFF file of another form", riff("WAVE", riffchunk("data", song())), notmidi},
        {"an .rmi file whose data is not MIDI", riff("RMID", riffchunk("data", hex("00 01 02 03 04 05"))), notmidi},
        {"an .rmi file without data", riff("RMID", riffchunk("LIST", hex("00 00"))),
         kInvalid + "The MIDI file is cut short: it ends before all of its chunks.\n"},
        {"an alien chunk that runs past the end", cat({header(1), chunk("XTRA", hex("00")), hex("4D 54 72 6B 00 00")}),
         kInvalid + "The MIDI file is cut short: it ends before all of its chunks.\n"},
    };
    for (bool dialogue : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dialogue ? ", dialogue" : ", command line"));
            RunResult r = convert(c.midi, dialogue);
            EXPECT_EQ(r.status, 1);
            const std::string said = r.out + r.err;
            EXPECT_GE(said.size(), c.said.size());
            // This compares only the last c.said.size() characters of the output. The min keeps
            // substr from throwing when the output is shorter; the EXPECT_GE above already reports
            // that case.
            EXPECT_EQ(said.substr(said.size() - std::min(said.size(), c.said.size())), c.said);
        }
    }
}

TEST_F(MidiInput, InputsLongerThan256MiBAreRefused) {
    const std::string toolarge = "The MIDI file is too large: Pelomar reads at most 256 MiB of MIDI data.\n";
    // A regular file: its size tells at once.
    {
        ASSERT_TRUE(writefile(work.path("huge.mid"), song()));
        // The file is extended to 256 MiB plus one byte (268435457 bytes), just one byte over the
        // limit. Only the file's size can trigger the refusal.
        ASSERT_EQ(truncate(work.path("huge.mid").c_str(), (off_t(256) << 20) + 1), 0);
        RunOptions o;
        o.args = {"-q", "-y", "huge.mid", "huge.xm"};
        RunResult r = runprogram(PELOMAR_EXE, work.dir, "", o, 20);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE((r.out + r.err).find(toolarge), std::string::npos) << r.out << r.err;
    }
    // A pipe that never ends, inside a chunk of another type: read up to the limit, no further.
    {
        const std::string fifo = work.path("endless.mid");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // SIGPIPE is ignored so that once the program closes its end, the writer's next write
        // fails with an error instead of killing the test process.
        std::signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            // open blocks until the program opens the FIFO for reading. If it fails, the thread
            // exits at once.
            int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            // The bytes after the header announce a chunk whose length field is the largest 32-bit
            // value, so only the size limit can stop the program from reading on.
            Bytes start = cat({header(1), hex("58 54 52 41 FF FF FF FF")});
            std::vector<uint8_t> zeros(1 << 16, 0);
            bool ok = write(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size());
            // The writer sends up to 8 GiB (1 << 33 bytes) in 64 KiB blocks and stops at the first
            // failed write. The bound ends the thread even if the program never closes the pipe.
            for (uint64_t sent = 0; ok && sent < (uint64_t(1) << 33); sent += zeros.size())
                ok = write(fd, zeros.data(), zeros.size()) > 0;
            close(fd);
        });
        RunOptions o;
        o.args = {"-q", "-y", "endless.mid", "endless.xm"};
        RunResult r = runprogram(PELOMAR_EXE, work.dir, "", o, 30);
        // The writer thread is joined before the checks, so the test never exits with it still
        // running.
        writer.join();
        EXPECT_FALSE(r.timedout);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE((r.out + r.err).find(toolarge), std::string::npos) << r.out << r.err;
    }
}
