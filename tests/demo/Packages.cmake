# Makes the Linux packages of the build tree with CPack and checks them: the
# debug information is split once for both packages (cmake/package/
# SplitDebug.cmake); the .deb passes lintian without an error, and lintian
# --pedantic finds its binaries bound at load (-z now) and without .comment
# sections; unpacked into a scratch root (never the machine's /) it holds the
# module and its libraries in usr/lib/dialbridge/, stripped, each naming its
# debug file, which the -debug archive holds, and a .pc that names Linux's
# files alone; the .tar.gz holds the same files; every link of the
# installed pages leads to a file of the unpacked tree; the host with
# services of its own (PROFILE_HOST_SOURCE) builds against the unpacked
# package and connects through its simulator, and the unpacked demo runs.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DPROFILE_HOST_SOURCE=... -DVERSION=...
#         -DGENERATOR=... -DCXX=... -DREADELF=... -P Packages.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSteps.cmake)
foreach(tool lintian dpkg-deb)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "this test needs ${tool} (tools/install-deps.sh installs it)")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(out ${WORK_DIR}/out)
# The config's generators: DEB and TGZ.
run("cpack" cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${out})
# The DEB generator splits the binaries, the TGZ one takes them as split.
string(REGEX MATCHALL "SplitDebug: [A-Z]+: [0-9]+ binaries split" splits "${run_output}")
string(REGEX MATCHALL "SplitDebug: TGZ: [0-9]+ binaries as split before" reuses "${run_output}")
list(LENGTH splits split_count)
list(LENGTH reuses reuse_count)
if(NOT split_count EQUAL 1 OR NOT reuse_count EQUAL 1)
  message(FATAL_ERROR "the debug information was not split once for both packages:\n${run_output}")
endif()
set(deb ${out}/dialbridge_${VERSION}_amd64.deb)
set(name dialbridge-${VERSION}-linux-x86_64)
foreach(made ${deb} ${out}/${name}.tar.gz ${out}/${name}-debug.tar.gz)
  if(NOT EXISTS ${made})
    message(FATAL_ERROR "cpack made no ${made}")
  endif()
endforeach()

# lintian's temporary files go to the work folder, which is removed.
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
run("lintian" ${CMAKE_COMMAND} -E env TMPDIR=${WORK_DIR}/tmp ${found_lintian} --fail-on error --pedantic
  --display-info ${deb})
if(run_output MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian found errors:\n${run_output}")
endif()
foreach(tag hardening-no-bindnow hardening-no-relro binary-has-unneeded-section)
  if(run_output MATCHES "(^|\n)[A-Z]: dialbridge: ${tag} ")
    message(FATAL_ERROR "lintian --pedantic reports ${tag}:\n${run_output}")
  endif()
endforeach()

# The .deb in a scratch root.
set(root ${WORK_DIR}/root)
run("dpkg-deb -x" ${found_dpkg-deb} -x ${deb} ${root})
set(prefix ${root}/usr)
set(binaries
  lib/dialbridge/libDialbridge.so
  lib/dialbridge/libkernel32.so
  lib/dialbridge/simulator/libNDISAPI.so
  bin/dialbridge-demo)
if(EXISTS ${prefix}/lib/dialbridge/networkmanager/libNDISAPI.so)
  list(APPEND binaries lib/dialbridge/networkmanager/libNDISAPI.so)
endif()
run("tar xzf debug" ${CMAKE_COMMAND} -E tar xzf ${out}/${name}-debug.tar.gz WORKING_DIRECTORY ${WORK_DIR})
foreach(binary IN LISTS binaries)
  if(NOT EXISTS ${prefix}/${binary})
    message(FATAL_ERROR "the .deb lacks usr/${binary}")
  endif()
  run("readelf ${binary}" ${READELF} -S --wide ${prefix}/${binary})
  if(run_output MATCHES "\\.debug_info" OR NOT run_output MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "usr/${binary} is not stripped with a debug link:\n${run_output}")
  endif()
  get_filename_component(folder ${binary} DIRECTORY)
  get_filename_component(file ${binary} NAME)
  set(debug ${WORK_DIR}/${name}-debug/${folder}/.debug/${file}.debug)
  if(NOT EXISTS ${debug})
    message(FATAL_ERROR "the debug archive lacks ${folder}/.debug/${file}.debug")
  endif()
  run("readelf ${debug}" ${READELF} -S --wide ${debug})
  if(NOT run_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "${debug} holds no debug information")
  endif()
endforeach()

# The pkg-config file names the Linux install's files, no Windows DLL.
file(READ ${prefix}/lib/pkgconfig/dialbridge.pc pc)
if(pc MATCHES "msvc|mingw|Windows|\\.dll" OR NOT pc MATCHES "\nmodule=\\\${prefix}/lib/dialbridge/libDialbridge.so\n")
  message(FATAL_ERROR "usr/lib/pkgconfig/dialbridge.pc is not the Linux install's:\n${pc}")
endif()

# The archive holds what the .deb holds, below its own top folder.
run("tar xzf" ${CMAKE_COMMAND} -E tar xzf ${out}/${name}.tar.gz WORKING_DIRECTORY ${WORK_DIR})
file(GLOB_RECURSE in_deb LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
file(GLOB_RECURSE in_archive LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/${name} ${WORK_DIR}/${name}/*)
list(SORT in_deb)
list(SORT in_archive)
if(NOT in_deb STREQUAL in_archive)
  message(FATAL_ERROR "the .deb and the .tar.gz differ:\n.deb: ${in_deb}\n.tar.gz: ${in_archive}")
endif()

# Every link of the installed pages leads to a file of the installed tree,
# in the .deb and in the .tar.gz.
check_doc_links("the .deb's pages" ${prefix})
check_doc_links("the .tar.gz's pages" ${WORK_DIR}/${name})

# A host built against the unpacked package connects through its simulator.
run("configuring the host with services" ${CMAKE_COMMAND} -S ${PROFILE_HOST_SOURCE} -B ${WORK_DIR}/host
  -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
run("building the host with services" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)
check_profile_host("the host with services" ${WORK_DIR}/host/profile-host)
run("the unpacked demo" ${prefix}/bin/dialbridge-demo --scenario refused-38)
if(NOT run_output MATCHES "load +module [^\n]*/root/usr/lib/dialbridge/libDialbridge.so")
  message(FATAL_ERROR "the unpacked demo did not load the unpacked module:\n${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
