# Installs the build tree into a fresh prefix, checks what was installed,
# builds the package check (CONSUMER_SOURCE) and the minimal host of the
# README (EXAMPLE_SOURCE) against it, the host once with CMake and once with
# pkg-config alone, runs both builds of the host to exit status 0, and runs
# the installed demo.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE=... -DEXAMPLE_SOURCE=...
#         -DGENERATOR=... -DCXX=... -DCXX_FLAGS=... -P InstallConsumer.cmake
cmake_minimum_required(VERSION 3.25)
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# check_host(<what> <program>): the minimal host runs the module's life
# cycle and ends with 0.
function(check_host what program)
  run("${what}" ${program})
  foreach(expected "plug-in Dialbridge, version 257" "message \"\"" "Connect -> false")
    string(FIND "${run_output}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} did not print \"${expected}\":\n${run_output}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed
    include/dialbridge/BasePlugin.h
    lib/libDialbridge.so
    lib/libNDISAPI.so
    lib/dialbridge/libkernel32.so
    bin/dialbridge-demo
    lib/cmake/Dialbridge/DialbridgeConfig.cmake
    lib/cmake/Dialbridge/DialbridgeConfigVersion.cmake
    lib/pkgconfig/dialbridge.pc)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

# The module's own pieces of the framework stay out of the package, and the
# stand-in's generic name stays out of lib/.
foreach(module_only EasyUseTrace EasyUseThread.h)
  file(GLOB_RECURSE found ${prefix}/${module_only})
  if(found)
    message(FATAL_ERROR "installed, though only the module uses it: ${found}")
  endif()
endforeach()
if(EXISTS ${prefix}/lib/libkernel32.so)
  message(FATAL_ERROR "the Win32 stand-in is installed into lib/, where its name may shadow another")
endif()
file(READ ${prefix}/lib/cmake/Dialbridge/DialbridgeConfig.cmake config)
if(config MATCHES "STREQUAL \"\"")
  message(FATAL_ERROR "the package file holds a test of an empty text:\n${config}")
endif()

set(cmake_args -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}")
run("configuring the package check" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/check ${cmake_args})
run("building the package check" ${CMAKE_COMMAND} --build ${WORK_DIR}/check)

# The minimal host with CMake, as the README shows it.
run("configuring the minimal host" ${CMAKE_COMMAND} -S ${EXAMPLE_SOURCE} -B ${WORK_DIR}/cmake-host ${cmake_args})
run("building the minimal host" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
check_host("the minimal host built with CMake" ${WORK_DIR}/cmake-host/minimal-host)

# The same host with pkg-config alone.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run("pkg-config --cflags" pkg-config --cflags dialbridge)
string(STRIP "${run_output}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
run("pkg-config --variable=module" pkg-config --variable=module dialbridge)
string(STRIP "${run_output}" module)
if(NOT EXISTS "${module}")
  message(FATAL_ERROR "pkg-config's module variable names no file: ${module}")
endif()
run("building the minimal host with pkg-config" ${CXX} -std=c++17 ${cflags} ${cxx_flags}
  "-DDIALBRIDGE_MODULE_PATH=\"${module}\"" ${EXAMPLE_SOURCE}/main.cpp -o ${WORK_DIR}/pkg-config-host -ldl)
check_host("the minimal host built with pkg-config" ${WORK_DIR}/pkg-config-host)

# The installed demo finds the module in ../lib and its libraries by rpath.
run("the installed demo" ${prefix}/bin/dialbridge-demo --scenario refused-38)
if(NOT run_output MATCHES "load +module [^\n]*/lib/libDialbridge.so")
  message(FATAL_ERROR "the installed demo did not load the installed module:\n${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
