# Scores the shipped unit with systemd's own review and fails when it is exposed more than the
# agent needs, or lacks its bounds. Run as: cmake -DUNIT=... -P this file.
execute_process(COMMAND systemd-analyze security --offline=true --no-pager "${UNIT}"
    RESULT_VARIABLE analysed OUTPUT_VARIABLE review ERROR_VARIABLE review)
if(NOT review MATCHES "Overall exposure level for [^:]+: ([0-9]+)\\.([0-9])")
    message(FATAL_ERROR "no exposure score (exit ${analysed}):\n${review}")
endif()
set(tenths "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
message(STATUS "exposure ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
# 3.9 with the settings that keep package installs, the checks and the firewall reads working.
if(tenths GREATER 40)
    message(FATAL_ERROR "the unit's exposure is ${CMAKE_MATCH_1}.${CMAKE_MATCH_2} (at most 4.0):\n${review}")
endif()
file(READ "${UNIT}" unit)
foreach(setting "LimitNOFILE=" "MemoryMax=" "TasksMax=" "NoNewPrivileges=yes" "CapabilityBoundingSet=")
    string(FIND "${unit}" "\n${setting}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the unit lacks ${setting}")
    endif()
endforeach()
