# Each check's help for the reports, taken from its README section ("### CHECK_ID" up to the
# next heading) at configure time, so code scanning shows it without following a link.
# Writes ${CMAKE_BINARY_DIR}/generated/check_help.inc: one {id, markdown, text} entry per
# section, paragraphs joined into lines; the text without Markdown's backticks and stars.
set(MURDAL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
string(ASCII 1 paragraph)
set(entries "")
string(REGEX MATCHALL "\n### [A-Z][A-Z0-9_]*\n" headings "${readme}")
foreach(heading ${headings})
  string(STRIP "${heading}" id)
  string(SUBSTRING "${id}" 4 -1 id)
  string(FIND "${readme}" "${heading}" start)
  string(LENGTH "${heading}" heading_length)
  math(EXPR start "${start} + ${heading_length}")
  string(SUBSTRING "${readme}" ${start} -1 body)
  string(FIND "${body}" "\n#" end)
  if(end GREATER -1)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  string(STRIP "${body}" body)
  # Blank lines end paragraphs; other line ends are spaces.
  string(REGEX REPLACE "\n[ \t]*\n+" "${paragraph}" body "${body}")
  string(REPLACE "\n" " " body "${body}")
  string(REPLACE "${paragraph}" "\n\n" markdown "${body}")
  string(REPLACE "`" "" text "${markdown}")
  string(REPLACE "**" "" text "${text}")
  string(APPEND entries "    {\"${id}\", R\"help(${markdown})help\", R\"help(${text})help\"},\n")
endforeach()
# Written through a copy that changes only when the sections do, so nothing rebuilds otherwise.
file(WRITE ${MURDAL_GENERATED_DIR}/check_help.inc.new
     "// Generated from README.md by cmake/check_help.cmake.\n${entries}")
configure_file(${MURDAL_GENERATED_DIR}/check_help.inc.new ${MURDAL_GENERATED_DIR}/check_help.inc
               COPYONLY)
