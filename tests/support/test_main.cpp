/*
 * Runs the GoogleTest suite with the chip's floating-point mode set first.
 */
#include <gtest/gtest.h>

#include "host_platform.h"

int main(int argc, char** argv) {
    varnix::host::set_chip_fp_mode();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
