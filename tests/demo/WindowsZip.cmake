# Makes the Windows .zip of the build tree with CPack and checks it: both
# DLLs in folders named for their host compiler's ABI, the simulator's
# NDISAPI.dll in a folder of its own, the headers and the note on which DLL
# is for which compiler; the DLLs stripped, their debug information in the
# -debug .zip; every link of the installed pages leads to a file of the
# unpacked tree. Then the package check project (CONSUMER_SOURCE), configured
# for mingw-w64 (TOOLCHAIN) against the unpacked tree, must get the GNU-ABI
# DLL as Dialbridge::module and compile every header.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE=... -DTOOLCHAIN=...
#         -DVERSION=... -DGENERATOR=... -DOBJDUMP=... -P WindowsZip.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSteps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(out ${WORK_DIR}/out)
run("cpack" cpack -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${out})
set(name dialbridge-${VERSION}-windows-x86)
foreach(archive ${name} ${name}-debug)
  if(NOT EXISTS ${out}/${archive}.zip)
    message(FATAL_ERROR "cpack made no ${archive}.zip")
  endif()
  run("unzip ${archive}" ${CMAKE_COMMAND} -E tar xf ${out}/${archive}.zip WORKING_DIRECTORY ${WORK_DIR})
endforeach()
set(tree ${WORK_DIR}/${name})
foreach(file README-windows.txt include/dialbridge/BasePlugin.h bin/simulator/NDISAPI.dll
    lib/cmake/Dialbridge/DialbridgeConfig.cmake lib/pkgconfig/dialbridge.pc)
  if(NOT EXISTS ${tree}/${file})
    message(FATAL_ERROR "the .zip lacks ${file}")
  endif()
endforeach()
file(GLOB_RECURSE dlls RELATIVE ${tree} ${tree}/*.dll)
list(SORT dlls)
if(NOT dlls STREQUAL "bin/mingw/Dialbridge.dll;bin/msvc/Dialbridge.dll;bin/simulator/NDISAPI.dll")
  message(FATAL_ERROR "the .zip's DLLs are not one per ABI and the simulator: ${dlls}")
endif()
foreach(dll IN LISTS dlls)
  run("objdump ${dll}" ${OBJDUMP} -h ${tree}/${dll})
  if(run_output MATCHES "\\.debug_info" OR NOT run_output MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "${dll} is not stripped with a debug link:\n${run_output}")
  endif()
  get_filename_component(folder ${dll} DIRECTORY)
  get_filename_component(file ${dll} NAME)
  run("objdump debug ${dll}" ${OBJDUMP} -h ${WORK_DIR}/${name}-debug/${folder}/.debug/${file}.debug)
  if(NOT run_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "the debug .zip holds no debug information for ${dll}")
  endif()
endforeach()
file(READ ${tree}/README-windows.txt note)
if(NOT note MATCHES "bin.msvc.Dialbridge.dll +hosts built with Microsoft's compiler"
   OR NOT note MATCHES "bin.mingw.Dialbridge.dll +hosts built with mingw-w64")
  message(FATAL_ERROR "README-windows.txt does not say which DLL is for which compiler:\n${note}")
endif()

check_doc_links("the .zip's pages" ${tree})

run("configuring the package check for mingw-w64" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/check
  -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DDialbridge_DIR=${tree}/lib/cmake/Dialbridge)
run("building the package check for mingw-w64" ${CMAKE_COMMAND} --build ${WORK_DIR}/check)
file(REMOVE_RECURSE ${WORK_DIR})
