// Core instructions for the emulated bench build: the same Cortex-M4F instructions as the image.
#pragma once

#include "../../target/include/varnix_core.h"
