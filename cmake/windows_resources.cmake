# Each Windows tool carries a version resource made from the project version
# and an embedded manifest: run as the invoking user, the UTF-8 code page so
# that file names outside the local code page arrive intact, and long paths
# (where the system allows them; the tools also use the \\?\ form for them).
function(kelmo_windows_resources target description)
  set(KELMO_TOOL ${target})
  set(KELMO_TOOL_DESCRIPTION "${description}")
  set(dir ${PROJECT_BINARY_DIR}/resources/${target})
  set(KELMO_MANIFEST ${dir}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/tool.manifest.in ${KELMO_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/tool.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # The target is made in its own directory: the property goes to that scope.
  set_property(SOURCE ${dir}/${target}.rc TARGET_DIRECTORY ${target} APPEND
               PROPERTY OBJECT_DEPENDS ${KELMO_MANIFEST})
endfunction()
