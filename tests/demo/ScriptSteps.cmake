# The steps the install and package checks share.

# run(<what> <command>...): runs the command and stops the script, with its
# output, if it fails; its standard output is left in run_output, with the
# line ends of Windows programs made plain.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# expect_lines(<what> <output> <line>...): each line is in the output, in
# that order.
function(expect_lines what output)
  set(rest "${output}")
  foreach(expected IN LISTS ARGN)
    string(FIND "${rest}" "${expected}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} did not print \"${expected}\" (in this order):\n${output}")
    endif()
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endforeach()
endfunction()

# check_host(<what> <command>...): the minimal host runs the module's life
# cycle and ends with 0. With no profile manager the host's Connect is
# refused; with no locale manager the message texts are empty.
function(check_host what)
  run("${what}" ${ARGN})
  expect_lines("${what}" "${run_output}" "plug-in Dialbridge, version 257" "message \"\"" "Connect -> false")
endfunction()

# check_profile_host(<what> <command>...): the host with services of its own,
# over the simulator, connects on the simulator's one device, lists it and
# disconnects, ending with 0.
function(check_profile_host what)
  run("${what}" ${ARGN})
  expect_lines("${what}" "${run_output}"
    "library: the simulator, with one data device"
    "message \"Connecting to Internet...\""
    "status \"Internet\" on \"Data modem VORTAN 7\": 1"
    "device \"Data modem VORTAN 7\" (NDIS)"
    "status \"\" on \"Data modem VORTAN 7\": 0"
    "done: connected and disconnected")
endfunction()

# check_profile_host_options(<what> <command>...): the host with services
# answers --help with its usage and exit status 0, before it loads anything,
# and an unknown option with the usage on standard error and exit status 2.
function(check_profile_host_options what)
  run("${what} --help" ${ARGN} --help)
  if(NOT run_output MATCHES "^usage: profile-host \\[--library PATH\\]" OR run_output MATCHES "library: |done: ")
    message(FATAL_ERROR "${what} --help did not give the usage alone:\n${run_output}")
  endif()
  execute_process(COMMAND ${ARGN} --no-such-option RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 2 OR NOT err MATCHES "unknown option --no-such-option.*usage: profile-host"
     OR NOT out STREQUAL "")
    message(FATAL_ERROR "${what} --no-such-option: expected exit status 2 and the usage on standard error, "
      "got ${status}:\n${out}${err}")
  endif()
endfunction()

# check_doc_links(<what> <root>): every relative link of every page
# (*.md) below <root>, outside fenced code blocks, names a file or folder
# of the tree below <root>, and a link to a heading of a page names one the
# page has (its text as a web page's anchor: lower case, spaces made "-",
# other punctuation left out).
function(check_doc_links what root)
  file(GLOB_RECURSE pages LIST_DIRECTORIES false ${root}/*.md)
  if(NOT pages)
    message(FATAL_ERROR "${what}: no pages (*.md) below ${root}")
  endif()
  set(broken "")
  set(count 0)
  foreach(page IN LISTS pages)
    get_filename_component(folder ${page} DIRECTORY)
    file(READ ${page} text)
    # Only what lies outside the code blocks: every other piece between fences.
    string(ASCII 1 fence)
    string(REPLACE "```" "${fence}" text "${text}")
    string(REGEX REPLACE "${fence}[^${fence}]*${fence}" "" text "${text}")
    # Square brackets would keep CMake from splitting the list of matches.
    string(REPLACE "[" "<" text "${text}")
    string(REPLACE "]" ">" text "${text}")
    string(REGEX MATCHALL ">\\([^() \n]+\\)" links "${text}")
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^>\\((.*)\\)$" "\\1" target "${link}")
      if(target MATCHES "^[a-z]+:")
        continue()  # a web address
      endif()
      math(EXPR count "${count} + 1")
      set(anchor "")
      string(FIND "${target}" "#" hash)
      if(NOT hash EQUAL -1)
        math(EXPR after "${hash} + 1")
        string(SUBSTRING "${target}" ${after} -1 anchor)
        string(SUBSTRING "${target}" 0 ${hash} target)
      endif()
      set(file ${page})
      if(NOT target STREQUAL "")
        set(file ${folder}/${target})
      endif()
      file(RELATIVE_PATH shown ${root} ${page})
      cmake_path(IS_PREFIX root "${file}" NORMALIZE inside)
      if(NOT inside)
        list(APPEND broken "${shown}: ${target} (outside the tree)")
      elseif(NOT EXISTS ${file})
        list(APPEND broken "${shown}: ${target} (no such file)")
      elseif(NOT anchor STREQUAL "")
        file(STRINGS ${file} headings REGEX "^#+ ")
        set(anchors "")
        foreach(heading IN LISTS headings)
          string(REGEX REPLACE "^#+ +" "" heading "${heading}")
          string(TOLOWER "${heading}" heading)
          string(REGEX REPLACE "[^a-z0-9 _-]" "" heading "${heading}")
          string(REPLACE " " "-" heading "${heading}")
          list(APPEND anchors "${heading}")
        endforeach()
        if(NOT anchor IN_LIST anchors)
          list(APPEND broken "${shown}: ${target}#${anchor} (no such heading)")
        endif()
      endif()
    endforeach()
  endforeach()
  if(broken)
    list(JOIN broken "\n  " report)
    message(FATAL_ERROR "${what}: links that lead nowhere:\n  ${report}")
  endif()
  list(LENGTH pages page_count)
  message(STATUS "${what}: ${count} links of ${page_count} pages lead to their files")
endfunction()
