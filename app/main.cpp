// Pelomar: converts Standard MIDI Files into FastTracker 2 XM modules.
#include <csignal>

#include "app/cli.h"
#include "app/dialogue.h"

int main(int argc, char** argv) {
    // Past a file-size limit a write must fail and be reported, not kill the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The one conversion's state and bank, filled by the mode that runs.
    classic::ConvState conv;
    bank::InstrList bank;
    return argc > 1 ? app::runcommandline(argc, argv, conv, bank) : app::rundialogue(conv, bank);
}
