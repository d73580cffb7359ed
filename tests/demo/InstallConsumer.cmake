# Installs the build tree into a fresh prefix, then builds and runs a host
# project against the installed package, and runs the installed demo.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE=... -DGENERATOR=...
#         -DCXX=... -DCXX_FLAGS=... -P InstallConsumer.cmake
cmake_minimum_required(VERSION 3.25)
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed
    include/dialbridge/BasePlugin.h
    lib/libDialbridge.so
    lib/libNDISAPI.so
    lib/libkernel32.so
    bin/dialbridge-demo
    lib/cmake/Dialbridge/DialbridgeConfig.cmake
    lib/cmake/Dialbridge/DialbridgeConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

# The module's own pieces of the framework stay out of the package.
foreach(module_only EasyUseTrace EasyUseThread.h)
  file(GLOB_RECURSE found ${prefix}/${module_only})
  if(found)
    message(FATAL_ERROR "installed, though only the module uses it: ${found}")
  endif()
endforeach()

run("configuring the host project" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}")
run("building the host project" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("the host project" ${WORK_DIR}/build/dialbridge-consumer)
if(NOT run_output MATCHES "plug-in Dialbridge, version 257")
  message(FATAL_ERROR "the host project printed:\n${run_output}")
endif()

# The installed demo finds the module in ../lib and its libraries by rpath.
run("the installed demo" ${prefix}/bin/dialbridge-demo --scenario refused-38)
if(NOT run_output MATCHES "load +module [^\n]*/lib/libDialbridge.so")
  message(FATAL_ERROR "the installed demo did not load the installed module:\n${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
