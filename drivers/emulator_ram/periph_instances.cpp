// The peripheral register blocks of the emulated bench build: one RAM object per instance that the
// register map declares, so a peripheral added to the map is defined here without further edits.
#define VARNIX_DEFINE_PERIPHS
#include "hc32f334_device.h"
