# Configures (when needed) and builds the emulated target bench as a cross sub-build; run with
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DBUILD_TYPE=... -DWERROR=... -P build_bench.cmake
# Configured when there is no cache yet or when the cache names another register backend (a tree
# from before the backend setting).
set(configured FALSE)
if(EXISTS ${BINARY_DIR}/CMakeCache.txt)
  file(STRINGS ${BINARY_DIR}/CMakeCache.txt configured REGEX "^VARNIX_REGISTER_BACKEND:[A-Z]*=emulator_ram$")
endif()
if(NOT configured)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
            -DVARNIX_REGISTER_BACKEND=emulator_ram -DVARNIX_WERROR=${WERROR}
    RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "configuring the emulated bench failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target varnix_qemu_bench --parallel 4
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "building the emulated bench failed")
endif()
