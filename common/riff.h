// RIFF chunks over a byte span: headers, bodies and their pad bytes, bounds-checked.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace riff {

struct Chunk {
    char id[5] = {};     // four characters and a terminator
    uint32_t size = 0;   // the body's bytes, without the pad byte of an odd size
    bytes::Reader body;  // set by next()
};

// A chunk header: the id, then the little-endian size. False when it is cut short; an id
// that arrived whole is kept even then.
inline bool header(bytes::Reader& r, Chunk& c) {
    if (!r.copy(c.id, 4)) return false;
    c.size = r.u32le();
    return r.ok();
}

// The bytes a body takes in its list: odd sizes are padded to even.
inline uint64_t padded(uint32_t size) { return uint64_t(size) + (size & 1); }

// The four-character type that opens the body of a RIFF or LIST chunk.
inline bool form(bytes::Reader& body, char (&type)[5]) { return body.copy(type, 4); }

enum class Step {
    Chunk,    // c holds the next chunk
    End,      // fewer than a header's eight bytes remain: stray bytes are not a chunk
    Overrun,  // c's body runs past the end of the list; c.id names it
};

// The next chunk of list; its body and pad byte are charged to list. A pad byte missing at
// the very end leaves list failed, so the walk ends there.
inline Step next(bytes::Reader& list, Chunk& c) {
    if (list.remaining() < 8) return Step::End;
    header(list, c);
    if (c.size > list.remaining()) return Step::Overrun;
    c.body = list.sub(c.size);
    list.skip(c.size & 1);
    return Step::Chunk;
}

}  // namespace riff
