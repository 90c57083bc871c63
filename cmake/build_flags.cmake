# The optimisation level is the build type's, or the distribution's when its
# flags (CXXFLAGS) choose one: then the build type adds none of its own.
if(CMAKE_CXX_FLAGS MATCHES "(^| )-O")
  foreach(config RELEASE RELWITHDEBINFO MINSIZEREL DEBUG)
    string(REGEX REPLACE "(^| )-O[^ ]*" "" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
  endforeach()
endif()
