// pelomar-genmidi: writes the benchmark MIDI file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "genmidi.h"

namespace {

// Printed on stdout for -h or --help, and on stderr after each error.
const char kUsage[] =
    "Usage: pelomar-genmidi [options] OUTPUT\n"
    "  --shape S      random (default): notes at scattered ticks, the options below;\n"
    "                 patterns: regular two-voice patterns at division 96 (--events,\n"
    "                 default 1024000, and --tracks only); programs, events, notes:\n"
    "                 65,535 tracks x 3 program changes, 32,767 x 56, 20,000 x 20 notes\n"
    "  --events N     note-ons plus note-offs over all tracks (default 1000000)\n"
    "  --tracks N     track chunks, 1 to 65535 (default 16)\n"
    "  --voices N     notes sounding at most at once, over all tracks (default 32)\n"
    "  --division N   ticks per quarter note, 1 to 32767 (default 960)\n"
    "  --seed N       pseudo-random seed (default fixed)\n";

// Every argument error ends here with exit status 64; it never returns.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "pelomar-genmidi: %s\n%s", why.c_str(), kUsage);
    std::exit(64);
}

// strtoll with base 0 takes decimal, 0x hexadecimal and leading-zero octal, so "--tracks 0x10"
// gives 16. Empty text, trailing characters such as "16k", overflow and values outside lo..hi all
// go to usage.
long long number(const char* option, const char* text, long long lo, long long hi) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 0);
    if (!*text || *end || errno == ERANGE || v < lo || v > hi)
        usage(std::string("option ") + option + " needs a number from " + std::to_string(lo) + " to " +
              std::to_string(hi));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    genmidi::Options o;
    std::string shape = "random";
    // patterns uses its own default of 1024000 unless --events was given, because o.noteevents
    // already starts at 1000000.
    bool eventsgiven = false;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(std::string("option ") + a + " needs a value");
            return argv[++i];
        };
        if (!std::strcmp(a, "--shape")) {
            shape = value();
            // The shape is checked when read, so later on only "random" reaches generate.
            if (shape != "random" && shape != "patterns" && shape != "programs" && shape != "events" &&
                shape != "notes")
                usage("unknown shape '" + shape + "'");
        } else if (!std::strcmp(a, "--events")) {
            o.noteevents = static_cast<long>(number(a, value(), 0, 1000000000));
            eventsgiven = true;
        }
        else if (!std::strcmp(a, "--tracks"))
            o.tracks = static_cast<int>(number(a, value(), 1, 65535));
        else if (!std::strcmp(a, "--voices"))
            o.voices = static_cast<int>(number(a, value(), 1, 1000000));
        else if (!std::strcmp(a, "--division"))
            o.division = static_cast<uint16_t>(number(a, value(), 1, 32767));
        else if (!std::strcmp(a, "--seed"))
            o.seed = static_cast<uint64_t>(number(a, value(), 0, INT64_MAX));
        else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a[0] == '-' && a[1])
            usage(std::string("unknown option '") + a + "'");
        else if (output)
            usage(std::string("unexpected argument '") + a + "'");
        else
            output = a;
    }
    if (!output) usage("no output file given");

    // Only random uses --voices, --division and --seed. patterns takes --tracks and --events, and
    // the hostile shapes ignore every option.
    const std::vector<uint8_t> bytes =
        shape == "patterns" ? genmidi::patterns(o.tracks, eventsgiven ? o.noteevents : 1024000)
        : shape == "programs" ? genmidi::hostile(genmidi::Shape::Programs)
        : shape == "events"   ? genmidi::hostile(genmidi::Shape::Events)
        : shape == "notes"    ? genmidi::hostile(genmidi::Shape::Notes)
                              : genmidi::generate(o);
    FILE* f = std::fopen(output, "wb");
    // A short fwrite or a failing fclose counts as failure, as does a failed fopen, and errno is
    // reported.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "pelomar-genmidi: cannot write %s: %s\n", output, std::strerror(errno));
        return 1;
    }
    return 0;
}
