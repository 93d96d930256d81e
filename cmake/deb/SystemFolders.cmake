# Run by CPack after it made the .deb: takes the entries of folders the system owns (/opt, which
# base-files makes and lists nothing in) out of the package's data. dpkg removes a folder that
# a removed package listed once it is empty and no other package lists it, so a package that
# lists /opt takes the computer's /opt with it when it is purged.
cmake_policy(SET CMP0007 NEW)
set(system_folders "./opt/")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(parts "${deb}.parts")
    file(REMOVE_RECURSE "${parts}")
    file(MAKE_DIRECTORY "${parts}")
    execute_process(COMMAND ar t "${deb}" OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${parts}" COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "/?\n" ";" members "${members}")
    list(FILTER members EXCLUDE REGEX "^$")
    set(data "")
    foreach(member IN LISTS members)
        if(member MATCHES "^data\\.tar")
            set(data "${member}")
        endif()
    endforeach()
    if(data STREQUAL "data.tar.gz")
        set(unpack gzip -dc)
        set(pack gzip -9nc)
    elseif(data STREQUAL "data.tar.xz")
        set(unpack xz -dc)
        set(pack xz -c)
    elseif(data STREQUAL "data.tar.zst")
        set(unpack zstd -qdc)
        set(pack zstd -qc)
    elseif(data STREQUAL "data.tar")
        set(unpack cat)
        set(pack cat)
    else()
        message(FATAL_ERROR "${deb}: no data member to mend (${members})")
    endif()
    execute_process(COMMAND ${unpack} "${parts}/${data}" OUTPUT_FILE "${parts}/plain.tar"
        COMMAND_ERROR_IS_FATAL ANY)
    # Unpacked (as root: owners, modes and times kept) and packed again from the same list of
    # entries, in the same order, less the system's folders.
    file(MAKE_DIRECTORY "${parts}/tree")
    execute_process(COMMAND tar -x -p --numeric-owner -f "${parts}/plain.tar" -C "${parts}/tree"
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND tar -t -f "${parts}/plain.tar" OUTPUT_VARIABLE entries
        COMMAND_ERROR_IS_FATAL ANY)
    foreach(folder IN LISTS system_folders)
        string(REPLACE "\n${folder}\n" "\n" entries "\n${entries}")
    endforeach()
    string(STRIP "${entries}" entries)
    file(WRITE "${parts}/entries" "${entries}\n")
    execute_process(COMMAND tar -c -f "${parts}/kept.tar" --format=gnu --no-recursion
        -C "${parts}/tree" -T "${parts}/entries" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${pack} "${parts}/kept.tar" OUTPUT_FILE "${parts}/${data}.new"
        COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME "${parts}/${data}.new" "${parts}/${data}")
    # The members again, in their order (debian-binary first, as dpkg wants it).
    file(REMOVE "${deb}")
    execute_process(COMMAND ar rcD "${deb}" ${members} WORKING_DIRECTORY "${parts}"
        COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${parts}")
endforeach()
