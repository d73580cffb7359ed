# The example hosts as a Windows host developer builds them from the .zip:
# makes the .zip of the build tree with CPack, unpacks it, builds both
# example hosts of its share/doc/dialbridge/examples/ with mingw-w64
# (MINGW_TOOLCHAIN) and in the Microsoft C++ ABI (MSABI_TOOLCHAIN: clang and
# lld-link), each against the unpacked package, which must give each build
# the DLL of its ABI; then runs the four under Wine (EMULATOR) over the
# package's simulator, the connection library beside the minimal host as
# README-windows.txt says. Last, the demo (DEMO, a mingw-w64 host) refuses
# the package's Microsoft-ABI DLL and names the package's GNU-ABI one, which
# must exist.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -DGENERATOR=...
#         -DMINGW_TOOLCHAIN=... -DMSABI_TOOLCHAIN=... -DMINGW_RUNTIME=<dll|...>
#         -DEMULATOR=... -DDEMO=... -P WindowsExamples.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSteps.cmake)
string(REPLACE "|" ";" MINGW_RUNTIME "${MINGW_RUNTIME}")

file(REMOVE_RECURSE ${WORK_DIR})
set(out ${WORK_DIR}/out)
run("cpack" cpack -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${out})
set(name dialbridge-${VERSION}-windows-x86)
run("unzip" ${CMAKE_COMMAND} -E tar xf ${out}/${name}.zip WORKING_DIRECTORY ${WORK_DIR})
set(tree ${WORK_DIR}/${name})
set(examples ${tree}/share/doc/dialbridge/examples)
foreach(file ${examples}/minimal-host/CMakeLists.txt ${examples}/profile-host/CMakeLists.txt ${MINGW_RUNTIME})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing: ${file}")
  endif()
endforeach()

# build(<abi> <example> <toolchain>): configures and builds the example
# against the unpacked tree, which must hand it bin/<abi>/Dialbridge.dll.
function(build abi example toolchain)
  set(build ${WORK_DIR}/${abi}-${example})
  run("configuring ${example} (${abi})" ${CMAKE_COMMAND} -S ${examples}/${example} -B ${build} -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DDialbridge_DIR=${tree}/lib/cmake/Dialbridge)
  run("building ${example} (${abi})" ${CMAKE_COMMAND} --build ${build})
  file(READ ${build}/build.ninja rules)
  if(NOT rules MATCHES "DIALBRIDGE_MODULE_PATH=\\\\\"${tree}/bin/${abi}/Dialbridge.dll\\\\\"")
    message(FATAL_ERROR "${example} (${abi}) was not given ${tree}/bin/${abi}/Dialbridge.dll")
  endif()
endfunction()

foreach(example minimal-host profile-host)
  build(mingw ${example} ${MINGW_TOOLCHAIN})
  build(msvc ${example} ${MSABI_TOOLCHAIN})
  # A mingw-w64 program needs its compiler's runtime DLLs beside it.
  file(COPY ${MINGW_RUNTIME} DESTINATION ${WORK_DIR}/mingw-${example})
endforeach()

foreach(abi mingw msvc)
  set(minimal ${WORK_DIR}/${abi}-minimal-host)
  file(COPY ${tree}/bin/simulator/NDISAPI.dll DESTINATION ${minimal})
  check_host("the minimal host (${abi})" ${EMULATOR} ${minimal}/minimal-host.exe)
  # The profile host loads the simulator from the package by its path.
  check_profile_host("the host with services (${abi})" ${EMULATOR} ${WORK_DIR}/${abi}-profile-host/profile-host.exe)
  check_profile_host_options("the host with services (${abi})" ${EMULATOR}
    ${WORK_DIR}/${abi}-profile-host/profile-host.exe)
endforeach()

# The demo refuses the package's Microsoft-ABI DLL and names the file to use.
execute_process(COMMAND ${EMULATOR} ${DEMO} --module ${tree}/bin/msvc/Dialbridge.dll
  RESULT_VARIABLE status OUTPUT_VARIABLE demo_out ERROR_VARIABLE demo_err)
if(NOT status EQUAL 3 OR NOT demo_err MATCHES "this demo is a mingw-w64 host: use ([^\r\n]*Dialbridge.dll)")
  message(FATAL_ERROR "the demo did not refuse the package's Microsoft-ABI DLL (${status}):\n${demo_out}${demo_err}")
endif()
set(named "${CMAKE_MATCH_1}")
if(NOT named STREQUAL "${tree}/bin/mingw/Dialbridge.dll" OR NOT EXISTS "${named}")
  message(FATAL_ERROR "the demo named ${named}, not the package's ${tree}/bin/mingw/Dialbridge.dll")
endif()
message(STATUS "both example hosts built with mingw-w64 and in the Microsoft ABI ran over the package's simulator; "
  "the demo named ${named}")
file(REMOVE_RECURSE ${WORK_DIR})
