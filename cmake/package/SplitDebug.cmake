# CPack's pre-build script: strips every binary of the staged install and
# keeps its debug information apart, as <file>.debug under the same relative
# path in the folder CPACK_DIALBRIDGE_DEBUG_NAME, which it packs beside the
# package (.tar.gz; .zip for Windows). Each stripped binary names its debug
# file by a GNU debug link, so that gdb finds it through its
# debug-file-directory.
cmake_minimum_required(VERSION 3.25)
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(NOT IS_DIRECTORY "${staged}")
  message(FATAL_ERROR "SplitDebug: no staged install at '${staged}'")
endif()
foreach(tool CPACK_DIALBRIDGE_OBJCOPY CPACK_DIALBRIDGE_STRIP)
  if(NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "SplitDebug: ${tool} names no program: '${${tool}}'")
  endif()
endforeach()

set(debug_root ${CPACK_PACKAGE_DIRECTORY}/${CPACK_DIALBRIDGE_DEBUG_NAME})
file(REMOVE_RECURSE ${debug_root})
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false RELATIVE ${staged} ${staged}/*)
set(split 0)
foreach(relative IN LISTS staged_files)
  set(path ${staged}/${relative})
  if(IS_SYMLINK ${path})
    continue()
  endif()
  file(READ ${path} magic LIMIT 4 HEX)
  # ELF (7f 'E' 'L' 'F') or a Windows PE image ('M' 'Z').
  if(NOT magic STREQUAL "7f454c46" AND NOT magic MATCHES "^4d5a")
    continue()
  endif()
  set(debug_file ${debug_root}/${relative}.debug)
  get_filename_component(debug_dir ${debug_file} DIRECTORY)
  file(MAKE_DIRECTORY ${debug_dir})
  foreach(step
      "${CPACK_DIALBRIDGE_OBJCOPY};--only-keep-debug;${path};${debug_file}"
      "${CPACK_DIALBRIDGE_STRIP};--strip-debug;--strip-unneeded;${path}"
      "${CPACK_DIALBRIDGE_OBJCOPY};--add-gnu-debuglink=${debug_file};${path}")
    execute_process(COMMAND ${step} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "SplitDebug: '${step}' failed (${status}): ${err}")
    endif()
  endforeach()
  math(EXPR split "${split} + 1")
endforeach()
if(split EQUAL 0)
  message(FATAL_ERROR "SplitDebug: no binary found in ${staged}")
endif()

if(CPACK_GENERATOR STREQUAL "ZIP")
  set(archive ${debug_root}.zip)
  set(pack cf ${archive} --format=zip)
else()
  set(archive ${debug_root}.tar.gz)
  set(pack czf ${archive})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${pack} ${CPACK_DIALBRIDGE_DEBUG_NAME}
  WORKING_DIRECTORY ${CPACK_PACKAGE_DIRECTORY} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "SplitDebug: packing ${archive} failed (${status})")
endif()
file(REMOVE_RECURSE ${debug_root})
message(STATUS "SplitDebug: ${split} binaries stripped, their debug information in ${archive}")
