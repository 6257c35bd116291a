// The rows per quarter note the General MIDI mode picks when the command line leaves them open.
#include "gm/autorows.h"

#include <cstdio>

#include "gm/timing.h"

namespace gm {

int autorows(const midi::Score& score, std::string& reason) {
    static const int candidates[] = {4, 6, 8, 12, 16, 24, 32};
    const midi::TempoMap map = score.tempomap();
    int best = 0;
    size_t bestonrow = 0, bestsplit = 0;
    for (int rpq : candidates) {
        if (rowsfor(score.end, rpq, score.division) > kMaxRows) continue;
        bool playable = true;
        for (const midi::TempoPoint& t : map.points()) {
            int speed;
            if (!speedfor(t.tempo, rpq, speed).empty()) playable = false;
        }
        if (!playable) continue;
        size_t onrow = 0, split = 0;
        for (const midi::ScoreNote& n : score.notes) {
            uint64_t on = uint64_t(n.on) * rpq, off = uint64_t(n.off) * rpq;
            bool exact = on % score.division == 0;
            onrow += exact;
            // A delayed note released in its own row has its release moved to the next row.
            split += !exact && on / score.division == off / score.division;
        }
        if (!best || onrow > bestonrow || (onrow == bestonrow && split < bestsplit)) {
            best = rpq;
            bestonrow = onrow;
            bestsplit = split;
        }
    }
    if (best) {
        char text[200];
        std::snprintf(text, sizeof text, "%d rows per quarter note: %zu of %zu note-ons fall exactly on a row",
                      best, bestonrow, score.notes.size());
        reason = text;
        if (bestsplit) reason += ", " + std::to_string(bestsplit) + " short notes share a row with their release";
    }
    return best;
}

}  // namespace gm
