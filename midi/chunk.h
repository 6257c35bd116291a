// MIDI file chunks and the input they are read from: byte order, the input limit, the
// header chunk's fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace midi {

// Byte-order conversion between big-endian file order and host order, in place.
void swapbytes(unsigned long& x);  // the low 32 bits are reversed
void swapbytes(unsigned int& x);   // the low 16 bits are exchanged

// At most this many bytes of MIDI data are read from one input; a longer input is refused.
constexpr uint64_t kMaxBytes = uint64_t(256) << 20;

// The bytes of one input as the reader takes them: never more than the limit (a longer
// input is too large), nor past the end of the data of a RIFF wrapper.
class Input {
public:
    Input(FILE* f, uint64_t limit);

    // Up to n bytes into dst; fewer where the input or the wrapped data ends.
    size_t get(uint8_t* dst, size_t n);
    // Passes over n bytes; false when the input ends first.
    bool skip(uint64_t n);
    // A lower bound of the bytes still to come, for sizing a buffer: what a regular file
    // holds, else a first piece that grows as bytes arrive.
    uint64_t expect(uint64_t n) const;
    // The most bytes that may still be read.
    uint64_t allowed() const { return dataleft_ < capleft_ ? dataleft_ : capleft_; }
    // From here the input is the n bytes of the wrapped MIDI data.
    void wrapped(uint64_t n) { dataleft_ = n; }
    bool toolarge() const { return toolarge_; }
    bool regularlonger(uint64_t limit) const { return regular_ && fileleft_ > limit; }

private:
    void took(size_t n);
    FILE* f_;
    uint64_t capleft_;
    uint64_t dataleft_ = UINT64_MAX;
    uint64_t fileleft_ = 0;
    bool regular_ = false;
    bool toolarge_ = false;
};

class midiChunk {
public:
    midiChunk();
    virtual ~midiChunk();
    midiChunk(const midiChunk&) = delete;
    midiChunk& operator=(const midiChunk&) = delete;

    // Loads one chunk. A chunk cut short keeps the bytes that arrived; a file that
    // ends before the chunk header leaves the chunk empty and sets missing.
    void read(FILE* f);
    virtual uint8_t verify_type() = 0;
    // The 8-byte chunk header: type and big-endian length.
    void readhead(const uint8_t* head);
    // The chunk header is already in type and length: loads the data from in.
    void readdata(Input& in);
    // The chunk's data becomes a copy of the n bytes at bytes.
    void assign(const uint8_t* bytes, uint32_t n);

    std::unique_ptr<uint8_t[]> data;  // null while the chunk holds nothing
    uint32_t length;
    char type[5];
    bool missing;  // the file ended before this chunk's header
};

class midiHeader : public midiChunk {
public:
    uint8_t verify_type() override;
    int format();
    uint16_t ntracks();
    uint16_t division();
};

}  // namespace midi
