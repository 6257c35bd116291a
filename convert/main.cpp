// Pelomar: converts Standard MIDI Files into FastTracker 2 XM modules.
#include "convert/cli.h"
#include "convert/driver.h"

int main(int argc, char** argv) { return argc > 1 ? runcommandline(argc, argv) : rundialogue(); }
