// MIDI file chunks and the input they are read from.
#include "midi/chunk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "common/fail.h"

namespace midi {

// Reverses the four low bytes, the last mask dropping what v << 24 pushes above bit 31 where
// unsigned long is wider than 32 bits.
void swapbytes(unsigned long& x) {
    unsigned long v = x & 0xFFFFFFFFUL;
    x = ((v << 24) | ((v & 0xFF00UL) << 8) | ((v >> 8) & 0xFF00UL) | (v >> 24)) & 0xFFFFFFFFUL;
}

// Exchanges the two low bytes; the mask drops the high byte that v << 8 moves above bit 15.
void swapbytes(unsigned int& x) {
    unsigned int v = x & 0xFFFFu;
    x = ((v << 8) | (v >> 8)) & 0xFFFFu;
}

// ---------------------------------------------------------------- input

Input::Input(FILE* f, uint64_t limit) : f_(f), capleft_(limit) {
    // Only a regular file with a known position gets a byte count; for a pipe, regular_ stays
    // false and fileleft_ stays 0.
    struct stat st;
    long here = std::ftell(f);
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && here >= 0) {
        regular_ = true;
        // A position at or past the file's size leaves nothing to come rather than wrapping
        // around.
        fileleft_ = st.st_size > here ? uint64_t(st.st_size - here) : 0;
    }
}

size_t Input::get(uint8_t* dst, size_t n) {
    // n is cut first to what remains of the wrapped data, then to the limit; only the second cut
    // can mark the input too large.
    if (n > dataleft_) n = static_cast<size_t>(dataleft_);
    const bool over = n > capleft_;
    if (over) n = static_cast<size_t>(capleft_);
    size_t got = n ? std::fread(dst, 1, n, f_) : 0;
    // Only the bytes actually read are counted, so a short read keeps every counter true.
    took(got);
    // More is wanted than the limit allows: too large, unless the input ends there anyway.
    if (over && got == n && std::fgetc(f_) != EOF) toolarge_ = true;
    return got;
}

bool Input::skip(uint64_t n) {
    // Skipping reads through get() in pieces of at most 4096 bytes, so the limit and the wrapped
    // data count the bytes passed over too.
    uint8_t scrap[4096];
    while (n > 0) {
        size_t piece = n > sizeof scrap ? sizeof scrap : static_cast<size_t>(n);
        size_t got = get(scrap, piece);
        if (got < piece) return false;
        n -= got;
    }
    return true;
}

// For example, n of 10 MiB gives the 3 MiB a regular file still holds, or 1 MiB on a pipe.
uint64_t Input::expect(uint64_t n) const {
    uint64_t most = allowed();
    if (regular_ && fileleft_ < most) most = fileleft_;
    if (!regular_ && most > (1u << 20)) most = 1u << 20;
    return n < most ? n : most;
}

void Input::took(size_t n) {
    // get() never reads more than capleft_, so this never wraps; dataleft_ at UINT64_MAX means no
    // wrapper and stays as it is.
    capleft_ -= n;
    if (dataleft_ != UINT64_MAX) dataleft_ -= n;
    fileleft_ = fileleft_ > n ? fileleft_ - n : 0;
}

// ---------------------------------------------------------------- chunks

midiChunk::midiChunk() : data(nullptr), length(0), type{0, 0, 0, 0, 0}, missing(false) {}

midiChunk::~midiChunk() = default;

void midiChunk::readhead(const uint8_t* head) {
    std::memcpy(type, head, 4);
    type[4] = 0;
    // Loaded as a little-endian host would load it, then turned around.
    unsigned long len =
        uint32_t(head[4]) | (uint32_t(head[5]) << 8) | (uint32_t(head[6]) << 16) | (uint32_t(head[7]) << 24);
    // File bytes 00 00 01 00 load as 0x00010000 and turn around to 256.
    swapbytes(len);
    length = static_cast<uint32_t>(len);
}

void midiChunk::read(FILE* f) {
    // A lone chunk is read with no limit.
    Input in(f, UINT64_MAX);
    uint8_t head[8];
    if (in.get(head, 8) != 8) {
        missing = true;
        return;
    }
    readhead(head);
    readdata(in);
}

namespace {
// n bytes, or the program ends as out of memory.
std::unique_ptr<uint8_t[]> room(size_t n) {
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[n]);
    if (!p) common::abnormal("Not enough memory!\n");
    return p;
}
}  // namespace

void midiChunk::readdata(Input& in) {
    if (length == 0) return;  // an empty chunk
    // Never allocate more than the input can still deliver.
    size_t cap = static_cast<size_t>(in.expect(length));
    // expect() may answer 0 when nothing is left; one byte keeps the buffer real, and the first
    // get() then finds the end.
    if (cap == 0) cap = 1;
    std::unique_ptr<uint8_t[]> buf = room(cap);
    size_t got = 0;
    uint32_t total = length;
    while (got < total) {
        size_t piece = total - got;
        if (piece > 64000) piece = 64000;  // no single request reaches 64 KiB
        // Growth on a pipe for a 3 MiB chunk: 1 MiB first, then 2 MiB, then 3 MiB once capped at
        // the total.
        if (got + piece > cap) {
            size_t ncap = cap * 2;
            if (ncap < got + piece) ncap = got + piece;
            if (ncap > total) ncap = total;
            // Nor past what the input may still deliver.
            const uint64_t most = got + std::max<uint64_t>(in.allowed(), 1);
            if (ncap > most) ncap = static_cast<size_t>(most);
            std::unique_ptr<uint8_t[]> grown = room(ncap);
            std::memcpy(grown.get(), buf.get(), got);
            buf = std::move(grown);
            cap = ncap;
            if (piece > cap - got) piece = cap - got;
        }
        size_t n = in.get(buf.get() + got, piece);
        got += n;
        if (n < piece) break;  // the input ended inside the data: keep what arrived
    }
    // Nothing arrived: no buffer is kept and the chunk reads as empty.
    if (got == 0) {
        length = 0;
        return;
    }
    data = std::move(buf);
    length = static_cast<uint32_t>(got);
}

void midiChunk::assign(const uint8_t* bytes, uint32_t n) {
    // A zero length leaves data null, as for an empty chunk.
    data = n ? room(n) : nullptr;
    if (n) std::memcpy(data.get(), bytes, n);
    length = n;
}

uint8_t midiHeader::verify_type() { return std::memcmp(type, "MThd", 4) == 0; }

int midiHeader::format() {
    // Six bytes are needed, the first zero and the second 0 to 2; anything else answers -1.
    if (length < 6 || data[0] != 0 || data[1] > 2) return -1;
    return data[1];
}

uint16_t midiHeader::ntracks() {
    if (length < 6) return 0xFFFF;
    // Header bytes 00 02 assemble to 0x0200 and swap to 2.
    unsigned int v = data[2] | (data[3] << 8);
    swapbytes(v);
    return static_cast<uint16_t>(v);
}

uint16_t midiHeader::division() {
    if (length < 6) return 0xFFFF;
    unsigned int v = data[4] | (data[5] << 8);
    swapbytes(v);
    return static_cast<uint16_t>(v);
}

}  // namespace midi
