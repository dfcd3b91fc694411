// Core instructions of the emulated bench build: the emulated core is a Cortex-M4F, so they are the
// image's own.
#pragma once

#include "../../target/include/varnix_core.h"
