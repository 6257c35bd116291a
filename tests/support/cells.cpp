#include "support/cells.h"

#include "convert/convstate.h"

namespace testsupport {

std::vector<std::vector<Bytes>> unpackcells(const uint8_t* data, size_t size, int channels) {
    std::vector<std::vector<Bytes>> rows;
    size_t pos = 0;
    while (pos < size && channels > 0) {
        std::vector<Bytes> row;
        for (int c = 0; c < channels && pos < size; ++c) {
            uint8_t b = data[pos];
            size_t n = 1;
            if (b & 0x80) {
                for (int bit = 0; bit < 5; ++bit) n += (b >> bit) & 1;
            } else {
                n = 5;
            }
            if (pos + n > size) return rows;
            row.emplace_back(data + pos, data + pos + n);
            pos += n;
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::vector<Bytes>> openpattern() {
    return unpackcells(conv.patbuf + 9, conv.patpos - 9u, conv.nchannels);
}

}  // namespace testsupport
