# dialbridge_fuzz_entries(<name> <module object libraries>...): the fuzz entry
# functions of FuzzTargets.h as a static library <name>, testing the module's
# object libraries. Used by the libFuzzer programs (fuzz/CMakeLists.txt, with
# an instrumented copy of the module) and by the corpus replay test
# (fuzz/replay/, with dialbridge_boundary and dialbridge_core), each with a library of its own.
function(dialbridge_fuzz_entries name)
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_library(${name} STATIC ${here}/FuzzSupport.cpp ${here}/ConversionTarget.cpp ${here}/ConnectTarget.cpp)
  dialbridge_warnings(${name})
  target_include_directories(${name} PUBLIC ${here})
  target_link_libraries(${name} PUBLIC ${ARGN} samplehost NDISAPI)
endfunction()
