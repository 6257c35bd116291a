// mididump: loads a MIDI file with the converter's reader and prints the events it
// delivers, merged across tracks in the order the converter walks them.
//
//   mididump [--header] FILE
//
// One line per event: track index, absolute tick, kind, then its values:
//   <track> <tick> on <channel> <note> <velocity>
//   <track> <tick> off <channel> <note> <velocity>
//   <track> <tick> program <channel> <program>
//   <track> <tick> tempo <microseconds per quarter note>
// With --header, a first line "header <format> <ntracks> <division>".
#include <cstdio>
#include <cstring>

#include "midi/file.h"

namespace {

int usage() {
    std::fputs("usage: mididump [--header] FILE\n", stderr);
    return 2;
}

void print(int track, uint32_t tick, const midi::midiEvent& e) {
    std::printf("%d %u ", track, tick);
    switch (e.command) {
    case 0x90:
        std::printf("on %u %u %u\n", e.channel, e.data1, e.data2);
        break;
    case 0x80:
        std::printf("off %u %u %u\n", e.channel, e.data1, e.data2);
        break;
    case 0xC0:
        std::printf("program %u %u\n", e.channel, e.data1);
        break;
    case 0x51:
        // the tempo bytes sit in data1, channel, data2, most significant first
        std::printf("tempo %lu\n", (unsigned long)e.data1 << 16 | (unsigned long)e.channel << 8 | e.data2);
        break;
    default:
        std::printf("unknown %u\n", e.command);
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool header = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--header") == 0)
            header = true;
        else if (!path)
            path = argv[i];
        else
            return usage();
    }
    if (!path) return usage();

    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "mididump: cannot open %s\n", path);
        return 1;
    }
    midi::midiFile file;
    file.read(f);
    std::fclose(f);

    midi::midiHeader* hdr = file.header();
    if (file.notmidi() || file.toolarge()) {
        std::fprintf(stderr, "mididump: %s %s\n", path,
                     file.notmidi() ? "does not begin with a MIDI header" : "is longer than the reader takes");
        return 1;
    }
    if (file.truncated()) {
        std::fprintf(stderr, "mididump: %s ends before all of its chunks\n", path);
        return 1;
    }
    if (hdr->format() == -1) {
        std::fprintf(stderr, "mididump: %s has no usable header\n", path);
        return 1;
    }
    if (header) std::printf("header %d %u %u\n", hdr->format(), hdr->ntracks(), hdr->division());

    while (!file.finished()) {
        int t = file.nexttrack();
        if (t < 0) break;  // pending times beyond the reader's range
        midi::midiTrack* track = file.track(t);
        print(t, track->time(), *track->curEvent());
        track->nextEvent();
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
