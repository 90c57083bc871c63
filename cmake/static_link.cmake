# The tools move one sector; process start-up dominates their run time, so
# the Linux tools are linked statically and the Windows tools carry no
# mingw runtime DLLs.
function(kelmo_link_standalone target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  elseif(NOT KELMO_SANITIZE)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
