# Compiles the waist probe with each compiler given, as C and as C++: the
# waist is a C header that every compiler of the module's targets reads alike.
#   cmake -DPROBE=file.c -DWAIST=dir -DCOMPILERS=<compiler>|<flags...>;... -P this
# Each entry of COMPILERS is a command line with "|" between its words.
foreach(entry IN LISTS COMPILERS)
  string(REPLACE "|" ";" command "${entry}")
  execute_process(COMMAND ${command} -I${WAIST} -Wall -Wextra -Werror -fsyntax-only ${PROBE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE ";" " " shown "${command}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the waist does not compile with ${shown}:\n${output}")
  endif()
  message(STATUS "waist compiles: ${shown}")
endforeach()
