# The project's warning flags, written once: dialbridge_warnings() puts them
# on the project's own targets, and the Microsoft-ABI compile steps (msabi/)
# and the freestanding check pass DIALBRIDGE_WARNING_FLAGS to clang directly.
set(DIALBRIDGE_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # The service carries IBaseInterface twice by design (once through its
  # service face, once as the notification face's virtual base); every use
  # names the face it means.
  -Wno-inaccessible-base)
if(DIALBRIDGE_WERROR)
  list(APPEND DIALBRIDGE_WARNING_FLAGS -Werror)
endif()

# High warning level for the project's own targets.
function(dialbridge_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /EHsc $<$<BOOL:${DIALBRIDGE_WERROR}>:/WX>)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${DIALBRIDGE_WARNING_FLAGS})
endfunction()
