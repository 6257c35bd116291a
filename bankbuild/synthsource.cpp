// The built-in synthesiser as a bank source: it reads no file.
#include "bankbuild/sources.h"
#include "bankbuild/synth.h"

namespace bankbuild {

namespace {

bool detect(const std::vector<uint8_t>&) { return false; }

std::string build(const std::string&, Writer& w, Bank& out) {
    out = synth::makebank();
    std::string err = w.open();
    if (err.empty()) err = putall(w, out);
    return err;
}

}  // namespace

const Source kSynthSource = {"synth", "", "write the built-in synthesised bank into OUTDIR", detect, build};

}  // namespace bankbuild
