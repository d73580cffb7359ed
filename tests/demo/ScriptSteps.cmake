# The steps the install and package checks share.

# run(<what> <command>...): runs the command and stops the script, with its
# output, if it fails; its standard output is left in run_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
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

# check_profile_host(<what> <program>): the host with services of its own,
# over the simulator, connects on the simulator's one device, lists it and
# disconnects.
function(check_profile_host what program)
  run("${what}" ${program})
  expect_lines("${what}" "${run_output}"
    "library: the simulator, with one data device"
    "message \"Connecting to Internet...\""
    "status \"Internet\" on \"Data modem VORTAN 7\": 1"
    "device \"Data modem VORTAN 7\" (NDIS)"
    "status \"\" on \"Data modem VORTAN 7\": 0"
    "done: connected and disconnected")
endfunction()
