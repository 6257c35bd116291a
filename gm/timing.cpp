// Rows in time for the General MIDI pass: tempo without drift, and each MIDI tick's row and tick.
#include "gm/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gm {
namespace {

constexpr int kFinestSpeed = 16;      // more ticks per row than EDx can reach gain nothing
constexpr double kMinBpm = 32, kMaxBpm = 255;
// The module's clock against the MIDI file's, in ticks: corrections start past the
// first and end within the second, so the error stays small and centred.
constexpr double kCorrectFrom = 0.1, kCorrectTo = 0.02;

// BPM at one tick per row for a tempo.
double bpmpertick(uint32_t tempo, int rpq) { return 2.5e6 * rpq / tempo; }

}  // namespace

// The exact BPM must lie inside the range, not only round into it: a clock that needs
// 31.8 BPM at the lowest or 255.3 at the highest runs away with no BPM to correct it.
std::string speedfor(uint32_t tempo, int rpq, int& speed) {
    const double k = bpmpertick(tempo, rpq);
    const double quarters = 6e7 / tempo;
    char q[32];
    std::snprintf(q, sizeof q, "%.2f", quarters);
    if (k > kMaxBpm) {
        int fit = static_cast<int>(kMaxBpm * tempo / 2.5e6);
        return std::string("A tempo of ") + q + " quarter notes per minute is too fast for " + std::to_string(rpq) +
               " rows per quarter note: use at most " + std::to_string(fit) + ".\n";
    }
    speed = std::min(kFinestSpeed, static_cast<int>(kMaxBpm / k));
    // More ticks a row than the note delay reaches would leave notes late in a row
    // without a tick of their own.
    if (speed * k < kMinBpm) {
        int fit = static_cast<int>(std::ceil(kMinBpm * tempo / 2.5e6 / kFinestSpeed));
        return std::string("A tempo of ") + q + " quarter notes per minute is too slow for " + std::to_string(rpq) +
               " rows per quarter note: use at least " + std::to_string(fit) + ".\n";
    }
    return "";
}

uint32_t rowsfor(uint32_t tick, int rpq, uint16_t division) {
    return static_cast<uint32_t>((uint64_t(tick) * rpq + division - 1) / division);
}

std::string timing(const midi::TempoMap& map, int rpq, uint32_t rows, std::vector<xm::RowTime>& out) {
    out.assign(rows, xm::RowTime{});
    const double rowticks = double(map.division()) / rpq;
    double clock = 0;
    bool correcting = false;
    for (uint32_t r = 0; r < rows; ++r) {
        int speed = 1;
        std::string why = speedfor(map.tempoat(r * rowticks), rpq, speed);
        if (!why.empty()) return why;
        const double target = map.seconds((r + 1) * rowticks);
        // A row that a tempo change cuts in two lasts what both parts last.
        const double length = target - map.seconds(r * rowticks);
        const uint32_t blended = static_cast<uint32_t>(std::lround(length * 1e6 * rpq));
        int own = speed;
        if (blended > 0 && speedfor(blended, rpq, own).empty()) speed = own;
        const double nominal = std::clamp(std::round(speed * 2.5 / length), kMinBpm, kMaxBpm);
        const double tick = 2.5 / nominal;
        auto after = [&](double bpm) { return clock + speed * 2.5 / bpm - target; };
        double bpm = nominal;
        // The nominal BPM until the rounding error it leaves passes a tenth of a tick;
        // then BPMs near it carry the error back to zero. Each step is held to about 2 %,
        // so that a correction is not heard, yet it outruns the half BPM of rounding;
        // only an error of more than a tick (a tempo beyond the BPM range for a row)
        // takes whatever BPM brings the clock closest.
        if (std::fabs(after(nominal)) > kCorrectFrom * tick) correcting = true;
        if (correcting) {
            const double left = target - clock;
            const double ideal = left > 0 ? speed * 2.5 / left : kMaxBpm;
            const double step = std::fabs(after(nominal)) > tick ? kMaxBpm : std::max(1.0, std::round(nominal * 0.02));
            auto limit = [&](double b) {
                return std::clamp(std::clamp(b, nominal - step, nominal + step), kMinBpm, kMaxBpm);
            };
            const double lo = limit(std::floor(ideal)), hi = limit(std::ceil(ideal));
            bpm = std::fabs(after(lo)) <= std::fabs(after(hi)) ? lo : hi;
            if (std::fabs(after(bpm)) <= kCorrectTo * tick) correcting = false;
        }
        out[r].speed = static_cast<uint8_t>(speed);
        out[r].bpm = static_cast<uint8_t>(bpm);
        out[r].start = clock;
        clock += speed * 2.5 / bpm;
    }
    return "";
}

xm::Pos position(const midi::TempoMap& map, const std::vector<xm::RowTime>& rowtimes, int rpq, double tick) {
    xm::Pos p;
    uint64_t row = static_cast<uint64_t>(tick * rpq / map.division());
    if (row >= rowtimes.size()) row = rowtimes.size() - 1;
    const xm::RowTime& t = rowtimes[row];
    // The tick from the event's place in its row of MIDI time, not from the module's clock:
    // an event halfway between two ticks then always takes the earlier one (which keeps a
    // note on the row's first tick free to carry its release), wherever the
    // clock's small error stands.
    const double rowticks = double(map.division()) / rpq;
    const double start = map.seconds(row * rowticks), end = map.seconds((row + 1) * rowticks);
    const double place = end > start ? (map.seconds(tick) - start) / (end - start) : 0;
    long d = static_cast<long>(std::ceil(place * t.speed - 0.5 - 1e-9));
    if (d < 0) d = 0;
    if (d >= t.speed && row + 1 < rowtimes.size()) {
        row++;
        d = 0;
    }
    if (d >= t.speed) d = t.speed - 1;
    p.row = static_cast<uint32_t>(row);
    p.tick = static_cast<uint8_t>(std::min<long>(d, kMaxDelay));
    return p;
}

double rowmiddle(uint32_t row, uint16_t division, int rpq) { return (2.0 * row + 1) * division / (2.0 * rpq); }

}  // namespace gm
