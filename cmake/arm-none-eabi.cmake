# Cross toolchain for the HC32F334 (Cortex-M4F, hard float).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
# LTO needs the archiver and index tool that understand its intermediate objects.
set(CMAKE_AR arm-none-eabi-gcc-ar CACHE FILEPATH "ar")
set(CMAKE_RANLIB arm-none-eabi-gcc-ranlib CACHE FILEPATH "ranlib")
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(VARNIX_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
# Whole-program optimisation: the firmware's files are compiled together at link time (-flto), and
# its variables share their data and zero-initialised sections (no -fdata-sections), so the compiler
# reaches neighbouring variables from one anchor address (-fsection-anchors) instead of loading every
# variable's address from a literal of its own. LTO already drops what nothing uses.
set(VARNIX_OPT_FLAGS "-flto -ffunction-sections -fsection-anchors")
set(CMAKE_C_FLAGS_INIT "${VARNIX_CPU_FLAGS} ${VARNIX_OPT_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VARNIX_CPU_FLAGS} ${VARNIX_OPT_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${VARNIX_CPU_FLAGS}")
# -O2 rather than CMake's -O3 for Release: on the sampling interrupt, the one place where speed counts,
# -O3's extra inlining and duplication cost cycles (scripts/bench-cycles.sh compares -O2, -O3 and -Os).
# Set as the cache's default (a -D on the command line still wins); a build tree configured before keeps
# the flags in its cache.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "C flags of the Release build")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "C++ flags of the Release build")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VARNIX_CPU_FLAGS} -flto=auto -Wl,--gc-sections -specs=nano.specs -specs=nosys.specs")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
