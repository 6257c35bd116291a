// The conversion report: matching the MIDI file's notes to the module's and measuring the timing.
#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "xm/writer.h"

namespace report {
namespace {

// A module note is taken for a MIDI note within this distance of the offset time.
constexpr double kWindow = 0.35;  // seconds
// Free module notes whose onsets lie within this many seconds of the first free candidate count as
// struck together. Only within that group does the release time choose.
constexpr double kSameTime = 0.001;

// Takes the vector by value, folds every error to its absolute value and sorts it. The median is
// the upper middle element for even counts, and p95 is the element at ceil(0.95 n) - 1, clamped to
// the last. Example: n = 10 gives median v[5] and p95 v[9]; n = 1 gives v[0] for all three. Empty
// input leaves every field 0.
ErrorStats stats(std::vector<double> v) {
    ErrorStats s;
    s.count = v.size();
    if (v.empty()) return s;
    for (double& x : v) x = std::fabs(x);
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(0.95 * v.size())) - 1)];
    s.max = v.back();
    return s;
}

// Signed median by nth_element, the upper middle for even sizes. It is 0 when empty, so the first
// MIDI note is searched with no drift.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

// One entry per score note, in the score's order. Each entry keeps off at kAtNoteOff, so it is
// expected to release at its own note-off.
std::vector<ExpectedNote> classicexpected(const midi::Score& score, int transpose) {
    std::vector<ExpectedNote> out;
    for (const midi::ScoreNote& n : score.notes) out.push_back(ExpectedNote{xm::note(n.key, transpose), false});
    return out;
}

