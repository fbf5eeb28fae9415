# Builds the man page of a program from its --help (and, for `murdal`, each
# command's --help) with help2man. Run as: cmake -DPROGRAM=... -DHELP2MAN=...
#   -DNAME=... -DINCLUDE=... -DOUTPUT=.../NAME.1.gz -P man_page.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(work ${OUTPUT} DIRECTORY)
get_filename_component(bindir ${PROGRAM} DIRECTORY)
get_filename_component(program ${PROGRAM} NAME)
# help2man runs the program by name, so its usage lines read "murdal", not a path.
set(ENV{PATH} "${bindir}:$ENV{PATH}")

# roff: backslashes, hyphens and leading dots or quotes are taken literally.
function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${program} --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${program} --help failed")
endif()
# The commands are the lines under "Subcommands:".
string(REGEX MATCH "Subcommands:\n(.*)" listed "${top}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" commands "\n${CMAKE_MATCH_1}")

set(details "")
if(commands)
  set(details "[COMMAND OPTIONS]\n")
endif()
foreach(line ${commands})
  string(STRIP "${line}" command)
  execute_process(COMMAND murdal ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "murdal ${command} --help failed")
  endif()
  roff_escape("${help}" help)
  string(APPEND details ".SS \"murdal ${command}\"\n.nf\n${help}.fi\n")
endforeach()
set(includes --include ${INCLUDE})
if(details)
  file(WRITE ${work}/${program}-commands.h2m "${details}")
  list(APPEND includes --include ${work}/${program}-commands.h2m)
endif()

execute_process(
  COMMAND ${HELP2MAN} --no-info --section 1
          --name "${NAME}" ${includes}
          --output ${work}/${program}.1 ${program}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
execute_process(COMMAND gzip -9nf ${work}/${program}.1 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()
file(RENAME ${work}/${program}.1.gz ${OUTPUT})
