/*
 * Splits packed pattern bytes into one byte string per row and channel with the shared cell
 * reader, and applies this to the open pattern in the converter's buffer, past its header.
 */
#include "support/cells.h"

#include "common/xmlayout.h"
#include "support/xmdump.h"

namespace testsupport {

std::vector<std::vector<Bytes>> unpackcells(const uint8_t* data, size_t size, int channels) {
    std::vector<std::vector<Bytes>> rows;
    bytes::Reader r(data, size);
    // The channel check stops a zero channel count from adding empty rows forever.
    while (r.remaining() > 0 && channels > 0) {
        std::vector<Bytes> row;
        for (int c = 0; c < channels && r.remaining() > 0; ++c) {
            XmCell cell;
            // A truncated cell ends the split and drops its partial row.
            if (!readcell(r, cell)) return rows;
            row.push_back(cell.packed);
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::vector<Bytes>> openpattern(const classic::ConvState& conv) {
    return unpackcells(conv.patbuf + xm::kPatternHeader, conv.patpos - xm::kPatternHeader, conv.nchannels);
}

}  // namespace testsupport
