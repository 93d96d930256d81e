# Runs the package's postrm as dpkg runs it for a purge below a scratch root (DPKG_ROOT), with
# and without Level, and checks what it removes and what it tells the administrator. Run as:
# cmake -DPOSTRM=... -DWORK_DIR=... -P this file.
function(purge name with_level expect_message)
    set(root "${WORK_DIR}/${name}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/var/lib/olvane/updates" "${root}/run/olvane" "${root}/etc/olvane"
        "${root}/var/lib/dpkg")
    file(TOUCH "${root}/var/lib/dpkg/status")
    if(with_level)
        file(MAKE_DIRECTORY "${root}/opt/level/bin")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "DPKG_ROOT=${root}" sh "${POSTRM}" purge
        RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${name}: postrm purge exited ${result}:\n${said}")
    endif()
    foreach(gone var/lib/olvane run/olvane etc/olvane)
        if(EXISTS "${root}/${gone}")
            message(FATAL_ERROR "${name}: ${gone} is left after the purge")
        endif()
    endforeach()
    string(FIND "${said}" "dpkg --purge level" at)
    if(expect_message AND at EQUAL -1)
        message(FATAL_ERROR "${name}: the purge does not say that Level stays:\n${said}")
    elseif(NOT expect_message AND NOT said STREQUAL "")
        message(FATAL_ERROR "${name}: the purge says more than it should:\n${said}")
    endif()
endfunction()

purge(with-level TRUE TRUE)
purge(without-level FALSE FALSE)
