// The table of instrument sources.
#include "bankbuild/sources.h"

namespace bankbuild {

const std::vector<const Source*>& sources() {
    // Built once, on the first call. Its order is also detectsource's priority: the first source
    // whose detect accepts the head is returned.
    static const std::vector<const Source*> table = {
        &kSynthSource,
        &kSf2Source,
    };
    return table;
}

const Source* sourcenamed(const std::string& name) {
    for (const Source* s : sources())
        if (name == s->name) return s;
    return nullptr;
}

const Source* detectsource(const std::vector<uint8_t>& head) {
    for (const Source* s : sources())
        if (s->detect(head)) return s;
    return nullptr;
}

}  // namespace bankbuild
