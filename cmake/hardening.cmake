# The hardening a distribution expects, as far as a static build allows it:
# position-independent (static-pie), stack protector, fortified libc calls,
# read-only relocations bound at start. Linux only: on mingw the stack
# protector and fortify would pull in libssp, a DLL the .exe must not need.
# Sanitizer and valgrind builds stay plain, so that the checkers see the calls.
# A level of fortify that the distribution's flags set stays theirs.
if(NOT WIN32 AND NOT KELMO_SANITIZE AND NOT KELMO_VALGRIND)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
