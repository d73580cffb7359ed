# High warning level for the project's own targets.
function(dialbridge_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /EHsc $<$<BOOL:${DIALBRIDGE_WERROR}>:/WX>)
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The service carries IBaseInterface twice by design (once through its
    # service face, once as the notification face's virtual base); every use
    # names the face it means.
    target_compile_options(${target} PRIVATE -Wno-inaccessible-base)
  endif()
  if(DIALBRIDGE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
