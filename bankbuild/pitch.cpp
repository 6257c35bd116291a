/*
 * Tunes and resamples XM samples. transpose gives a pitch offset in 1/128 semitone, and settune
 * splits it into relnote and finetune. fitnotes asks octaves how many octaves to shift, then
 * doubles the data with twice or halves it with halve, moving relnote by 12 each time so the pitch
 * heard stays the same. fittedframes runs the same octaves count on a length alone, so a caller
 * can learn the final size before any data exists.
 */
#include "bankbuild/pitch.h"

#include <cmath>

namespace bankbuild::pitch {

namespace {

// The rate a sample with relnote 0 and finetune 0 plays at on C-4.
constexpr double kC4Rate = 8363.0;

// Every other frame, smoothed first so the octave above the new Nyquist limit fades.
void halve(bank::XiSample& s) {
    const std::vector<int16_t>& d = s.data;
    std::vector<int16_t> out(d.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // Each output frame is (previous odd frame + 2 × even frame + next odd frame) / 4; the
        // first one uses itself in place of the previous frame. An odd last frame is dropped.
        long a = d[2 * i], b = d[2 * i + 1], p = i > 0 ? d[2 * i - 1] : a;
        out[i] = static_cast<int16_t>((p + 2 * a + b) / 4);
    }
    s.loopstart /= 2;
    s.looplength /= 2;
    // If the halved loop would run past the data, the loop is dropped rather than clipped.
    if (s.loopstart + s.looplength > out.size()) s.looplength = 0;
    s.data.swap(out);
}

void twice(bank::XiSample& s) {
    const std::vector<int16_t>& d = s.data;
    std::vector<int16_t> out(2 * d.size());
    for (size_t i = 0; i < d.size(); ++i) {
        // Inside a loop the next frame is the loop's first one.
        size_t next = i + 1;
        // The in-between frame averages toward the frame that will play next, which at a loop's
        // end is its first frame; past the data's end it repeats the frame itself.
        if (s.looplength && next == s.loopstart + s.looplength) next = s.loopstart;
        long b = next < d.size() ? d[next] : d[i];
        out[2 * i] = d[i];
        out[2 * i + 1] = static_cast<int16_t>((d[i] + b) / 2);
    }
    s.loopstart *= 2;
    s.looplength *= 2;
    s.data.swap(out);
}

}  // namespace

double transpose(double rate, double rootkey, double cents) {
    // 1536 steps make an octave and 128 a semitone, so 100 cents give 128. For example, rate
    // 16726, root 60 and cents 0 give 1536, one octave up.
    return 1536.0 * std::log2(rate / kC4Rate) + 128.0 * (60.0 - rootkey) + 1.28 * cents;
}

void settune(bank::XiSample& s, double t) {
    // Rounds to a multiple of 8, then floors. For example, t = -100 gives tq = -104, r = -1 and
    // finetune 24, so finetune always lands in 0..120.
    const long tq = 8 * std::lround(t / 8.0);
    const long r = static_cast<long>(std::floor(tq / 128.0));
    s.relnote = static_cast<int8_t>(r);
    s.finetune = static_cast<int8_t>(tq - 128 * r);
}

namespace {

// The octaves fitnotes moves a sample: + doubles the data, - halves it.
int octaves(int relnote, size_t frames, int lo, int hi) {
    int moved = 0;
    // At most 8 moves. Notes too high are checked before notes too low, and halving stops once
    // fewer than 4 frames are left.
    for (int guard = 0; guard < 8; ++guard) {
        if (hi + relnote > 119 || relnote > 71) {
            if (frames < 4) break;
            frames /= 2;
            relnote -= 12;
            --moved;
        } else if (lo + relnote < 1 || relnote < -48) {
            frames *= 2;
            relnote += 12;
            ++moved;
        } else {
            break;
        }
    }
    return moved;
}

}  // namespace

void fitnotes(bank::XiSample& s, int lo, int hi) {
    for (int n = octaves(s.relnote, s.data.size(), lo, hi); n != 0; n += n > 0 ? -1 : 1) {
        if (n > 0) {
            twice(s);
            s.relnote = static_cast<int8_t>(s.relnote + 12);
        } else {
            halve(s);
            s.relnote = static_cast<int8_t>(s.relnote - 12);
        }
    }
}

size_t fittedframes(int relnote, size_t frames, int lo, int hi) {
    const int n = octaves(relnote, frames, lo, hi);
    // These match the lengths twice makes (×2) and halve makes (÷2, rounded down).
    for (int i = 0; i < n; ++i) frames *= 2;
    for (int i = 0; i > n; --i) frames /= 2;
    return frames;
}

}  // namespace bankbuild::pitch
