// The built-in General MIDI bank, synthesised: needs no input file.
#pragma once

#include "tools/bank/bank.h"
#include "tools/bank/xi.h"

namespace synth {

// The General MIDI name of a program 0..127.
const char* gmname(int program);

// The instrument of one program. Deterministic: the same bytes on every run.
xi::Instrument instrument(int program);

// All 128 programs, each its own entry, named after the General MIDI sounds.
bank::Bank makebank();

}  // namespace synth
