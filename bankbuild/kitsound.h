// A drum key's sound as the one-sample .XI instrument a kit file names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bankbuild/pitch.h"
#include "bank/xi.h"

namespace bankbuild::kitsound {

// The instrument that plays data on XM note key - 11 at the pitch the transpose
// (1/128 semitone, as pitch::transpose) gives; played to its end, whatever key-off.
inline bank::XiInstrument make(const std::string& name, std::vector<int16_t> data, double transpose128, int key,
                           uint8_t pan = 0x80) {
    bank::XiInstrument ins;
    ins.name = name;
    bank::XiSample s;
    s.name = name;
    s.data = std::move(data);
    s.pan = pan;
    pitch::settune(s, transpose128);
    pitch::fitnotes(s, key - 11, key - 11);
    ins.samples.push_back(std::move(s));
    ins.volume.on = true;
    ins.volume.points = {{0, 64}, {1, 64}};
    return ins;
}

}  // namespace bankbuild::kitsound
