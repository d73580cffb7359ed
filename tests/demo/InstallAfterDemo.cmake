# The install after tools/run-demo.sh: a fresh tree configured as the demo
# preset is (no tests) and built for the two targets the script builds, the
# module and the demo, then installed into a fresh prefix; the installed demo
# must run from there.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -P InstallAfterDemo.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSteps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
run("configuring as the demo preset" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIALBRIDGE_WERROR=ON -DDIALBRIDGE_BUILD_TESTS=OFF)
# The jobs of CMAKE_BUILD_PARALLEL_LEVEL, else 4 (beside the other tests).
set(jobs 4)
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL} AND "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" MATCHES "^[1-9][0-9]*$")
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
endif()
run("building the module and the demo" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel ${jobs}
  --target dialbridge-demo Dialbridge)
run("cmake --install" ${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix)
run("the installed demo" ${WORK_DIR}/prefix/bin/dialbridge-demo --scenario no-device)
if(NOT run_output MATCHES "load +module [^\n]*/prefix/lib/dialbridge/libDialbridge.so")
  message(FATAL_ERROR "the installed demo did not load the installed module:\n${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
