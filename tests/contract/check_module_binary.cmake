# The module file's binary contract, read with the binutils (run by CTest as
# `cmake -DTOOL=<nm or objdump> -DMODULE=<file> -DFORMAT=elf|pe -P <this>`):
# - elf: `nm -D --defined-only` lists CreatePlugin as the only function that
#   the module defines and exports;
# - pe:  a 32-bit PE (pe-i386, PE32) whose only export is CreatePlugin,
#   undecorated, and which imports NDISAPI.dll.
cmake_minimum_required(VERSION 3.25)

foreach(var TOOL MODULE FORMAT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run_tool out)
  execute_process(COMMAND ${TOOL} ${ARGN} ${MODULE}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} ${MODULE} failed (${status}): ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")

if(FORMAT STREQUAL "elf")
  run_tool(symbols -D --defined-only)
  string(REPLACE "\n" ";" lines "${symbols}")
  set(functions "")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; text, weak and indirect symbols are functions.
    if(line MATCHES "^[0-9a-fA-F]+ [TtWwi] ([^ ]+)$")
      list(APPEND functions "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT functions STREQUAL "CreatePlugin")
    list(APPEND failures "exported functions are [${functions}], expected only CreatePlugin")
  endif()
elseif(FORMAT STREQUAL "pe")
  run_tool(headers -p)
  if(NOT headers MATCHES "file format pei-i386")
    list(APPEND failures "not a pe-i386 file")
  endif()
  if(NOT headers MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
    list(APPEND failures "not PE32 (32-bit) optional header")
  endif()
  # The export name table: "[Ordinal/Name Pointer] Table" followed by lines
  # "\t[   0] CreatePlugin", up to the next blank line.
  set(exports "")
  string(FIND "${headers}" "[Ordinal/Name Pointer] Table" start)
  if(start GREATER_EQUAL 0)
    string(SUBSTRING "${headers}" ${start} -1 table)
    string(FIND "${table}" "\n\n" end)
    string(SUBSTRING "${table}" 0 ${end} table)
    string(REPLACE "\n" ";" lines "${table}")
    list(POP_FRONT lines)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]+\\[[ 0-9]+\\][ \t]+(.+)$")
        break()
      endif()
      string(STRIP "${CMAKE_MATCH_1}" name)
      list(APPEND exports "${name}")
    endforeach()
  endif()
  if(NOT exports STREQUAL "CreatePlugin")
    list(APPEND failures "exported names are [${exports}], expected only CreatePlugin (undecorated)")
  endif()
  if(NOT headers MATCHES "DLL Name: NDISAPI\\.dll")
    list(APPEND failures "NDISAPI.dll is not imported")
  endif()
else()
  message(FATAL_ERROR "FORMAT must be elf or pe")
endif()

if(failures)
  list(JOIN failures "\n  " report)
  message(FATAL_ERROR "${MODULE}:\n  ${report}")
endif()
message(STATUS "${MODULE}: binary contract holds")
