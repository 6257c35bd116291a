/*
 * Defines the single shared converter state and resets it to zero.
 */
#include "convert/convstate.h"

#include <cstdlib>
#include <cstring>

ConvState conv;

void resetconvstate() {
    std::free(conv.patbuf);
    std::memset(&conv, 0, sizeof conv);
}
