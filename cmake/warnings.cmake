# Strict warnings for every Varnix target; VARNIX_WERROR turns them into errors (CI sets it).
option(VARNIX_WERROR "Treat warnings as errors" OFF)

function(varnix_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wconversion -Wdouble-promotion -Wshadow -Wcast-align -Wnull-dereference)
  if(VARNIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
