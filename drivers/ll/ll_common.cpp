#include "ll_common.h"
