# Sanitizer builds apply to every target, so that the stand-ins and the tests
# are instrumented together with the module.
if(DIALBRIDGE_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(DIALBRIDGE_ASAN=1)
elseif(DIALBRIDGE_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(DIALBRIDGE_TSAN=1)
elseif(NOT DIALBRIDGE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "DIALBRIDGE_SANITIZER must be empty, address or thread")
endif()
