// The program's version, as the banner, the usage and every module's tracker name show it.
#pragma once

#define PELOMAR_VERSION "1.10"
