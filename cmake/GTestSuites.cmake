# One CTest test per GoogleTest suite of a test program, found when CTest runs: each test process
# under the sanitizers costs about a fifth of a CPU second to start, more than most tests take, and
# a suite's tests share their fixtures' set-up anyway. Run one test alone with the program itself
# (`--gtest_filter=Suite.Test`).
#
# olvane_add_gtest_suites(<target> ENVIRONMENT <var=value;...>) registers the discovery; CTest then
# includes this file in script mode with OLVANE_SUITES_* set, which lists the program's tests and
# writes the tests' file (again only when the program is newer than it).

set(OLVANE_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(olvane_add_gtest_suites target)
    cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(include_file "${base}_suites_include.cmake")
    set(tests_file "${base}_suites.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(OLVANE_SUITES_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(OLVANE_SUITES_TESTS_FILE [==[${tests_file}]==])
set(OLVANE_SUITES_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(OLVANE_SUITES_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
if(NOT EXISTS \"\${OLVANE_SUITES_PROGRAM}\")
    add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
else()
    if(NOT EXISTS \"\${OLVANE_SUITES_TESTS_FILE}\" OR
       NOT \"\${OLVANE_SUITES_TESTS_FILE}\" IS_NEWER_THAN \"\${OLVANE_SUITES_PROGRAM}\" OR
       NOT \"\${OLVANE_SUITES_TESTS_FILE}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
        include([==[${OLVANE_GTEST_SUITES_SCRIPT}]==])
        olvane_write_gtest_suites()
    endif()
    include(\"\${OLVANE_SUITES_TESTS_FILE}\")
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Runs in CTest: lists the program's tests and writes one add_test per suite. A suite's cost is its
# number of tests, so that without timings from an earlier run the large suites start first.
function(olvane_write_gtest_suites)
    # Listing a large sanitizer build's tests can take more than a few seconds on a busy machine.
    execute_process(COMMAND "${OLVANE_SUITES_PROGRAM}" --gtest_list_tests
        WORKING_DIRECTORY "${OLVANE_SUITES_WORKING_DIR}"
        TIMEOUT 120
        OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${OLVANE_SUITES_PROGRAM} failed (${result}):\n"
                            "${listing}${errors}")
    endif()
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suites "")
    set(suite "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
            set(suite "${CMAKE_MATCH_1}")
            if(suite MATCHES "^DISABLED_")
                set(suite "")
            else()
                list(APPEND suites "${suite}")
                set(count_${suite} 0)
            endif()
        elseif(suite AND line MATCHES "^  ([^ ]+)")
            if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
                math(EXPR count_${suite} "${count_${suite}} + 1")
            endif()
        endif()
    endforeach()
    set(content "")
    foreach(suite IN LISTS suites)
        if(count_${suite} EQUAL 0)
            continue()
        endif()
        string(APPEND content
            "add_test([==[${suite}]==] [==[${OLVANE_SUITES_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${OLVANE_SUITES_WORKING_DIR}]==]"
            " COST ${count_${suite}} ENVIRONMENT [==[${OLVANE_SUITES_ENVIRONMENT}]==])\n")
    endforeach()
    if(content STREQUAL "")
        message(FATAL_ERROR "${OLVANE_SUITES_PROGRAM} lists no tests")
    endif()
    file(WRITE "${OLVANE_SUITES_TESTS_FILE}" "${content}")
endfunction()
