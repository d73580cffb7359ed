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
