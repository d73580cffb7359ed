# Packages made by CPack from the install (cmake/Install.cmake):
#   Linux:   dialbridge_<version>_amd64.deb (one package: see below) and
#            dialbridge-<version>-linux-x86_64.tar.gz
#   Windows: dialbridge-<version>-windows-x86.zip
# Each also gets <package file>-debug.tar.gz (or .zip): the binaries' debug
# information, which the packages themselves leave out (cmake/package/
# SplitDebug.cmake strips the staged binaries before CPack packs them).
#
# One Debian package, not a runtime and a -dev one: the module is a plug-in
# loaded by path, with no soname that other packages link against, so there
# is no library whose versions must live side by side; the headers and the
# package files are a few kilobytes and a host developer needs them with the
# module anyway.
set(CPACK_PACKAGE_NAME dialbridge)
set(CPACK_PACKAGE_VENDOR "Dialbridge developers")
set(CPACK_PACKAGE_CONTACT "Dialbridge developers <dialbridge@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data-device connection service plug-in for host applications")
set(CPACK_PACKAGE_DESCRIPTION "Dialbridge is a plug-in module that gives a host application its
data-device connection service over a connection library (NDISAPI).
This package holds the module, a simulated connection library, a
connection library over NetworkManager, the host framework's C++
headers, CMake and pkg-config files and a demo host.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY dialbridge)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_SYSTEM_NAME linux-x86_64)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

# Debian: installed under /usr (CPack's default for it), the module's folder
# /usr/lib/dialbridge.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The binaries are stripped in the staging folder, their debug information
# kept apart; the tools of the build's own toolchain do it.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package/SplitDebug.cmake)
set(CPACK_DIALBRIDGE_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_DIALBRIDGE_STRIP ${CMAKE_STRIP})
set(CPACK_DIALBRIDGE_DEBUG_NAME ${CPACK_PACKAGE_FILE_NAME}-debug)

# Debian's documentation files: the copyright notice and a changelog in
# Debian's format, compressed as lintian expects.
if(NOT WIN32)
  set(deb_doc ${CMAKE_BINARY_DIR}/package/doc)
  file(MAKE_DIRECTORY ${deb_doc})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/copyright ${deb_doc}/copyright COPYONLY)
  string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${deb_doc}/changelog
    "dialbridge (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}: see /usr/share/doc/dialbridge/CHANGELOG.md.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${deb_date}\n")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/dialbridge-demo.1 ${deb_doc}/dialbridge-demo.1 COPYONLY)
  add_custom_command(OUTPUT ${deb_doc}/changelog.gz ${deb_doc}/dialbridge-demo.1.gz
    COMMAND gzip -9nf -k changelog dialbridge-demo.1
    WORKING_DIRECTORY ${deb_doc}
    DEPENDS ${deb_doc}/changelog ${deb_doc}/dialbridge-demo.1
    VERBATIM)
  add_custom_target(dialbridge_deb_doc ALL DEPENDS ${deb_doc}/changelog.gz ${deb_doc}/dialbridge-demo.1.gz)
  # OPTIONAL: a build of some targets alone (tools/run-demo.sh) has not made
  # the compressed files, and installs without them.
  install(FILES ${deb_doc}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dialbridge)
  install(FILES ${deb_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dialbridge OPTIONAL)
  if(DIALBRIDGE_BUILD_DEMO)
    install(FILES ${deb_doc}/dialbridge-demo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
  endif()
endif()

include(CPack)
