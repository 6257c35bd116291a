// The interactive program: the dialogue that asks for the files and settings.
#pragma once

#include "bank/instrlist.h"
#include "classic/state.h"
#include "common/version.h"

namespace app {

constexpr const char* kVersionText = PELOMAR_VERSION;

// The whole interactive program: the bank loaded into bank, dialogue, conversion into
// conv, exit status.
int rundialogue(classic::ConvState& conv, bank::InstrList& bank);

}  // namespace app
