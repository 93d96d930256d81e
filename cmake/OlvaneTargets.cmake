# Shared compile settings and helpers for the project's libraries, programs and tests.

add_library(olvane_settings INTERFACE)
target_compile_options(olvane_settings INTERFACE
    -Wall -Wextra
    # Batched files: one file's local names would shadow another's file-level names.
    $<IF:$<BOOL:$<TARGET_PROPERTY:OLVANE_BATCHED>>,-Wshadow=local,-Wshadow>
    -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2 -Werror
    -fstack-protector-strong
    # g++ 12 at -O3 reports moves of std::optional members as maybe-uninitialized (GCC bug 80635);
    # the debug build, which runs under the sanitizers, keeps the warning.
    $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
# _REENTRANT comes with libpulse's flags; glibc ignores it under _GNU_SOURCE, and defining it
# everywhere keeps the precompiled headers valid for every target.
target_compile_definitions(olvane_settings INTERFACE _REENTRANT
    QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS
    $<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
target_link_options(olvane_settings INTERFACE -Wl,-z,relro,-z,now -pie)
# A program records only the shared libraries its linked code calls: a library reached through a
# link list but never called is not loaded at start (each one costs page faults and relocations).
# Debian's gcc passes this already, except with the sanitizers; said here for every build.
target_link_options(olvane_settings INTERFACE -Wl,--as-needed)
# The static initialisers of every file kept together: running them at start then faults in a
# few pages of the program, not a 64 KiB fault-around window in each of the ~70 places the files'
# code lies (4.7 MiB of the app's text was resident at rest for this alone).
target_link_options(olvane_settings INTERFACE -Wl,-z,keep-text-section-prefix)
# Each function and datum in a section of its own, and those that no kept code reaches dropped
# at the link: the static libraries' unused code then no longer lies between the code that runs.
target_compile_options(olvane_settings INTERFACE
    $<$<CONFIG:Release>:-ffunction-sections -fdata-sections>)
target_link_options(olvane_settings INTERFACE $<$<CONFIG:Release>:-Wl,--gc-sections>)
# Links are never cached, and ld.bfd takes 10 s or more per sanitizer test program; mold takes 2.
find_program(OLVANE_MOLD mold)
# This mold cannot place functions in a given order; a release program that asks for one
# (olvane_order_functions) is linked by lld, which can.
find_program(OLVANE_LLD ld.lld)
set(olvane_ordered "$<AND:$<CONFIG:Release>,$<BOOL:$<TARGET_PROPERTY:OLVANE_FUNCTION_ORDER>>>")
if(OLVANE_LLD)
    target_link_options(olvane_settings INTERFACE $<${olvane_ordered}:-fuse-ld=lld>)
endif()
if(OLVANE_MOLD)
    target_link_options(olvane_settings INTERFACE $<$<NOT:${olvane_ordered}>:-fuse-ld=mold>)
endif()

# The release link of `target` places the functions that `file` names (one symbol a line) first,
# side by side, in that order: the functions that run at start then share a few pages of the
# program instead of faulting in pages all over it. Names the program no longer has are skipped.
function(olvane_order_functions target file)
    if(NOT OLVANE_LLD)
        message(WARNING "ld.lld not found: ${target}'s functions keep the usual order")
        return()
    endif()
    set_target_properties(${target} PROPERTIES OLVANE_FUNCTION_ORDER "${file}" LINK_DEPENDS "${file}")
    target_link_options(${target} PRIVATE
        $<$<CONFIG:Release>:-Wl,--symbol-ordering-file=${file},--no-warn-symbol-ordering>)
endfunction()

if(OLVANE_SANITIZE AND OLVANE_TSAN)
    message(FATAL_ERROR "OLVANE_SANITIZE and OLVANE_TSAN cannot be combined")
endif()
if(OLVANE_TSAN)
    # Line tables are what the race reports read; full debug info would cost a fifth of each compile.
    target_compile_options(olvane_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer -g1)
    target_link_options(olvane_settings INTERFACE -fsanitize=thread)
endif()

if(OLVANE_SANITIZE)
    # Left out of UBSan, as they cost a fifth of every compile for little: alignment (x86 reads
    # unaligned data), null (AddressSanitizer reports the dereference itself), pointer-overflow and
    # vptr (checks on every pointer step and every polymorphic access of Qt's and the standard
    # library's templates).
    target_compile_options(olvane_settings INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-sanitize=vptr,alignment,null,pointer-overflow
        -fno-omit-frame-pointer)
    target_link_options(olvane_settings INTERFACE -fsanitize=address,undefined)
endif()

# Precompiled headers: the heavy third-party headers most files include are parsed once per kind of
# target (position-independent libraries, executables) and reused by every target of that kind.
option(OLVANE_PCH "Precompile the common third-party headers" ON)
set(OLVANE_PCH_HEADERS
    <QByteArray> <QDateTime> <QDir> <QFile> <QHash> <QList> <QObject> <QPointer> <QSet> <QString>
    <QStringList> <algorithm> <array> <cstdint> <functional> <memory> <optional> <utility> <variant>
    <vector> <nlohmann/json.hpp> <qcoro/qcorotask.h>)

# Test programs carry line tables only: sanitizer reports and backtraces keep their files and lines,
# and the tests, the slowest files to compile, build a fifth faster. Libraries keep full debug info.
set(OLVANE_TEST_DEBUG_INFO $<$<NOT:$<CONFIG:Release>>:-g1>)

# Called once the packages are found: builds the two headers every target then reuses.
function(olvane_add_precompiled_headers)
    if(NOT OLVANE_PCH)
        return()
    endif()
    set(source "${CMAKE_BINARY_DIR}/olvane_pch.cpp")
    set(program "${CMAKE_BINARY_DIR}/olvane_pch_main.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "// Owner of the libraries' precompiled header.")
    file(CONFIGURE OUTPUT "${program}" CONTENT "int main() { return 0; }")
    set(deps Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)

    add_library(olvane_pch_library STATIC "${source}")
    set_target_properties(olvane_pch_library PROPERTIES AUTOMOC OFF)
    target_link_libraries(olvane_pch_library PRIVATE olvane_settings ${deps})
    target_precompile_headers(olvane_pch_library PRIVATE ${OLVANE_PCH_HEADERS})

    set(executable_headers ${OLVANE_PCH_HEADERS})
    if(OLVANE_TESTS)
        list(APPEND executable_headers <gtest/gtest.h>)
        list(APPEND deps GTest::gtest)
    endif()
    add_executable(olvane_pch_executable "${program}")
    set_target_properties(olvane_pch_executable PROPERTIES AUTOMOC OFF)
    target_link_libraries(olvane_pch_executable PRIVATE olvane_settings ${deps})
    # Its users build with the same debug level, or GCC would refuse the header.
    target_compile_options(olvane_pch_executable PRIVATE ${OLVANE_TEST_DEBUG_INFO})
    target_precompile_headers(olvane_pch_executable PRIVATE ${executable_headers})
endfunction()

function(olvane_use_precompiled_headers name kind)
    if(TARGET olvane_pch_${kind})
        target_precompile_headers(${name} REUSE_FROM olvane_pch_${kind})
    endif()
endfunction()

# olvane_add_library(<name> [INTERFACE] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(olvane_add_library name)
    cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    if(ARG_INTERFACE)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
        return()
    endif()
    olvane_batch_sources(${name} sources originals ${ARG_SOURCES})
    add_library(${name} STATIC ${sources})
    olvane_mark_batched(${name} "${originals}")
    olvane_moc_where_needed(${name} "${originals}")
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE olvane_settings ${ARG_PRIVATE_DEPS})
    olvane_use_precompiled_headers(${name} library)
endfunction()

# Source files are compiled in batches: at -O0 under the sanitizers most of a file's compile goes to
# Qt's, QCoro's, the standard library's and the fixtures' templates, which a batch instantiates once
# and whose precompiled header it loads once (four chat test files: 85 s apart, 22 s as one; four
# chat store files: 32 s apart, 12 s as one; eight of them 18 s, against 22 s as two batches).
# A batch includes its files by their path in the project, so that every checkout hashes it alike
# for the compiler cache. Files that need moc (a Q_OBJECT or a .moc include) compile on their own,
# while the moc output of a header joins a batch; a file that gains a Q_OBJECT needs the build
# folder configured again. Names at file level must differ
# between the files of one target: a helper in one file's anonymous namespace would otherwise hide,
# or join the overloads of, a function of the same name that a later file of its batch calls.
option(OLVANE_BATCHES "Compile the source files of a library or test program in batches" ON)
set(OLVANE_BATCH_SIZE 8 CACHE STRING "Source files per batch")

function(olvane_batch_sources name out written)
    set(sources "")
    set(originals "")
    set(batch "")
    set(count 0)
    set(index 0)
    set(lastFile "")
    # A header's moc output compiles in the batch of the source named like it (or the last batch)
    # instead of in the target's own moc file, which would parse Qt's headers once more.
    set(mocBases "")
    if(OLVANE_BATCHES)
        foreach(source IN LISTS ARGN)
            if(source MATCHES "\\.h$")
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE path)
                file(STRINGS "${path}" needsMoc REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
                if(needsMoc)
                    string(REGEX REPLACE "\\.h$" "" base "${path}")
                    list(APPEND mocBases "${base}")
                endif()
            endif()
        endforeach()
    endif()
    foreach(source IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE path)
        list(APPEND originals "${path}")
        if(NOT OLVANE_BATCHES OR NOT path MATCHES "\\.cpp$")
            list(APPEND sources "${source}")
            continue()
        endif()
        file(STRINGS "${path}" needsMoc REGEX "\\.moc\"" LIMIT_COUNT 1)
        if(needsMoc)
            # Moc still reads the file for its own classes and writes the output the file
            # includes; the batch compiles it.
            list(APPEND sources "${source}")
            set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY ON)
        endif()
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
        string(APPEND batch "#include \"${relative}\"\n")
        string(REGEX REPLACE "\\.cpp$" "" base "${path}")
        if(base IN_LIST mocBases)
            list(REMOVE_ITEM mocBases "${base}")
            olvane_moc_include(line "${base}")
            string(APPEND batch "${line}")
        endif()
        math(EXPR count "${count} + 1")
        if(count EQUAL OLVANE_BATCH_SIZE)
            set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch_${index}.cpp")
            file(CONFIGURE OUTPUT "${file}" CONTENT "${batch}")
            list(APPEND sources "${file}")
            set(lastFile "${file}")
            set(lastBatch "${batch}")
            set(batch "")
            set(count 0)
            math(EXPR index "${index} + 1")
        endif()
    endforeach()
    if(count EQUAL 0 AND mocBases AND lastFile)
        # The headers left join the last full batch.
        set(file "${lastFile}")
        set(batch "${lastBatch}")
    elseif(count GREATER 0)
        set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch_${index}.cpp")
        list(APPEND sources "${file}")
    else()
        set(file "")
    endif()
    if(file)
        foreach(base IN LISTS mocBases)
            olvane_moc_include(line "${base}")
            string(APPEND batch "${line}")
        endforeach()
        file(CONFIGURE OUTPUT "${file}" CONTENT "${batch}")
    endif()
    set(${out} ${sources} PARENT_SCOPE)
    set(${written} ${originals} PARENT_SCOPE)
endfunction()

# The line that includes the moc output of the header `base`.h: moc finds the header through the
# project's include folder and writes its output where the include finds it.
function(olvane_moc_include out base)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${base}")
    cmake_path(GET relative PARENT_PATH folder)
    cmake_path(GET relative FILENAME stem)
    if(folder)
        set(${out} "#include \"${folder}/moc_${stem}.cpp\"\n" PARENT_SCOPE)
    else()
        set(${out} "#include \"moc_${stem}.cpp\"\n" PARENT_SCOPE)
    endif()
endfunction()

# Moc runs only for targets with a class or namespace that needs it: every other target's generated
# moc file is empty, yet its compile loads the precompiled header, which under a full build's load
# takes 15 s (a sixth of an empty-cache dev build went to the 83 empty ones). Decided when the build
# folder is configured, like the batches.
function(olvane_moc_where_needed name originals)
    foreach(path IN LISTS originals)
        set(candidates "${path}")
        if(path MATCHES "^(.*)\\.cpp$" AND EXISTS "${CMAKE_MATCH_1}.h")
            # Moc also reads the header named like a source.
            list(APPEND candidates "${CMAKE_MATCH_1}.h")
        endif()
        foreach(candidate IN LISTS candidates)
            if(candidate MATCHES "\\.(h|cpp)$")
                file(STRINGS "${candidate}" needsMoc REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
                if(needsMoc)
                    # The batches hold the headers' moc output; what is left in the target's own
                    # moc file is little or nothing, not worth loading the precompiled header for.
                    set_source_files_properties(
                        "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp"
                        TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
                    return()
                endif()
            endif()
        endforeach()
    endforeach()
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

function(olvane_mark_batched name originals)
    # The include check reads the files as written, not the batches.
    set_target_properties(${name} PROPERTIES OLVANE_WRITTEN_SOURCES "${originals}" OLVANE_BATCHED ${OLVANE_BATCHES})
    # A batch includes files that each read as the main file; their own types in anonymous
    # namespaces are then reported as if a header held them.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
endfunction()

# olvane_add_test(<name> SOURCES ... DEPS ... [GUI])
function(olvane_add_test name)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS" ${ARGN})
    olvane_batch_sources(${name} sources originals ${ARG_SOURCES})
    add_executable(${name} ${sources})
    olvane_mark_batched(${name} "${originals}")
    olvane_moc_where_needed(${name} "${originals}")
    if(ARG_GUI)
        set(main olvane_test_main_gui)
    else()
        set(main olvane_test_main)
    endif()
    target_link_libraries(${name} PRIVATE olvane_settings ${main} ${ARG_DEPS})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_compile_options(${name} PRIVATE ${OLVANE_TEST_DEBUG_INFO})
    olvane_use_precompiled_headers(${name} executable)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    olvane_add_gtest_suites(${name}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OLVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# olvane_add_benchmark(<name> SOURCES ... DEPS ...)
function(olvane_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE olvane_settings benchmark::benchmark ${ARG_DEPS})
    target_compile_options(${name} PRIVATE ${OLVANE_TEST_DEBUG_INFO})
    olvane_use_precompiled_headers(${name} executable)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# Every target of this project defined in `dir` and its subfolders.
function(olvane_collect_targets dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        olvane_collect_targets("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The project's libraries `target` may include from: those it links, and their public links.
function(olvane_reachable_libraries target out)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${target} INTERFACE_LINK_LIBRARIES)
    else()
        get_target_property(direct ${target} LINK_LIBRARIES)
    endif()
    set(seen)
    set(queue)
    foreach(dep IN LISTS direct)
        if(TARGET "${dep}" AND dep MATCHES "^olvane_")
            list(APPEND queue ${dep})
        endif()
    endforeach()
    while(queue)
        list(POP_FRONT queue dep)
        if(dep IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${dep})
        get_target_property(public ${dep} INTERFACE_LINK_LIBRARIES)
        foreach(next IN LISTS public)
            # Private links of a static library show up as $<LINK_ONLY:...>: not includable.
            if(TARGET "${next}" AND next MATCHES "^olvane_")
                list(APPEND queue ${next})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Writes the facts the include check reads: each target's folder, files and reachable libraries
# (the programs' too, whose entry points name this computer's concretes).
function(olvane_write_include_manifest file)
    olvane_collect_targets("${PROJECT_SOURCE_DIR}" all)
    set(text "")
    set(checked)
    foreach(target IN LISTS all)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "UTILITY"
           OR NOT (target MATCHES "^(olvane_|tests_|bench_)" OR type STREQUAL "EXECUTABLE"))
            continue()
        endif()
        get_target_property(dir ${target} SOURCE_DIR)
        set(files)
        foreach(property SOURCES INTERFACE_SOURCES OLVANE_WRITTEN_SOURCES)
            get_target_property(sources ${target} ${property})
            foreach(source IN LISTS sources)
                if(source MATCHES "^\\$<" OR source MATCHES "_batches/batch_[0-9]+\\.cpp$")
                    continue()
                endif()
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE)
                if(source MATCHES "\\.(h|cpp)$" AND EXISTS "${source}")
                    list(APPEND files "${source}")
                endif()
            endforeach()
        endforeach()
        list(REMOVE_DUPLICATES files)
        olvane_reachable_libraries(${target} reachable)
        list(APPEND checked ${target})
        string(APPEND text "set(${target}_type \"${type}\")\n")
        string(APPEND text "set(${target}_dir \"${dir}\")\n")
        string(APPEND text "set(${target}_files \"${files}\")\n")
        string(APPEND text "set(${target}_links \"${reachable}\")\n")
    endforeach()
    string(PREPEND text "set(source_root \"${PROJECT_SOURCE_DIR}\")\nset(targets \"${checked}\")\n")
    file(WRITE "${file}" "${text}")
endfunction()
