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
#   DEMO_STDERR_LACKS  a regular expression neither output may match
#                 (optional)
#   DEMO_JSON_CHECK  a program that must accept standard output on its
#                 standard input (optional)
#   DEMO_SVG_CHECK, DEMO_RSVG  with them the demo also writes its picture
#                 (--svg), which rsvg-convert must render to PNG and the
#                 check must find every JSON line of standard output in
#                 (optional; standard output must then be --json)
cmake_minimum_required(VERSION 3.25)
include(${CASE})

string(RANDOM LENGTH 8 tag)
set(input_args)
if(DEMO_SVG_CHECK)
  set(svg_file ${CMAKE_CURRENT_BINARY_DIR}/demo-picture-${tag}.svg)
  list(APPEND DEMO_ARGS --svg ${svg_file})
endif()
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
if(DEFINED DEMO_STDERR_LACKS AND ("${out}${err}" MATCHES "${DEMO_STDERR_LACKS}"))
  message(FATAL_ERROR "the output matches \"${DEMO_STDERR_LACKS}\"\n${shown}")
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

if(DEMO_JSON_CHECK OR DEMO_SVG_CHECK)
  set(json_file ${CMAKE_CURRENT_BINARY_DIR}/demo-json-${tag}.txt)
  file(WRITE ${json_file} "${out}")
endif()
if(DEMO_JSON_CHECK)
  execute_process(
    COMMAND ${DEMO_EMULATOR} ${DEMO_JSON_CHECK}
    INPUT_FILE ${json_file}
    RESULT_VARIABLE json_status
    OUTPUT_VARIABLE json_out
    ERROR_VARIABLE json_err)
  if(NOT json_status EQUAL 0)
    file(REMOVE ${json_file})
    message(FATAL_ERROR "the JSON lines check failed (${json_status}):\n${json_out}${json_err}\n${shown}")
  endif()
endif()
if(DEMO_SVG_CHECK)
  execute_process(COMMAND ${DEMO_RSVG} --format png --output ${svg_file}.png ${svg_file}
    RESULT_VARIABLE render_status ERROR_VARIABLE render_err)
  if(NOT render_status EQUAL 0 OR NOT EXISTS ${svg_file}.png)
    message(FATAL_ERROR "rsvg-convert did not render the picture (${render_status}): ${render_err}")
  endif()
  file(SIZE ${svg_file}.png png_size)
  execute_process(COMMAND ${DEMO_SVG_CHECK} ${json_file} ${svg_file}
    RESULT_VARIABLE svg_status OUTPUT_VARIABLE svg_out ERROR_VARIABLE svg_err)
  if(NOT svg_status EQUAL 0 OR png_size LESS 1000)
    message(FATAL_ERROR "the picture check failed (${svg_status}, PNG ${png_size} bytes):\n${svg_out}${svg_err}")
  endif()
  file(REMOVE ${svg_file} ${svg_file}.png)
endif()
if(DEFINED json_file)
  file(REMOVE ${json_file})
endif()
