# The simulation's floating-point libraries (the plant and the run layer's observers) are built for
# x86-64 processors with AVX2 (x86-64-v3: every server and desktop processor of the last ten
# years): the wider vector registers make their matrix-vector products and sums cheaper. The numbers
# stay the same bits: contraction into fused multiply-adds is off project-wide and nothing
# reassociates a sum, so vectors only do the same roundings side by side. Not `native`: on a
# processor with AVX-512 that emits instructions valgrind cannot run (callgrind profiles, memcheck).
# Set VARNIX_HOST_ARCH to another -march value, or to an empty string for the compiler's default;
# where the compiler does not take the value (another architecture) or this machine cannot run it,
# the build is for the compiler's default.
# The firmware's own host build is never affected.
include(CheckCXXSourceRuns)
set(VARNIX_HOST_ARCH "x86-64-v3" CACHE STRING
    "-march for the simulation's floating-point libraries (empty: the compiler's default)")
set(VARNIX_HOST_ARCH_OPTIONS "")
if(NOT VARNIX_HOST_ARCH STREQUAL "")
  # Built and run here: the compiler must take the value and this machine must run what it makes
  # (the tests run where they are built).
  string(MAKE_C_IDENTIFIER "VARNIX_HOST_ARCH_RUNS_${VARNIX_HOST_ARCH}" runs)  # checked again per value
  set(CMAKE_REQUIRED_FLAGS "-march=${VARNIX_HOST_ARCH}")
  check_cxx_source_runs([=[
    #include <cmath>
    int main(int argc, char**) {
    #if defined(__x86_64__) && defined(__AVX2__)
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return 1;
    #endif
        double sum = 0.0;
        for (int i = 0; i < 64; ++i) sum += std::sqrt(static_cast<double>(argc + i)) * 1.5;
        return sum > 0.0 ? 0 : 1;
    }]=] ${runs})
  unset(CMAKE_REQUIRED_FLAGS)
  if(${runs})
    set(VARNIX_HOST_ARCH_OPTIONS "-march=${VARNIX_HOST_ARCH}")
  else()
    message(STATUS "Varnix: -march=${VARNIX_HOST_ARCH} does not build or run here; the simulation "
                   "is built for the compiler's default instruction set")
  endif()
endif()

function(varnix_host_arch target)
  target_compile_options(${target} PRIVATE ${VARNIX_HOST_ARCH_OPTIONS})
endfunction()
