# Installation, the CMake package and the pkg-config file for host projects.
# Everything the module needs lives in folders of the project's own, so that
# no generic file name (libNDISAPI.so, libkernel32.so) lands beside other
# software's libraries; a host loads the module by its path, never links it.
#   include/dialbridge/                the host framework's interfaces (not
#                                      include/module/, which only the module
#                                      compiles in)
# Linux:
#   lib/dialbridge/libDialbridge.so    the module
#   lib/dialbridge/libkernel32.so      the project's Win32 stand-in
#   lib/dialbridge/simulator/libNDISAPI.so       the simulated connection
#                                      library, a stand-in: the module's run
#                                      path finds it unless the host chose
#                                      another
#   lib/dialbridge/networkmanager/libNDISAPI.so  the connection library over
#                                      NetworkManager (where libnm was found)
#   bin/dialbridge-demo                the demo (over the simulator)
# Windows:
#   bin/msvc/Dialbridge.dll            for hosts built with Microsoft's
#                                      compiler (Microsoft C++ ABI)
#   bin/mingw/Dialbridge.dll           for hosts built with mingw-w64 (GNU C++
#                                      ABI)
#   bin/simulator/NDISAPI.dll          the simulated connection library, a
#                                      stand-in for the system's NDISAPI.dll
#   README-windows.txt                 which DLL is for which host compiler
# Both:
#   lib/cmake/Dialbridge/              DialbridgeConfig.cmake and its version
#   lib/pkgconfig/dialbridge.pc        the headers and the files' paths
#   share/doc/dialbridge/              the README, changelog, the host's pages
#                                      (docs/) and the example hosts (examples/)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dialbridge
  FILES_MATCHING PATTERN "*.h"
  PATTERN module EXCLUDE)

set(DIALBRIDGE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/dialbridge)
set(DIALBRIDGE_INSTALL_PRIVATEDIR ${CMAKE_INSTALL_LIBDIR}/dialbridge)

# dialbridge_install_rpath(<target> <installed folder>): the target, installed
# into that folder (relative to the prefix), finds the simulator first and
# then the Win32 stand-in. A connection library the host loaded before the
# module (same soname) or put on LD_LIBRARY_PATH is taken before either.
function(dialbridge_install_rpath target folder)
  file(RELATIVE_PATH to_private /prefix/${folder} /prefix/${DIALBRIDGE_INSTALL_PRIVATEDIR})
  string(REGEX REPLACE "/$" "" to_private "${to_private}")
  set(private "$ORIGIN")
  if(NOT to_private STREQUAL "")
    set(private "$ORIGIN/${to_private}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${private}/simulator;${private}")
endfunction()

# The files each ABI's module is installed as, relative to the prefix.
set(DIALBRIDGE_INSTALL_MODULE_MSVC "")
set(DIALBRIDGE_INSTALL_MODULE_MINGW "")
set(DIALBRIDGE_INSTALL_NETWORKMANAGER "")
if(WIN32)
  set(sim_dir ${CMAKE_INSTALL_BINDIR}/simulator)
  install(TARGETS NDISAPI RUNTIME DESTINATION ${sim_dir})
  set(DIALBRIDGE_INSTALL_SIMULATOR ${sim_dir}/NDISAPI.dll)
  if(MSVC)
    install(TARGETS Dialbridge LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/msvc)
    set(DIALBRIDGE_INSTALL_MODULE_MSVC ${CMAKE_INSTALL_BINDIR}/msvc/Dialbridge.dll)
  else()
    install(TARGETS Dialbridge LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/mingw)
    set(DIALBRIDGE_INSTALL_MODULE_MINGW ${CMAKE_INSTALL_BINDIR}/mingw/Dialbridge.dll)
  endif()
  if(TARGET Dialbridge_msvc)
    install(TARGETS Dialbridge_msvc LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/msvc)
    set(DIALBRIDGE_INSTALL_MODULE_MSVC ${CMAKE_INSTALL_BINDIR}/msvc/Dialbridge.dll)
  endif()
  # Which DLL is for which host compiler, at the top of the tree.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/README-windows.txt DESTINATION .)
