# Writes CHANGELOG.md as a Debian changelog, the form lintian expects of a
# native package: each "## VERSION (YYYY-MM-DD)" or "## VERSION (YYYY-MM-DD
# HH:MM UTC)" section becomes an entry (two releases of one day tell their
# order by the time), its "- " items become "  * " items.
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
  if(line MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)( [0-9]+:[0-9]+)?( UTC)?\\)$")
    close_entry()
    set(version ${CMAKE_MATCH_1})
    set(time "${CMAKE_MATCH_3}")
    if(NOT time)
      set(time " 00:00")
    endif()
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2}${time}:00 UTC"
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
