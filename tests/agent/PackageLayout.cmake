# Builds the .deb from a build tree into a scratch folder and checks its files, their modes and
# owners, and its maintainer scripts. Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -P this file.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Uncompressed and without the library dependency scan: the files and modes are what is checked
# here, and the sanitizer build's programs are large (CI builds the real package from the release
# build).
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
    -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D CPACK_DEBIAN_COMPRESSION_TYPE=none
    RESULT_VARIABLE packed OUTPUT_VARIABLE packOutput ERROR_VARIABLE packOutput)
if(NOT packed EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${packOutput}")
endif()
file(GLOB debs "${WORK_DIR}/olvane_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package, found: ${debs}")
endif()

execute_process(COMMAND dpkg-deb -c "${debs}" OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -c failed")
endif()
# "<mode> <owner> <path>" per entry; sizes and dates vary between builds.
string(REGEX REPLACE "([^ \n]+) ([^ \n]+) +[0-9]+ [0-9-]+ [0-9:]+ ([^\n]*)" "\\1 \\2 \\3" entries
    "${listing}")
string(STRIP "${entries}" entries)
set(expected [[
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/systemd/
drwxr-xr-x root/root ./etc/systemd/system/
-rw-r--r-- root/root ./etc/systemd/system/net.olvane.agent.service
drwxr-xr-x root/root ./opt/
drwxr-xr-x root/root ./opt/olvane/
drwxr-xr-x root/root ./opt/olvane/Olvane.app/
drwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/
-rw-r--r-- root/root ./opt/olvane/Olvane.app/Contents/Info.plist
drwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/MacOS/
-rwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/MacOS/Olvane
-rwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/MacOS/olvane-agent
drwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/Resources/
-rw-r--r-- root/root ./opt/olvane/Olvane.app/Contents/Resources/catalogue.json
-rw-r--r-- root/root ./opt/olvane/Olvane.app/Contents/Resources/finding-catalogue.json
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
lrwxrwxrwx root/root ./usr/bin/olvane-agent -> /opt/olvane/Olvane.app/Contents/MacOS/olvane-agent
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/applications/
-rw-r--r-- root/root ./usr/share/applications/com.olvane.desktop]])
string(STRIP "${expected}" expected)
if(NOT entries STREQUAL expected)
    message(FATAL_ERROR "package files differ.\nexpected:\n${expected}\nfound:\n${entries}")
endif()

execute_process(COMMAND dpkg-deb -I "${debs}" OUTPUT_VARIABLE info)
foreach(needle "conffiles" "postinst" "prerm" "postrm" "Depends: systemd")
    string(FIND "${info}" "${needle}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "package control lacks ${needle}:\n${info}")
    endif()
endforeach()
execute_process(COMMAND dpkg-deb --ctrl-tarfile "${debs}" OUTPUT_FILE "${WORK_DIR}/control.tar")
execute_process(COMMAND tar -xOf "${WORK_DIR}/control.tar" ./conffiles OUTPUT_VARIABLE conffiles)
if(NOT conffiles STREQUAL "/etc/systemd/system/net.olvane.agent.service\n")
    message(FATAL_ERROR "unexpected conffiles: ${conffiles}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
