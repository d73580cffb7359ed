# CPack's pre-build script: strips every binary of the staged install and
# keeps its debug information apart. Each binary's debug file goes to
# .debug/<name>.debug in a folder of the same place below the prefix as the
# binary, and the stripped binary names it by a GNU debug link; the files
# are packed as <CPACK_DIALBRIDGE_DEBUG_NAME>.tar.gz (.zip for Windows)
# beside the package. Unpacked over the installed tree, they sit where gdb
# looks for a debug link: in .debug/ beside the binary.
cmake_minimum_required(VERSION 3.25)
foreach(tool CPACK_DIALBRIDGE_OBJCOPY CPACK_DIALBRIDGE_STRIP)
  if(NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "SplitDebug: ${tool} names no program: '${${tool}}'")
  endif()
endforeach()
# The staged prefix: the folder that holds include/dialbridge/ (under usr/
# for the Debian package, under the top folder for the archives).
file(GLOB_RECURSE headers ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/BasePlugin.h)
list(FILTER headers INCLUDE REGEX "/include/dialbridge/BasePlugin.h$")
list(LENGTH headers found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "SplitDebug: no one staged install in '${CPACK_TEMPORARY_INSTALL_DIRECTORY}': ${headers}")
endif()
get_filename_component(staged ${headers} DIRECTORY)
get_filename_component(staged ${staged}/../.. ABSOLUTE)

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
  get_filename_component(folder ${relative} DIRECTORY)
  get_filename_component(name ${relative} NAME)
  set(debug_dir ${debug_root}/${folder}/.debug)
  set(debug_file ${debug_dir}/${name}.debug)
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
