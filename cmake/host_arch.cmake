# The simulation's floating-point libraries (the plant and the run layer's observers) are built for
# the machine that builds them: wider vector registers make their matrix-vector products and sums
# cheaper. The numbers stay the same bits on every machine: contraction into fused multiply-adds is
# off project-wide and nothing reassociates a sum, so vectors only do the same roundings side by
# side. A binary built so runs only on processors with the build machine's instruction set; set
# VARNIX_HOST_ARCH to another -march value (x86-64-v3, say) or to an empty string for a portable one.
# The firmware's own host build is never affected.
include(CheckCXXCompilerFlag)
set(VARNIX_HOST_ARCH "native" CACHE STRING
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
