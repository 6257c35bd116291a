// The layer choice every sampled source shares: which layer a key keeps, and where it plays.
#include <gtest/gtest.h>

#include "bankbuild/sampled.h"

namespace {

TEST(SampledLayers, TheKeptLayerIsTheLoudestLeftOneAndPlaysWhereAllSound) {
    using bankbuild::sampled::Layer;
    const struct {
        const char* what;
        std::vector<Layer> layers;
        // The expected pan averages the layers' pans with amplitude weights 10^(-attenuation/200):
        // attenuations 100 and 20 at pans -200 and 200 weigh 0.316 and 0.794, giving (-63 + 159) /
        // 1.11 ≈ 86.
        int chosen, pan;
    } cases[] = {
        {"one layer", {{false, 0, 120}}, 0, 120},
        {"pans past the ends are held to them", {{false, 0, 900}}, 0, 500},
        {"a stereo pair, right half first", {{true, 0, 500}, {false, 0, -500}}, 1, 0},
        {"the left half even when quieter", {{true, 0, 500}, {false, 60, -500}}, 1, 166},
        {"the loudest of mono layers", {{false, 100, -200}, {false, 20, 200}}, 1, 86},
        {"the first of equals", {{false, 30, -100}, {false, 30, 100}}, 0, 0},
        {"attenuation past 1440 weighs as 1440", {{false, 5000, 0}, {false, 1440, 500}}, 1, 250},
    };
    for (const auto& c : cases) {
        // The -9999 start shows that chooselayer writes the pan on every non-empty list.
        int pan = -9999;
        EXPECT_EQ(bankbuild::sampled::chooselayer(c.layers, pan), c.chosen) << c.what;
        EXPECT_EQ(pan, c.pan) << c.what;
    }
    // With no layers chooselayer returns -1 and leaves the pan at 77.
    int pan = 77;
    EXPECT_EQ(bankbuild::sampled::chooselayer({}, pan), -1);
    EXPECT_EQ(pan, 77);
}

}  // namespace
