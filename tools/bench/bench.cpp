// pelomar-bench: the reader's decoding and merge throughput, and whole conversions,
// on the generated file (see genmidi.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bank/instrlist.h"
#include "common/console.h"
#include "classic/state.h"
#include "classic/convert.h"
#include "genmidi.h"
#include "midi/file.h"
#include "support/testbank.h"
#include "xm/writer.h"

namespace {

constexpr long kBigEvents = 1000000;

const std::vector<uint8_t>& generated(int tracks, long events) {
    static std::map<std::pair<int, long>, std::vector<uint8_t>> cache;
    auto key = std::make_pair(tracks, events);
    auto it = cache.find(key);
    if (it == cache.end()) {
        genmidi::Options o;
        o.tracks = tracks;
        o.noteevents = events;
        it = cache.emplace(key, genmidi::generate(o)).first;
    }
    return it->second;
}

// Loads through FILE* as the conversion does, from memory.
bool load(midi::midiFile& file, const std::vector<uint8_t>& bytes) {
    FILE* in = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!in) return false;
    file.read(in);
    std::fclose(in);
    return !file.truncated() && file.header()->format() == 1;
}

// The pass loop's walk without the scheduler; returns the events delivered.
long walk(midi::midiFile& file, uint32_t& checksum) {
    long n = 0;
    while (!file.finished()) {
        int t = file.nexttrack();
        if (t < 0) break;
        midi::midiTrack* track = file.track(t);
        const midi::midiEvent* e = track->curEvent();
        checksum += track->time() ^ e->data1;
        ++n;
        track->nextEvent();
    }
    return n;
}

void ratecounters(benchmark::State& state, long events) {
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["s/event"] = benchmark::Counter(static_cast<double>(events),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every track on its own: decoding without merging.
void BM_Decode(benchmark::State& state) {
    midi::midiFile file;
    if (!load(file, generated(16, kBigEvents))) return state.SkipWithError("cannot load the generated file");
    long events = 0;
    uint32_t checksum = 0;
    for (auto _ : state) {
        events = 0;
        for (int t = 0; t < file.header()->ntracks(); ++t) {
            midi::midiTrack* track = file.track(t);
            track->reset();
            for (midi::midiEvent* e = track->curEvent(); e && !track->end(); e = track->nextEvent()) {
                checksum += track->time() ^ e->data1;
                ++events;
            }
        }
        benchmark::DoNotOptimize(checksum);
    }
    ratecounters(state, events);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// The merged timeline of the tracks: the first walk after loading merges (replay 0
// keeps every walk so); the later ones replay its track order.
void BM_Merge(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    const bool replay = state.range(1) != 0;
    midi::midiFile file;
    if (!load(file, generated(tracks, kBigEvents))) return state.SkipWithError("cannot load the generated file");
    if (!replay) file.replaylimit = 0;
    long events = 0;
    uint32_t checksum = 0;
    for (auto _ : state) {
        file.reset();
        events = walk(file, checksum);
        benchmark::DoNotOptimize(checksum);
    }
    ratecounters(state, events);
    state.counters["tracks"] = tracks;
}
// The same events over every track count, to show the merge's cost per track.
BENCHMARK(BM_Merge)
    ->ArgsProduct({{1, 4, 16, 64, 1024, 16384}, {0, 1}})
    ->ArgNames({"tracks", "replay"})
    ->Unit(benchmark::kMillisecond);

// A directory on tmpfs when there is one, so that the conversion's file work stays in memory.
std::string scratchdir() {
    struct stat st;
    const char* base = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : nullptr;
    if (base) setenv("TMPDIR", base, 0);
    return testsupport::tempdir("bench");
}

struct Workspace {
    std::string dir;
    std::string error;
    bank::InstrList bank;
    Workspace() {
        dir = scratchdir();
        if (dir.empty()) {
            error = "cannot create a scratch directory";
            return;
        }
        testsupport::writebank(dir + "/bank", testsupport::defaultbank());
        error = bank.load(dir + "/bank");
        common::consolequiet = true;
    }
    ~Workspace() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// Load, both passes, patterns, closing patch and instruments, from and to tmpfs. The rates
// come from the process's CPU time, file work included, which a busy machine disturbs less
// than the wall clock.
void BM_Convert(benchmark::State& state) {
    Workspace& w = workspace();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    const long events = state.range(0);
    const std::string mid = w.dir + "/in-" + std::to_string(events) + ".mid";
    const std::string xm = w.dir + "/out.xm";
    if (!testsupport::writefile(mid, generated(16, events))) return state.SkipWithError("cannot write the MIDI file");
    int patterns = 0;
    for (auto _ : state) {
        classic::ConvState conv;
        conv.progress = false;
        w.bank.resetnumbering();
        classic::setrows(conv, 8);
        classic::settranspose(conv, 0);
        FILE* in = std::fopen(mid.c_str(), "rb");
        FILE* out = std::fopen(xm.c_str(), "wb");
        if (!in || !out) return state.SkipWithError("cannot open the conversion's files");
        classic::Console console;
        console.clearscreen = false;
        classic::convertfile(in, out, xm, console, conv, w.bank);
        patterns = conv.npatterns;
    }
    if (patterns < 2) return state.SkipWithError("the conversion wrote no pattern");
    ratecounters(state, events);
    state.counters["patterns"] = patterns - 1;
    state.SetComplexityN(events);
}
BENCHMARK(BM_Convert)
    ->Arg(kBigEvents)
    ->Arg(kBigEvents / 4)
    ->Arg(kBigEvents / 2)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
