# The tools move one sector; process start-up dominates their run time, so
# the Linux tools are linked statically and the Windows tools carry no
# mingw runtime DLLs. Sanitizer and valgrind builds link dynamically, so
# that the checkers can see every allocation.
function(kelmo_link_standalone target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(NOT KELMO_SANITIZE AND NOT KELMO_VALGRIND)
    # static-pie keeps address randomisation for a static binary.
    target_link_options(${target} PRIVATE -static-pie)
  endif()
endfunction()
