# Installation and the CMake package for host projects:
#   include/dialbridge/   the host framework's interfaces (not include/module/,
#                         which only the module compiles in)
#   lib/ (Linux) or bin/ (Windows)   the module, beside the libraries it loads
#   bin/msvc/ (Windows)   the Microsoft-ABI module, with NDISAPI.dll
#   lib/cmake/Dialbridge/ DialbridgeConfig.cmake and its version file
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

# The shared libraries the module loads: the connection library and, on
# Linux, the Win32 stand-in.
foreach(library NDISAPI kernel32)
  if(TARGET ${library})
    install(TARGETS ${library}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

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
set(DIALBRIDGE_INSTALL_MODULE_GNU "")
if(TARGET Dialbridge_msvc)
  set(DIALBRIDGE_INSTALL_MODULE_GNU ${DIALBRIDGE_INSTALL_MODULE})
  set(DIALBRIDGE_INSTALL_MODULE ${CMAKE_INSTALL_BINDIR}/msvc/Dialbridge${CMAKE_SHARED_MODULE_SUFFIX})
endif()
set(DIALBRIDGE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/dialbridge)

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