Report comparenotes(const midi::Score& score, const std::vector<ExpectedNote>& expected, const Walk& walk,
                    uint32_t stolen) {
    Report r;
    const midi::TempoMap map = score.tempomap();
    r.midinotes = score.notes.size();
    r.stolen = stolen;
    // The MIDI length runs to the tick of the last event, End of Track included, converted through
    // the tempo map.
    r.midiseconds = map.seconds(score.end);
    r.moduleseconds = walk.duration;
    r.rows = walk.rows;
    r.channels = walk.channels;

    // Module notes by note byte, in time order.
    std::vector<std::vector<size_t>> bynote(256);
    // A note byte indexes the 256 lists directly, so every byte has a list.
    for (size_t i = 0; i < walk.notes.size(); ++i) bynote[walk.notes[i].note].push_back(i);
    // The walk lists a row's notes by channel; a later channel may start at an earlier tick.
    for (auto& list : bynote)
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) { return walk.notes[a].on < walk.notes[b].on; });
    // MIDI onsets and releases in seconds. The release tick is the expected off when one is given,
    // else the note-off, which for a never-released note is the song's end.
    std::vector<double> midion(score.notes.size()), midioff(score.notes.size());
    for (size_t i = 0; i < score.notes.size(); ++i) {
        midion[i] = map.seconds(score.notes[i].on);
        const uint32_t off = i < expected.size() && expected[i].off != ExpectedNote::kAtNoteOff ? expected[i].off
                                                                                              : score.notes[i].off;
        midioff[i] = map.seconds(off);
    }
    // The nearest module note of the same note byte at offset + MIDI time, each taken once.
    std::vector<bool> taken(walk.notes.size());
    // Binary search to the first onset at or after want - kWindow in the onset-sorted list, then a
    // scan up to want + kWindow. Among free notes struck within kSameTime of the first free one,
    // it picks the one whose release lies nearest the expected release shifted by offset. The
    // winner is marked taken so no later MIDI note can claim it. It returns -1 when nothing free
    // lies in the window.
    auto match = [&](size_t i, double offset) -> long {
        const auto& list = bynote[expected[i].note];
        const double want = midion[i] + offset;
        auto it = std::lower_bound(list.begin(), list.end(), want - kWindow,
                                   [&](size_t k, double t) { return walk.notes[k].on < t; });
        // The earliest free one: notes of one pitch keep their order in the module, so
        // a near neighbour of the window's centre is not taken from the note it belongs to.
        // Unisons on several channels, struck together, are told apart by their length.
        long best = -1;
        double first = 0, bestoff = 0;
        for (; it != list.end() && walk.notes[*it].on <= want + kWindow; ++it) {
            if (taken[*it]) continue;
            const double on = walk.notes[*it].on;
            // The first free candidate fixes the group. Example: with free onsets at 1.000, 1.0005
            // and 1.002 s, only the first two compete and the scan stops at the third.
            if (best < 0)
                first = on;
            else if (on > first + kSameTime)
                break;
            const double off = std::fabs(walk.notes[*it].off - (midioff[i] + offset));
            if (best < 0 || off < bestoff) {
                best = static_cast<long>(*it);
                bestoff = off;
            }
        }
        if (best >= 0) taken[best] = true;
        return best;
    };
    // The window follows the module's clock as it drifts: it is centred on the median
    // error of the last notes matched.
    constexpr size_t kRecent = 31;
    std::vector<double> recent;
    // The module note index for each MIDI note, or -1 when none was matched or the note was left
    // out.
    std::vector<long> matched(score.notes.size(), -1);
    std::vector<double> errors;
    // Notes are matched in score order, each offset by the median of up to the last kRecent
    // errors. Left-out notes (note byte 0) are skipped and take no module note.
    for (size_t i = 0; i < score.notes.size(); ++i) {
        if (!expected[i].note) continue;
        const double drift = median(recent);
        long k = match(i, drift);
        if (k < 0) continue;
        matched[i] = k;
        const double err = walk.notes[k].on - midion[i];
        errors.push_back(err);
        // A sliding window: once kRecent errors are held, the oldest is dropped before the new one
        // is added.
        if (recent.size() == kRecent) recent.erase(recent.begin());
        recent.push_back(err);
    }
    // The constant offset is the median over all matched notes. It is subtracted from every
    // reported onset and release error, while drift is fitted on the raw errors.
    const double offset = median(errors);
    r.offsetms = offset * 1000;

    std::vector<double> onms, onticks, relms, relticks;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < score.notes.size(); ++i) {
        const long k = matched[i];
        if (!expected[i].note) {
            r.leftout++;
            continue;
        }
        if (k < 0) {
            r.lost++;
            continue;
        }
        r.sounding++;
        const Note& m = walk.notes[k];
        const double err = m.on - midion[i];
        onms.push_back((err - offset) * 1000);
        // The tick error divides by the tick length of the matched note's row. Example: 0.02 s
        // late at 125 BPM, where a tick lasts 0.02 s, reads as 1 tick.
        onticks.push_back((err - offset) / m.ticklen);
        // These sums build a least-squares line of raw onset error against MIDI onset time. Its
        // slope, in seconds per second, times 60000 gives ms per minute.
        sx += midion[i];
        sy += err;
        sxx += midion[i] * midion[i];
        sxy += midion[i] * err;
        // A release is measured only for notes a note-off released that are not one-shot. Module
        // notes ended by key-off or cut yield an error, those ended by a later note are only
        // counted, and any other end counts in neither.
        if (!score.notes[i].released || expected[i].oneshot) continue;
        if (m.end == End::KeyOff || m.end == End::Cut) {
            const double rerr = m.off - midioff[i] - offset;
            relms.push_back(rerr * 1000);
            relticks.push_back(rerr / m.ticklen);
        } else if (m.end == End::Replaced) {
            r.endedbynote++;
        }
    }
    // Each match takes a distinct module note, so sounding never exceeds walk.notes.size() and
    // this difference cannot wrap.
    r.extra = walk.notes.size() - r.sounding;
    const double n = static_cast<double>(onms.size());
    // The fit needs two onsets at MIDI times that are not all equal. Otherwise the denominator is
    // near zero and the drift stays 0.
    if (n >= 2 && n * sxx - sx * sx > 1e-9) r.driftmsperminute = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60000;
    r.onsetms = stats(onms);
    r.onsetticks = stats(onticks);
    r.releasems = stats(relms);
    r.releaseticks = stats(relticks);
    return r;
}

namespace {
// Every value is passed as a double, unused ones as 0, so counts are printed with %.0f. Output
// longer than 255 characters is cut off.
std::string format(const char* fmt, double a, double b = 0, double c = 0, double d = 0, double e = 0, double f = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d, e, f);
    return buf;
}
}  // namespace