else()
  install(TARGETS Dialbridge LIBRARY DESTINATION ${DIALBRIDGE_INSTALL_PRIVATEDIR})
  install(TARGETS kernel32 LIBRARY DESTINATION ${DIALBRIDGE_INSTALL_PRIVATEDIR})
  install(TARGETS NDISAPI LIBRARY DESTINATION ${DIALBRIDGE_INSTALL_PRIVATEDIR}/simulator)
  dialbridge_install_rpath(Dialbridge ${DIALBRIDGE_INSTALL_PRIVATEDIR})
  # The simulator's run path reaches the stand-in one folder up (the
  # NetworkManager library's own CMakeLists.txt gives it the same one).
  set_target_properties(NDISAPI PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  set_target_properties(kernel32 PROPERTIES INSTALL_RPATH "")
  set(DIALBRIDGE_INSTALL_MODULE ${DIALBRIDGE_INSTALL_PRIVATEDIR}/libDialbridge.so)
  set(DIALBRIDGE_INSTALL_SIMULATOR ${DIALBRIDGE_INSTALL_PRIVATEDIR}/simulator/libNDISAPI.so)
  if(TARGET NDISAPI_networkmanager)
    # OPTIONAL: a build of the module and the demo alone (tools/run-demo.sh
    # builds those two targets) installs without it; the package files then
    # leave its variables unset.
    install(TARGETS NDISAPI_networkmanager LIBRARY DESTINATION ${DIALBRIDGE_INSTALL_PRIVATEDIR}/networkmanager
      OPTIONAL)
    set(DIALBRIDGE_INSTALL_NETWORKMANAGER ${DIALBRIDGE_INSTALL_PRIVATEDIR}/networkmanager/libNDISAPI.so)
  endif()
endif()

# The README with the pages it links for a host developer, in the folders
# its links name; the two example hosts beside them. The maintainers' pages
# (building, testing, architecture, ...) stay in the source tree.
set(DIALBRIDGE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/dialbridge)
include(${CMAKE_CURRENT_LIST_DIR}/InstalledDocs.cmake)
dialbridge_install_docs(
  PAGES README.md CHANGELOG.md docs/compatibility.md docs/reference.md docs/service.md docs/networkmanager.md
    docs/demo.md docs/demo-timeline.svg
  EXAMPLES examples/minimal-host examples/profile-host)

# The package files' text for the paths above: what the templates insert.
set(DIALBRIDGE_CONFIG_PATHS "")
set(DIALBRIDGE_PC_PATHS "")
# add_path(<cmake variable> <pc variable> <path relative to the prefix>
#          [OPTIONAL]): an OPTIONAL file's variable is set only where it was
#          installed.
macro(add_path variable pc_variable path)
  if(NOT "${path}" STREQUAL "")
    if("${ARGN}" STREQUAL "OPTIONAL")
      string(APPEND DIALBRIDGE_CONFIG_PATHS
        "if(EXISTS \"\${PACKAGE_PREFIX_DIR}/${path}\")\n"
        "  set(${variable} \"\${PACKAGE_PREFIX_DIR}/${path}\")\n"
        "endif()\n")
    else()
      string(APPEND DIALBRIDGE_CONFIG_PATHS
        "set_and_check(${variable} \"\${PACKAGE_PREFIX_DIR}/${path}\")\n")
    endif()
    string(APPEND DIALBRIDGE_PC_PATHS "${pc_variable}=\${prefix}/${path}\n")
  endif()
endmacro()
if(WIN32)
  add_path(Dialbridge_MODULE_MSVC module_msvc "${DIALBRIDGE_INSTALL_MODULE_MSVC}")
  add_path(Dialbridge_MODULE_MINGW module_mingw "${DIALBRIDGE_INSTALL_MODULE_MINGW}")
else()
  add_path(Dialbridge_MODULE module "${DIALBRIDGE_INSTALL_MODULE}")
  add_path(Dialbridge_NETWORKMANAGER_LIBRARY networkmanager "${DIALBRIDGE_INSTALL_NETWORKMANAGER}" OPTIONAL)
endif()
add_path(Dialbridge_SIMULATOR_LIBRARY simulator "${DIALBRIDGE_INSTALL_SIMULATOR}")
if(WIN32)
  set(DIALBRIDGE_CONFIG_WINDOWS TRUE)
else()
  set(DIALBRIDGE_CONFIG_WINDOWS FALSE)
endif()

# The pkg-config file, relocatable: the prefix is found from the file's own
# folder.
# Its comment names the variables of this platform's install alone.
if(WIN32)
  set(DIALBRIDGE_PC_USE [=[# "module_msvc" is the module for hosts built with Microsoft's compiler,
# "module_mingw" the one for mingw-w64 hosts (LoadLibrary); "simulator" is
# the simulated connection library.]=])
else()
  set(DIALBRIDGE_PC_USE [=[#   c++ -std=c++17 $(pkg-config --cflags dialbridge) \
#       -DDIALBRIDGE_MODULE_PATH="\"$(pkg-config --variable=module dialbridge)\"" main.cpp
# "module" is the module (dlopen); "simulator" and "networkmanager" are the
# connection libraries.]=])
endif()
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH DIALBRIDGE_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" DIALBRIDGE_PC_TO_PREFIX "${DIALBRIDGE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/dialbridge.pc.in ${CMAKE_BINARY_DIR}/cmake/dialbridge.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/dialbridge.pc DESTINATION ${pc_dir})

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Dialbridge)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/DialbridgeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/DialbridgeConfig.cmake
  INSTALL_DESTINATION ${config_dir}
  PATH_VARS DIALBRIDGE_INSTALL_INCLUDEDIR)
# The version check also compares the pointer size, so that a 64-bit host
# does not pick up the 32-bit Windows module.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/DialbridgeConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/cmake/DialbridgeConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/DialbridgeConfigVersion.cmake
  DESTINATION ${config_dir})
