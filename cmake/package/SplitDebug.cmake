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
# CPack stages the install once per generator (the .deb and the .tar.gz):
# a binary already split in a staging of the same content is not split again,
# its stripped file and debug file are taken from the store, which holds them
# by the SHA-256 of the unstripped file, this script and the tools, and keeps
# those of the last run alone; the debug archive is packed again only when
# its binaries differ from the ones it holds (its manifest there).
set(store ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/dialbridge-split-debug)
file(SHA256 ${CMAKE_CURRENT_LIST_FILE} script_hash)
set(used "")
file(REMOVE_RECURSE ${debug_root})
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false RELATIVE ${staged} ${staged}/*)
list(SORT staged_files)
set(split 0)
set(reused 0)
set(manifest "")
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
  file(SHA256 ${path} hash)
  string(SHA256 hash "${hash} ${script_hash} ${CPACK_DIALBRIDGE_OBJCOPY} ${CPACK_DIALBRIDGE_STRIP}")
  string(APPEND manifest "${hash} ${relative}\n")
  list(APPEND used ${hash})
  set(stored ${store}/${hash}/${name})
  file(MAKE_DIRECTORY ${debug_dir})
  if(EXISTS ${stored} AND EXISTS ${stored}.debug)
    file(COPY_FILE ${stored} ${path})
    file(COPY_FILE ${stored}.debug ${debug_file})
    math(EXPR reused "${reused} + 1")
    continue()
  endif()
  # The debug information apart; the binary stripped of it, of the symbols
  # no relocation needs and of the compilers' version notes (.comment), then
  # naming its debug file.
  foreach(step
      "${CPACK_DIALBRIDGE_OBJCOPY};--only-keep-debug;${path};${debug_file}"
      "${CPACK_DIALBRIDGE_STRIP};--strip-debug;--strip-unneeded;--remove-section=.comment;${path}"
      "${CPACK_DIALBRIDGE_OBJCOPY};--add-gnu-debuglink=${debug_file};${path}")
    execute_process(COMMAND ${step} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "SplitDebug: '${step}' failed (${status}): ${err}")
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${store}/${hash})
  file(COPY_FILE ${path} ${stored})
  file(COPY_FILE ${debug_file} ${stored}.debug)
  math(EXPR split "${split} + 1")
endforeach()
file(GLOB stored_hashes LIST_DIRECTORIES true RELATIVE ${store} ${store}/*)
foreach(stored_hash IN LISTS stored_hashes)
  if(IS_DIRECTORY ${store}/${stored_hash} AND NOT stored_hash IN_LIST used)
    file(REMOVE_RECURSE ${store}/${stored_hash})
  endif()
endforeach()
math(EXPR binaries "${split} + ${reused}")
if(binaries EQUAL 0)
  message(FATAL_ERROR "SplitDebug: no binary found in ${staged}")
endif()

if(CPACK_GENERATOR STREQUAL "ZIP")
  set(archive ${debug_root}.zip)
  set(pack cf ${archive} --format=zip)
else()
  set(archive ${debug_root}.tar.gz)
  set(pack czf ${archive})
endif()
set(packed "")
set(manifest_file ${store}/${CPACK_DIALBRIDGE_DEBUG_NAME}.manifest)
if(EXISTS ${manifest_file} AND EXISTS ${archive})
  file(READ ${manifest_file} packed)
endif()
if(split EQUAL 0 AND packed STREQUAL manifest)
  message(STATUS "SplitDebug: ${CPACK_GENERATOR}: ${binaries} binaries as split before, their debug information "
    "in ${archive}")
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${pack} ${CPACK_DIALBRIDGE_DEBUG_NAME}
    WORKING_DIRECTORY ${CPACK_PACKAGE_DIRECTORY} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "SplitDebug: packing ${archive} failed (${status})")
  endif()
  file(WRITE ${manifest_file} "${manifest}")
  message(STATUS "SplitDebug: ${CPACK_GENERATOR}: ${split} binaries split (${reused} as before), their debug "
    "information in ${archive}")
endif()
file(REMOVE_RECURSE ${debug_root})
