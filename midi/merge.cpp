// The merged timeline: building the loser tree, recording and replaying the order.
#include "midi/merge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/fail.h"

namespace midi {

void Merge::open(unsigned n, bool walkable) {
    count = n;
    // With n = 5, leaves rounds up to 8: losers gets 8 entries and scratch 16; n = 0 gives a
    // single leaf.
    keys.reset(new (std::nothrow) uint32_t[n]);
    if (!keys) common::abnormal("Not enough memory!\n");
    leaves = 1;
    while (leaves < n) leaves <<= 1;
    losers.reset(new (std::nothrow) uint64_t[leaves]);
    scratch.reset(new (std::nothrow) uint64_t[2 * leaves]);
    if (!losers || !scratch) common::abnormal("Not enough memory!\n");
    // Above 256 tracks an index needs two bytes in the recorded order.
    wide = n > 256;
    for (unsigned i = 0; i < n; ++i) keys[i] = 0xFFFFFFFFu;
    walkable_ = walkable;
}

void Merge::restart() {
    // The recorded order survives a restart, so the next walk replays it; answer -2 sends next()
    // to lookagain().
    moves_.count = 0;
    answer = -2;
    walked = 0;
    treebuilt = false;
    recording = true;
}

void Merge::buildtree() {
    // Unused leaves hold all ones, which compare above every real leaf, whose index fills the low
    // 32 bits; each node keeps the larger value as its loser and passes the smaller up, so equal
    // keys go to the lower index.
    for (unsigned i = 0; i < leaves; ++i)
        scratch[leaves + i] = i < count ? (uint64_t(keys[i]) << 32) | i : ~uint64_t(0);
    for (unsigned p = leaves - 1; p >= 1; --p) {
        const uint64_t a = scratch[2 * p], b = scratch[2 * p + 1];
        losers[p] = a < b ? b : a;
        scratch[p] = a < b ? a : b;
    }
    top = scratch[1];
    treebuilt = true;
}

void Merge::record(int t) {
    const size_t width = wide ? 2 : 1;
    const size_t need = (recorded + 1) * width;
    // Recording stops at replaylimit bytes; capacity starts at 4096 and doubles, never past the
    // limit.
    if (need > replaylimit) {
        recording = false;
        return;
    }
    if (need > ordercap) {
        size_t ncap = ordercap ? ordercap * 2 : 4096;
        if (ncap > replaylimit) ncap = replaylimit;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[ncap]);
        if (!grown) {
            recording = false;  // the next walk merges instead
            return;
        }
        if (recorded) std::memcpy(grown.get(), order.get(), recorded * width);
        order = std::move(grown);
        ordercap = ncap;
    }
    if (wide) {
        order[2 * recorded] = static_cast<uint8_t>(t);
        order[2 * recorded + 1] = static_cast<uint8_t>(t >> 8);
    } else {
        order[recorded] = static_cast<uint8_t>(t);
    }
    ++recorded;
}

int Merge::lookagain() {
    if (!walkable_) return -1;
    moves_.count = 0;
    if (walked < recorded) return answer = replayed(walked);
    // The walk's start, or its end (nothing qualified last time): every key is looked at.
    buildtree();
    answer = fromtree();
    // An entry is appended only when the walk stands exactly at the end of the recorded order, so
    // the entries stay in sequence.
    if (recording && answer >= 0 && walked == recorded) record(answer);
    return answer;
}

void Merge::walkrulebroken() {
    std::fprintf(stderr, "midiFile: a walk moved a track other than the one nexttrack() answered, or moved none\n");
    std::abort();
}

}  // namespace midi
