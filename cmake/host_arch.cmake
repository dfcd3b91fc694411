# The simulation's floating-point libraries (the plant and the run layer's observers) are built for
# x86-64 processors with AVX2 (x86-64-v3: every server and desktop processor of the last ten
# years): the wider vector registers make their matrix-vector products and sums cheaper. The numbers
# stay the same bits: contraction into fused multiply-adds is off project-wide and nothing
# reassociates a sum, so vectors only do the same roundings side by side. Not `native`: on a
# processor with AVX-512 that emits instructions valgrind cannot run (callgrind profiles, memcheck).
# Set VARNIX_HOST_ARCH to another -march value, or to an empty string for the compiler's default;
# a compiler that does not take the value (another architecture) builds for its default.
# The firmware's own host build is never affected.
include(CheckCXXCompilerFlag)
set(VARNIX_HOST_ARCH "x86-64-v3" CACHE STRING
    "-march for the simulation's floating-point libraries (empty: the compiler's default)")
set(VARNIX_HOST_ARCH_OPTIONS "")
if(NOT VARNIX_HOST_ARCH STREQUAL "")
  check_cxx_compiler_flag("-march=${VARNIX_HOST_ARCH}" VARNIX_HOST_ARCH_SUPPORTED)
  if(VARNIX_HOST_ARCH_SUPPORTED)
    set(VARNIX_HOST_ARCH_OPTIONS "-march=${VARNIX_HOST_ARCH}")
  else()
    message(STATUS "Varnix: the compiler does not take -march=${VARNIX_HOST_ARCH}; the simulation "
                   "is built for its default instruction set")
  endif()
endif()

function(varnix_host_arch target)
  target_compile_options(${target} PRIVATE ${VARNIX_HOST_ARCH_OPTIONS})
endfunction()
