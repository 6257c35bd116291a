// Pelomar: converts Standard MIDI Files into FastTracker 2 XM modules.
#include "convert/driver.h"

int main() { return rundialogue(); }
