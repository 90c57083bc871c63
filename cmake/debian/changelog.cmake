# Writes CHANGELOG.md as a Debian changelog, the form lintian expects of a
# native package: each "## VERSION (YYYY-MM-DD)" section becomes an entry,
# its "- " items become "  * " items.
# cmake -DIN=CHANGELOG.md -DOUT=changelog -DPACKAGE=kelmo -DMAINTAINER="n <a>" -P changelog.cmake
file(STRINGS ${IN} lines)
set(text "")
set(open_entry FALSE)
macro(close_entry)
  if(open_entry)
    string(APPEND text "\n -- ${MAINTAINER}  ${stamp}\n\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    close_entry()
    set(version ${CMAKE_MATCH_1})
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 00:00:00 UTC"
                    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(open_entry TRUE)
  elseif(open_entry AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(open_entry AND line MATCHES "^  +(.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
close_entry()
string(STRIP "${text}" text)
file(WRITE ${OUT} "${text}\n")
