# nlohmann/json (Debian's nlohmann-json3-dev), header-only, for the manifest
# of a set of boot records, which kelmo writes and reads back, and the
# documents of the set actions: the interface library kelmo_json. Both builds
# get a directory of their own that holds only the nlohmann headers, never
# /usr/include, so no other header of the build machine can reach the cross
# compiler.
find_path(KELMO_NLOHMANN_INCLUDE nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH)
if(NOT KELMO_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
add_library(kelmo_json INTERFACE)
set(only_json ${PROJECT_BINARY_DIR}/nlohmann-include)
file(MAKE_DIRECTORY ${only_json})
file(CREATE_LINK ${KELMO_NLOHMANN_INCLUDE}/nlohmann ${only_json}/nlohmann SYMBOLIC)
target_include_directories(kelmo_json SYSTEM INTERFACE ${only_json})
