// Float-to-integer conversions for the emulated bench build: the same core instruction as the image.
#pragma once

#include "../../target/include/varnix_convert.h"
