// Tuning samples for the XM linear frequency table, where C-4 with relative note 0
// and finetune 0 plays at 8363 Hz and the converter writes MIDI key m as XM note m - 11.
#pragma once

#include "bank/xi.h"

namespace bankbuild::pitch {

// Transpose in 1/128 semitone that makes every key play at the pitch of a sample
// recorded at rate frames per second that sounds its root key when played as
// recorded, then shifted by cents.
double transpose(double rate, double rootkey, double cents);

// Sets relnote and finetune from a transpose, rounded to a multiple of 8 because
// FT2 and OpenMPT ignore the low three bits of the finetune.
void settune(bank::XiSample& s, double transpose128);

// Resamples by factors of two until XM notes lo..hi all play (FT2 drops a note whose
// note + relative note leaves 1..119) and the relative note is one FT2 accepts.
void fitnotes(bank::XiSample& s, int lo, int hi);

// The length in frames fitnotes gives a sample of that relative note and length,
// known before any data is made.
size_t fittedframes(int relnote, size_t frames, int lo, int hi);

}  // namespace bankbuild::pitch
