# Installs the build tree into a fresh prefix, checks what was installed and
# where, builds the package check (CONSUMER_SOURCE), the minimal host of the
# README (EXAMPLE_SOURCE) and the host with services of its own
# (PROFILE_HOST_SOURCE) against it, the minimal host once with CMake and once
# with pkg-config alone, and runs them: the hosts over the simulator and,
# with NETWORKMANAGER_MOCK set, the host with services over the
# NetworkManager library and the tests' mocked NetworkManager on a private
# bus (tools/nm-private-bus.sh --mock). Last it runs the installed demo.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCONSUMER_SOURCE=...
#         -DEXAMPLE_SOURCE=... -DPROFILE_HOST_SOURCE=... -DNETWORKMANAGER=ON|OFF
#         -DNETWORKMANAGER_MOCK=ON|OFF -DGENERATOR=... -DCXX=... -DCXX_FLAGS=...
#         -P InstallConsumer.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSteps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(expected_files
  include/dialbridge/BasePlugin.h
  lib/dialbridge/libDialbridge.so
  lib/dialbridge/libkernel32.so
  lib/dialbridge/simulator/libNDISAPI.so
  bin/dialbridge-demo
  lib/cmake/Dialbridge/DialbridgeConfig.cmake
  lib/cmake/Dialbridge/DialbridgeConfigVersion.cmake
  lib/pkgconfig/dialbridge.pc)
if(NETWORKMANAGER)
  list(APPEND expected_files lib/dialbridge/networkmanager/libNDISAPI.so)
endif()
foreach(installed IN LISTS expected_files)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

# The module's own pieces of the framework stay out of the package, and no
# file of the project lies in lib/ itself, where a generic name
# (libNDISAPI.so, libkernel32.so) would sit beside other software's.
foreach(module_only EasyUseTrace EasyUseThread.h)
  file(GLOB_RECURSE found ${prefix}/${module_only})
  if(found)
    message(FATAL_ERROR "installed, though only the module uses it: ${found}")
  endif()
endforeach()
file(GLOB in_lib LIST_DIRECTORIES false ${prefix}/lib/*)
if(in_lib)
  message(FATAL_ERROR "installed into lib/ itself: ${in_lib}")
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
foreach(variable simulator networkmanager)
  run("pkg-config --variable=${variable}" pkg-config --variable=${variable} dialbridge)
  string(STRIP "${run_output}" ${variable})
  if(NOT ${variable} STREQUAL "")
    get_filename_component(${variable} "${${variable}}" REALPATH)
  endif()
endforeach()
if(NOT simulator STREQUAL "${prefix}/lib/dialbridge/simulator/libNDISAPI.so")
  message(FATAL_ERROR "pkg-config's simulator variable is not the installed simulator: ${simulator}")
endif()
if(NETWORKMANAGER AND NOT networkmanager STREQUAL "${prefix}/lib/dialbridge/networkmanager/libNDISAPI.so")
  message(FATAL_ERROR "pkg-config's networkmanager variable is not the installed library: ${networkmanager}")
endif()

# The host with services of its own, over the simulator (the library its
# package names) and over NetworkManager.
run("configuring the host with services" ${CMAKE_COMMAND} -S ${PROFILE_HOST_SOURCE} -B ${WORK_DIR}/profile-host ${cmake_args})
run("building the host with services" ${CMAKE_COMMAND} --build ${WORK_DIR}/profile-host)
check_profile_host("the host with services over the simulator" ${WORK_DIR}/profile-host/profile-host)
check_profile_host_options("the host with services" ${WORK_DIR}/profile-host/profile-host)
if(NETWORKMANAGER_MOCK)
  run("the host with services over NetworkManager (mocked)" bash ${SOURCE_DIR}/tools/nm-private-bus.sh --mock --
    ${WORK_DIR}/profile-host/profile-host --library ${networkmanager})
  # The mock's devices: the modem on ttyUSB0 (listed first, the one the
  # connection takes) and eth0; their names before the port are the
  # library's to choose.
  set(modem "[^\"\n]*\\(ttyUSB0\\)")
  if(NOT run_output MATCHES "message \"Connecting to Internet...\"\nstatus \"Internet\" on \"${modem}\": 1\nGetConnectStatus: 1\ndevice \"${modem}\" \\(NDIS\\)\ndevice \"[^\"\n]*\\(eth0\\)\" \\(NDIS\\)\nstatus \"\" on \"${modem}\": 0\ndone: connected and disconnected\n"
     OR run_output MATCHES "library: the simulator")
    message(FATAL_ERROR "the host with services over NetworkManager (mocked) did not connect on the modem, "
      "list the modem and eth0 and disconnect:\n${run_output}")
  endif()
endif()

# The installed demo finds the module in ../lib/dialbridge and its libraries
# by its run path.
run("the installed demo" ${prefix}/bin/dialbridge-demo --scenario refused-38)
if(NOT run_output MATCHES "load +module [^\n]*/lib/dialbridge/libDialbridge.so")
  message(FATAL_ERROR "the installed demo did not load the installed module:\n${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