// The left-out line appears only when some note was left out. The mix lines appear only for a
// General MIDI conversion.
std::string text(const Report& r) {
    std::string s = "Conversion report\n";
    s += format("  notes in the MIDI file   %.0f\n", double(r.midinotes));
    s += format("  sounding in the module   %.0f (lost %.0f, stolen %.0f, module notes without a MIDI note %.0f)\n",
                double(r.sounding), double(r.lost), double(r.stolen), double(r.extra));
    if (r.leftout) s += format("  left out on purpose      %.0f (drum keys without a sound in the bank)\n", double(r.leftout));
    s += format("  constant offset          %.1f ms\n", r.offsetms);
    s += format("  onset error              median %.1f ms, 95%% %.1f ms, max %.1f ms\n", r.onsetms.median,
                r.onsetms.p95, r.onsetms.max);
    s += format("                           median %.2f, 95%% %.2f, max %.2f XM ticks\n", r.onsetticks.median,
                r.onsetticks.p95, r.onsetticks.max);
    s += format("  drift                    %.1f ms per minute\n", r.driftmsperminute);
    s += format("  release error            median %.1f ms, 95%% %.1f ms, max %.1f ms (%.0f releases)\n",
                r.releasems.median, r.releasems.p95, r.releasems.max, double(r.releasems.count));
    s += format("                           median %.2f, 95%% %.2f, max %.2f XM ticks; %.0f ended by a later note\n",
                r.releaseticks.median, r.releaseticks.p95, r.releaseticks.max, double(r.endedbynote));
    s += format("  duration                 MIDI %.3f s, module %.3f s (%.0f rows, %.0f channels)\n", r.midiseconds,
                r.moduleseconds, double(r.rows), double(r.channels));
    if (!r.gm) return s;
    const xm::MixCounts& m = r.mix;
    s += format("  volume changes           %.0f written (%.0f a row or more late, %.0f left out)\n", double(m.volumes),
                double(m.volumeslate), double(m.volumesdropped));
    s += format("  panning                  %.0f written (%.0f a row or more late, %.0f left out)\n", double(m.pans),
                double(m.panslate), double(m.pansdropped));
    s += format("  pitch bends              %.0f slides; %.0f rows more than 10 cents off; %.0f notes bent a row "
                "late\n",
                double(m.slides), double(m.pitchoff), double(m.bendslate));
    return s;
}

// Unlike text, this always writes the mix fields as they stand in r.mix, whatever gm says.
std::string json(const Report& r) {
    auto st = [](const ErrorStats& e) {
        return format("{\"count\":%.0f,\"median\":%.4f,\"p95\":%.4f,\"max\":%.4f}", double(e.count), e.median, e.p95,
                      e.max);
    };
    std::string s = "{";
    s += format("\"midi_notes\":%.0f,\"sounding\":%.0f,\"lost\":%.0f,\"stolen\":%.0f,\"extra\":%.0f,\"left_out\":%.0f,",
                double(r.midinotes), double(r.sounding), double(r.lost), double(r.stolen), double(r.extra),
                double(r.leftout));
    s += format("\"offset_ms\":%.4f,\"drift_ms_per_minute\":%.4f,", r.offsetms, r.driftmsperminute);
    s += "\"onset_ms\":" + st(r.onsetms) + ",\"onset_ticks\":" + st(r.onsetticks) + ",";
    s += "\"release_ms\":" + st(r.releasems) + ",\"release_ticks\":" + st(r.releaseticks) + ",";
    s += format("\"ended_by_note\":%.0f,\"midi_seconds\":%.6f,\"module_seconds\":%.6f,\"rows\":%.0f,\"channels\":%.0f,",
                double(r.endedbynote), r.midiseconds, r.moduleseconds, double(r.rows), double(r.channels));
    const xm::MixCounts& m = r.mix;
    s += format("\"volume_changes\":%.0f,\"volume_late\":%.0f,\"volume_left_out\":%.0f,", double(m.volumes),
                double(m.volumeslate), double(m.volumesdropped));
    s += format("\"pan_writes\":%.0f,\"pan_late\":%.0f,\"pan_left_out\":%.0f,", double(m.pans), double(m.panslate),
                double(m.pansdropped));
    s += format("\"pitch_slides\":%.0f,\"pitch_rows_off\":%.0f,\"bends_late\":%.0f}\n", double(m.slides),
                double(m.pitchoff), double(m.bendslate));
    return s;
}

}  // namespace report
