# Runs the demo as a user would and checks what it printed.
#   cmake -DCASE=<file> -P RunDemo.cmake
# The case file sets:
#   DEMO          the program; DEMO_EMULATOR the command that runs it (or empty)
#   DEMO_ARGS     its arguments (a list)
#   DEMO_INPUT    a file fed to standard input (optional)
#   DEMO_EXIT     the exit status it must end with
#   DEMO_EXPECT   regular expressions that lines of standard output must
#                 match, each on a later line than the one before
#   DEMO_STDERR   a regular expression standard error must match (optional)
#   DEMO_JSON_CHECK  a program that must accept standard output on its
#                 standard input (optional)
cmake_minimum_required(VERSION 3.25)
include(${CASE})

set(input_args)
if(DEMO_INPUT)
  set(input_args INPUT_FILE ${DEMO_INPUT})
endif()
execute_process(
  COMMAND ${DEMO_EMULATOR} ${DEMO} ${DEMO_ARGS}
  ${input_args}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

string(REPLACE "\r" "" out "${out}")
string(REPLACE "\r" "" err "${err}")
set(shown "--- standard output:\n${out}--- standard error:\n${err}---")

if(NOT status STREQUAL DEMO_EXIT)
  message(FATAL_ERROR "exit status ${status}, expected ${DEMO_EXIT}\n${shown}")
endif()
if(DEFINED DEMO_STDERR AND NOT err MATCHES "${DEMO_STDERR}")
  message(FATAL_ERROR "standard error does not match \"${DEMO_STDERR}\"\n${shown}")
endif()

# One list element per line. Semicolons and square brackets would split or
# join list elements, so they are masked while the text is a list.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(REPLACE ";" "${semicolon}" masked "${out}")
string(REPLACE "[" "${open}" masked "${masked}")
string(REPLACE "]" "${close}" masked "${masked}")
string(REPLACE "\n" ";" lines "${masked}")
list(LENGTH lines line_count)

set(next 0)
foreach(expected IN LISTS DEMO_EXPECT)
  set(found -1)
  set(index ${next})
  while(index LESS line_count)
    list(GET lines ${index} line)
    string(REPLACE "${semicolon}" ";" line "${line}")
    string(REPLACE "${open}" "[" line "${line}")
    string(REPLACE "${close}" "]" line "${line}")
    if(line MATCHES "${expected}")
      set(found ${index})
      break()
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  if(found EQUAL -1)
    math(EXPR shown_line "${next} + 1")
    message(FATAL_ERROR "no line from line ${shown_line} on matches \"${expected}\"\n${shown}")
  endif()
  math(EXPR next "${found} + 1")
endforeach()

if(DEMO_JSON_CHECK)
  string(RANDOM LENGTH 8 tag)
  set(json_file ${CMAKE_CURRENT_BINARY_DIR}/demo-json-${tag}.txt)
  file(WRITE ${json_file} "${out}")
  execute_process(
    COMMAND ${DEMO_EMULATOR} ${DEMO_JSON_CHECK}
    INPUT_FILE ${json_file}
    RESULT_VARIABLE json_status
    OUTPUT_VARIABLE json_out
    ERROR_VARIABLE json_err)
  file(REMOVE ${json_file})
  if(NOT json_status EQUAL 0)
    message(FATAL_ERROR "the JSON lines check failed (${json_status}):\n${json_out}${json_err}\n${shown}")
  endif()
endif()
