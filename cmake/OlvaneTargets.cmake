# Shared compile settings and helpers for the project's libraries, programs and tests.

add_library(olvane_settings INTERFACE)
target_compile_options(olvane_settings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2 -Werror
    -fstack-protector-strong
    # g++ 12 at -O3 reports moves of std::optional members as maybe-uninitialized (GCC bug 80635);
    # the debug build, which runs under the sanitizers, keeps the warning.
    $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
target_compile_definitions(olvane_settings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS
    $<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
target_link_options(olvane_settings INTERFACE -Wl,-z,relro,-z,now -pie)

if(OLVANE_SANITIZE)
    target_compile_options(olvane_settings INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-sanitize=vptr
        -fno-omit-frame-pointer)
    target_link_options(olvane_settings INTERFACE -fsanitize=address,undefined)
endif()

# olvane_add_library(<name> [INTERFACE] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(olvane_add_library name)
    cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    if(ARG_INTERFACE)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE olvane_settings ${ARG_PRIVATE_DEPS})
endfunction()

# olvane_add_test(<name> SOURCES ... DEPS ... [GUI])
function(olvane_add_test name)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        set(main olvane_test_main_gui)
    else()
        set(main olvane_test_main)
    endif()
    target_link_libraries(${name} PRIVATE olvane_settings ${main} ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OLVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# olvane_add_benchmark(<name> SOURCES ... DEPS ...)
function(olvane_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE olvane_settings benchmark::benchmark ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
