// Voice allocation for the General MIDI pass: a channel for every note, the oldest stolen.
#include "gm/voices.h"

#include <algorithm>

#include "gm/timing.h"

namespace gm {
namespace {

bool before(const xm::Pos& a, const xm::Pos& b) { return a.row < b.row || (a.row == b.row && a.tick < b.tick); }

// A channel's last note decides what a new note may do to it.
enum Choice { Free, Cut, SameRow, StealOwn, Steal, Busy };

// What a note placed at p may do to a channel whose last note l (of ln) holds, and how
// early l lets go or began (a row plus its tick as a fraction): lower choices first,
// then lower ranks.
Choice choose(const Placed& l, const Note& ln, const Placed& p, const Note& n, double& rank) {
    constexpr double kTickFraction = 32;  // more than a row's ticks: a tick stays inside its row
    const double relkey = l.rel.row + l.rel.tick / kTickFraction, onkey = l.on.row + l.on.tick / kTickFraction;
    if (l.on.row >= p.on.row) {
        rank = 0;
        return Busy;
    }
    if (ln.oneshot) {
        const Choice ch = before(l.rel, p.on) || (l.rel.row == p.on.row && l.rel.tick == p.on.tick) ? Free : Cut;
        rank = ch == Free ? relkey : onkey;
        return ch;
    }
    if (!l.relwritten || l.rel.row < p.on.row) {
        rank = relkey;
        return Free;
    }
    if (l.rel.row == p.on.row && l.rel.tick <= p.on.tick) {
        rank = relkey;
        return SameRow;
    }
    rank = onkey;
    return ln.midichannel == n.midichannel ? StealOwn : Steal;
}

// The onset and release of note n; a one-shot's release only says where it may end.
void place(const Note& n, const std::vector<xm::RowTime>& rowtimes, const midi::TempoMap& map, int rpq, Placed& p) {
    const uint32_t lastrow = uint32_t(rowtimes.size() - 1);
    p.on = position(map, rowtimes, rpq, n.on);
    p.rel = position(map, rowtimes, rpq, std::max(n.off, n.on));
    if (n.oneshot) return;
    if (!before(p.on, p.rel)) {
        // At least a tick after the onset.
        if (p.on.tick + 1 < rowtimes[p.on.row].speed && p.on.tick + 1 <= kMaxDelay)
            p.rel = xm::Pos{p.on.row, uint8_t(p.on.tick + 1)};
        else
            p.rel = xm::Pos{std::min<uint32_t>(p.on.row + 1, lastrow), 0};
    }
    // The onset's effect column holds its delay: a release in the same row waits for the next.
    if (p.rel.row == p.on.row && p.on.tick > 0) p.rel = xm::Pos{std::min<uint32_t>(p.on.row + 1, lastrow), 0};
    p.relwritten = p.rel.row > p.on.row || p.rel.tick > 0;
}

}  // namespace

int allocate(const std::vector<Note>& notes, const std::vector<xm::RowTime>& rowtimes, const midi::TempoMap& map,
             int rpq, int limit, std::vector<Placed>& placed, uint32_t& stolen, uint32_t& dropped) {
    placed.assign(notes.size(), Placed{});
    stolen = dropped = 0;
    std::vector<int> last;  // per open channel: index into placed of its last note, -1 none
    std::vector<size_t> order(notes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return notes[a].on < notes[b].on; });
    for (size_t i : order) {
        const Note& n = notes[i];
        Placed& p = placed[i];
        p.note = i;
        place(n, rowtimes, map, rpq, p);
        // Rank every open channel; lower choice first, then lower rank.
        int best = -1;
        Choice bestchoice = Busy;
        double bestrank = 0;
        for (int c = 0; c < static_cast<int>(last.size()); ++c) {
            double rank = -1;
            const Choice ch = last[c] < 0 ? Free : choose(placed[last[c]], notes[placed[last[c]].note], p, n, rank);
            if (ch < bestchoice || (ch == bestchoice && rank < bestrank)) {
                best = c;
                bestchoice = ch;
                bestrank = rank;
            }
        }
        if (bestchoice != Free && static_cast<int>(last.size()) < limit) {
            best = static_cast<int>(last.size());
            last.push_back(-1);
            bestchoice = Free;
        }
        if (bestchoice == Busy) {
            dropped++;
            continue;
        }
        if (last[best] >= 0) {
            Placed& l = placed[last[best]];
            if (bestchoice == StealOwn || bestchoice == Steal) stolen++;
            if (bestchoice != Free) {
                l.relwritten = false;  // the new note ends it
                l.rel = p.on;
            }
        }
        p.channel = best;
        last[best] = static_cast<int>(i);
    }
    return static_cast<int>(last.size());
}

}  // namespace gm
