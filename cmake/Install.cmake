# Installation, the CMake package and the pkg-config file for host projects:
#   include/dialbridge/   the host framework's interfaces (not include/module/,
#                         which only the module compiles in)
#   lib/ (Linux) or bin/ (Windows)   the module, beside the connection
#                         library it loads
#   lib/dialbridge/ (Linux)  the project's Win32 stand-in the module and the
#                         libraries need, in a folder of its own so that its
#                         generic name shadows nothing in lib/
#   bin/msvc/ (Windows)   the Microsoft-ABI module, with NDISAPI.dll
#   lib/cmake/Dialbridge/ DialbridgeConfig.cmake and its version file
#   lib/pkgconfig/dialbridge.pc  the headers (Cflags) and the module's path
#                         (the variable "module")
# A host project's find_package(Dialbridge CONFIG) then gives it
# Dialbridge::framework (the headers), Dialbridge::module (an imported MODULE
# target whose location is the module file: on Windows the Microsoft-ABI one)
# and Dialbridge_MODULE (that path); on Windows also Dialbridge::module_gnu and
# Dialbridge_MODULE_GNU, the GNU-ABI module.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dialbridge
  FILES_MATCHING PATTERN "*.h"
  PATTERN module EXCLUDE)

# Windows finds a DLL's imports beside it, and the programs beside them.
if(WIN32)
  set(DIALBRIDGE_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(DIALBRIDGE_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS Dialbridge LIBRARY DESTINATION ${DIALBRIDGE_INSTALL_MODULEDIR})

# The connection library the module loads.
install(TARGETS NDISAPI
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Linux: the Win32 stand-in in the project's own folder, and the run paths
# by which the installed module, libraries and programs find it.
set(DIALBRIDGE_INSTALL_PRIVATEDIR ${CMAKE_INSTALL_LIBDIR}/dialbridge)
# dialbridge_install_rpath(<target> <installed folder>): the target, installed
# into that folder (relative to the prefix), finds lib/ and lib/dialbridge/.
function(dialbridge_install_rpath target folder)
  file(RELATIVE_PATH to_lib /prefix/${folder} /prefix/${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH to_private /prefix/${folder} /prefix/${DIALBRIDGE_INSTALL_PRIVATEDIR})
  string(REGEX REPLACE "/$" "" to_lib "${to_lib}")
  set(paths "$ORIGIN")
  if(NOT to_lib STREQUAL "")
    set(paths "$ORIGIN/${to_lib}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${paths};$ORIGIN/${to_private}")
endfunction()
if(TARGET kernel32)
  install(TARGETS kernel32 LIBRARY DESTINATION ${DIALBRIDGE_INSTALL_PRIVATEDIR})
  dialbridge_install_rpath(Dialbridge ${CMAKE_INSTALL_LIBDIR})
  dialbridge_install_rpath(NDISAPI ${CMAKE_INSTALL_LIBDIR})
  if(TARGET NDISAPI_networkmanager)
    dialbridge_install_rpath(NDISAPI_networkmanager ${CMAKE_INSTALL_LIBDIR}/dialbridge-networkmanager)
  endif()
endif()

# The Microsoft-ABI module, for hosts built with Microsoft's compiler, in its
# own folder with the connection library beside it.
if(TARGET Dialbridge_msvc)
  install(TARGETS Dialbridge_msvc LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/msvc)
  install(TARGETS NDISAPI RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/msvc)
endif()

# The module's file name, as the module target names it.
get_target_property(module_prefix Dialbridge PREFIX)
if(NOT DEFINED module_prefix OR module_prefix MATCHES "-NOTFOUND$")
  set(module_prefix ${CMAKE_SHARED_MODULE_PREFIX})
endif()
get_target_property(module_name Dialbridge OUTPUT_NAME)
if(NOT module_name)
  set(module_name Dialbridge)
endif()
set(DIALBRIDGE_INSTALL_MODULE
  ${DIALBRIDGE_INSTALL_MODULEDIR}/${module_prefix}${module_name}${CMAKE_SHARED_MODULE_SUFFIX})
# On Windows the product is the Microsoft-ABI module: Dialbridge::module names
# it, and the GNU-ABI module (for hosts built with mingw-w64) is
# Dialbridge::module_gnu. Without the Microsoft-ABI build, Dialbridge::module
# is the GNU-ABI module and there is no Dialbridge::module_gnu.
set(DIALBRIDGE_CONFIG_GNU_MODULE "")
set(DIALBRIDGE_PC_GNU_MODULE "")
if(TARGET Dialbridge_msvc)
  set(gnu_module ${DIALBRIDGE_INSTALL_MODULE})
  set(DIALBRIDGE_INSTALL_MODULE ${CMAKE_INSTALL_BINDIR}/msvc/Dialbridge${CMAKE_SHARED_MODULE_SUFFIX})
  string(CONCAT DIALBRIDGE_CONFIG_GNU_MODULE
    "set_and_check(Dialbridge_MODULE_GNU \"\${PACKAGE_PREFIX_DIR}/${gnu_module}\")\n"
    "if(NOT TARGET Dialbridge::module_gnu)\n"
    "  add_library(Dialbridge::module_gnu MODULE IMPORTED)\n"
    "  set_target_properties(Dialbridge::module_gnu PROPERTIES IMPORTED_LOCATION \"\${Dialbridge_MODULE_GNU}\")\n"
    "endif()\n")
  set(DIALBRIDGE_PC_GNU_MODULE "module_gnu=\${prefix}/${gnu_module}\n")
endif()
set(DIALBRIDGE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/dialbridge)

# The pkg-config file, relocatable: the prefix is found from the file's own
# folder.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH DIALBRIDGE_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" DIALBRIDGE_PC_TO_PREFIX "${DIALBRIDGE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/dialbridge.pc.in ${CMAKE_BINARY_DIR}/cmake/dialbridge.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/dialbridge.pc DESTINATION ${pc_dir})

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Dialbridge)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/DialbridgeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/DialbridgeConfig.cmake
  INSTALL_DESTINATION ${config_dir}
  PATH_VARS DIALBRIDGE_INSTALL_INCLUDEDIR DIALBRIDGE_INSTALL_MODULE)
# The version check also compares the pointer size, so that a 64-bit host
# does not pick up the 32-bit Windows module.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/DialbridgeConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/cmake/DialbridgeConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/DialbridgeConfigVersion.cmake
  DESTINATION ${config_dir})
