# One library per module folder under src/, and an include view per module.
#
# murdal_module(<name> [DEPS <module>...] [EXECUTABLE <program>])
#   builds src/<name>/*.cpp into murdal_<name> (or into <program>), linked to
#   the libraries of DEPS. The target's include path is a folder of links to
#   src/<m> for <name> and every module below it, so `#include "m/x.hpp"`
#   compiles only when m lies below. Modules whose folder holds no sources
#   yet are recorded (so others may name them) but build nothing.
#
# murdal_use_view(<target> <name>) gives another target (a test, a benchmark)
# the same view and libraries as module <name>.

set(MURDAL_LAYERS_DIR ${CMAKE_BINARY_DIR}/layers)
set_property(GLOBAL PROPERTY MURDAL_ALL_MODULES "")

function(murdal_module name)
  cmake_parse_arguments(ARG "" "EXECUTABLE" "DEPS" ${ARGN})
  set(closure ${name})
  foreach(dep ${ARG_DEPS})
    get_property(dep_closure GLOBAL PROPERTY MURDAL_CLOSURE_${dep})
    if(NOT dep_closure)
      message(FATAL_ERROR "module ${name}: ${dep} is not declared below it")
    endif()
    list(APPEND closure ${dep_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY MURDAL_CLOSURE_${name} ${closure})
  set_property(GLOBAL APPEND PROPERTY MURDAL_ALL_MODULES ${name})

  set(view ${MURDAL_LAYERS_DIR}/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(m ${closure})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${m} ${view}/${m} SYMBOLIC)
  endforeach()

  # The libraries this module links: its own deps' targets that exist.
  set(libs "")
  foreach(m ${closure})
    if(NOT m STREQUAL name AND TARGET murdal_${m})
      list(APPEND libs murdal_${m})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY MURDAL_LIBS_${name} ${libs})

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(ARG_EXECUTABLE)
    add_executable(${ARG_EXECUTABLE} ${sources})
    set(target ${ARG_EXECUTABLE})
    target_link_libraries(${target} PRIVATE ${libs})
  else()
    add_library(murdal_${name} STATIC ${sources})
    set(target murdal_${name})
    target_link_libraries(${target} PUBLIC ${libs})
    set_property(GLOBAL APPEND PROPERTY MURDAL_LIBS_${name} murdal_${name})
  endif()
  target_include_directories(${target} PRIVATE ${view})
  target_compile_options(${target} PRIVATE ${MURDAL_WARNINGS})
endfunction()

function(murdal_use_view target name)
  get_property(libs GLOBAL PROPERTY MURDAL_LIBS_${name})
  target_include_directories(${target} PRIVATE ${MURDAL_LAYERS_DIR}/${name})
  target_link_libraries(${target} PRIVATE ${libs})
  target_compile_options(${target} PRIVATE ${MURDAL_WARNINGS})
endfunction()
