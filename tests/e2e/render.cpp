#include "e2e/render.h"

#include <libopenmpt/libopenmpt.h>

namespace testsupport {

std::vector<float> openmptrender(const std::vector<uint8_t>& xm, double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * kRenderRate));
    openmpt_module* mod =
        openmpt_module_create_from_memory2(xm.data(), xm.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!mod) return {};
    size_t got = 0;
    while (got < out.size()) {
        size_t n = openmpt_module_read_float_mono(mod, kRenderRate, out.size() - got, out.data() + got);
        if (n == 0) break;
        got += n;
    }
    openmpt_module_destroy(mod);
    out.resize(got);
    return out;
}

}  // namespace testsupport
