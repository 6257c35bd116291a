// Writing a module: its header bytes, note bytes and checked writes.
#include "xm/writer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/console.h"
#include "common/fail.h"
#include "common/version.h"

namespace xm {

// Ends the run when output fails, writes checked blocks of bytes to the module file, and fills the
// module header's fixed fields, leaving the counts and order table at zero for the caller.
void writefailed(const std::string& name) {
    common::fail(1, "Can't write file " + name + ".\nCheck disk space and write permission.\n");
}

void write(const Output& out, const void* p, size_t n) {
    // A zero-length write is skipped, so it never counts as a failure.
    if (n && std::fwrite(p, 1, n, out.file) != n) writefailed(out.name);
}

void headerbytes(uint8_t* h, const char* name, uint16_t channels, uint16_t speed, uint16_t bpm) {
    std::memset(h, 0, xm::kHeaderSize);
    bytes::puttext(h + xm::kIdText, xm::kModuleName - xm::kIdText, "Extended Module: ");
    bytes::puttext(h + xm::kModuleName, xm::kNameLength, name);
    h[xm::kEofMark] = 0x1A;
    bytes::puttext(h + xm::kTrackerName, xm::kNameLength, "Pelomar " PELOMAR_VERSION);
    bytes::put16le(h + xm::kFormatVersion, 0x0104);
    bytes::put32le(h + xm::kHeaderSizeAt, xm::kHeaderSizeField);
    bytes::put16le(h + xm::kChannels, channels);
    bytes::put16le(h + xm::kFlags, xm::kLinearFrequencies);
    bytes::put16le(h + xm::kSpeed, speed);
    bytes::put16le(h + xm::kBpm, bpm);
}

}  // namespace xm
