// The command-line mode: the same conversion as the dialogue, for scripts and batch work.
#pragma once

// Exit status of a command line that cannot be understood (EX_USAGE).
constexpr int kUsageStatus = 64;

#include "bank/instrlist.h"
#include "classic/state.h"

namespace app {

// Loads the bank the options name into bank and converts into conv.
int runcommandline(int argc, char** argv, classic::ConvState& conv, bank::InstrList& bank);

}  // namespace app
