# The tools move one sector; process start-up dominates their run time, so
# the release links the Linux tools statically and the Windows tools without
# mingw runtime DLLs. KELMO_STATIC=OFF builds ordinary dynamic executables, as
# a distribution does; sanitizer and valgrind builds always link dynamically,
# so that the checkers can see every allocation.
function(kelmo_link_standalone target)
  if(NOT KELMO_STATIC OR KELMO_SANITIZE OR KELMO_VALGRIND)
    return()
  endif()
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    # static-pie keeps address randomisation for a static binary.
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
