// Fuzzes the General MIDI mode: any MIDI image, any rows setting. Rules: no abnormal
// end; every module written walks cleanly; every MIDI note sounds in it unless the
// conversion reported it stolen or left it out (a drum key without a sound).
#include <cstdio>
#include <cstring>

#include "bank/instrlist.h"
#include "gm/convert.h"
#include "gm/drumkits.h"
#include "gm/settings.h"
#include "report/report.h"
#include "midi/score.h"
#include "harness.h"
#include "midi/file.h"
#include "report/walk.h"
#include "xmcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    bank::InstrList& bank = fuzz::scratchbank();
    if (size < 2) return 0;

    gm::Settings settings;
    settings.rows = data[0] % 33;  // 0: chosen from the file
    settings.transpose = static_cast<int8_t>(data[1]) % 5;
    data += 2;
    size -= 2;

    bank.resetnumbering();
    const std::string in = fuzz::scratch() + "gm.mid", out = fuzz::scratch() + "gm.xm";
    fuzz::writebytes(in, data, size);
    FILE* fin = std::fopen(in.c_str(), "rb");
    FILE* fout = std::fopen(out.c_str(), "wb");
    if (!fin || !fout) std::abort();
    report::Outcome outcome;
    int status = fuzz::guarded([&] {
        gm::Drums drums = gm::loaddrums(bank);  // the scratch bank's kits, fresh counts
        gm::convertfile(fin, fout, out, settings, drums, bank, outcome);
    });
    fuzz::require(status != 3, "no abnormal end");
    if (status != -1) {
        std::fclose(fout);
        return 0;
    }
    std::string written = fuzz::readbytes(out);
    std::string why = fuzz::checkxm(written, true);
    if (!why.empty()) std::fprintf(stderr, "module: %s\n", why.c_str());
    fuzz::require(why.empty(), "a written module walks cleanly");

    report::Walk walk;
    why = report::walk(reinterpret_cast<const uint8_t*>(written.data()), written.size(), walk);
    fuzz::require(why.empty(), "the report's walker reads the module");
    midi::midiFile file;
    FILE* again = std::fopen(in.c_str(), "rb");
    file.read(again);
    std::fclose(again);
    const midi::Score score = midi::readscore(file);
    fuzz::require(outcome.expected.size() == score.notes.size(), "every note is told how it should sound");
    const report::Report report = report::comparenotes(score, outcome.expected, walk, outcome.stolen);
    if (report.lost > outcome.stolen) std::fprintf(stderr, "%zu lost, %u stolen\n", report.lost, outcome.stolen);
    fuzz::require(report.lost <= outcome.stolen, "every note sounds unless stolen");
    return 0;
}
