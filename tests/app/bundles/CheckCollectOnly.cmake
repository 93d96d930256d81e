# Runs the program that links the bundle collection alone: it must not load the network, D-Bus,
# GUI or journal libraries (each one costs the start-up page faults and relocations), and it must
# still collect and redact a log. Run as: cmake -DPROGRAM=<program> -DWORK=<folder> -P <this>
execute_process(COMMAND readelf -d "${PROGRAM}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
foreach(library IN ITEMS Qt6Gui Qt6DBus Qt6Network QCoro6DBus QCoro6Network systemd curl pulse)
    if(dynamic MATCHES "NEEDED[^\n]*lib${library}\\.so")
        message(FATAL_ERROR "the collection alone loads lib${library}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/temp")
file(WRITE "${WORK}/app.log" "started\nmail from jane@example.com failed\n")
execute_process(COMMAND "${PROGRAM}" "${WORK}/app.log" "${WORK}/temp"
    OUTPUT_VARIABLE output RESULT_VARIABLE status)
file(GLOB left "${WORK}/temp/*")
file(REMOVE_RECURSE "${WORK}")
if(NOT status EQUAL 0 OR NOT output MATCHES "redactions 1\n")
    message(FATAL_ERROR "the collection failed (${status}): ${output}")
endif()
if(left)
    message(FATAL_ERROR "the work directory was left: ${left}")
endif()
