# Builds the .deb from a build tree into a scratch folder and checks its files, their modes and
# owners, its control data and maintainer scripts, and lintian's review of it (no errors). Run as:
# cmake -DBUILD_DIR=... -DWORK_DIR=... -P this file.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Uncompressed, since the sanitizer build's programs are large (CI builds and reviews the real
# package from the release build); the library dependency scan stays, as lintian checks it.
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
    -D CPACK_DEBIAN_COMPRESSION_TYPE=none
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
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/net.olvane.agent.service
drwxr-xr-x root/root ./opt/olvane/
drwxr-xr-x root/root ./opt/olvane/Olvane.app/
drwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/
-rw-r--r-- root/root ./opt/olvane/Olvane.app/Contents/Info.plist
drwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/MacOS/
-rwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/MacOS/Olvane
-rwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/MacOS/olvane-agent
-rwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/MacOS/olvane-keychain
-rwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/MacOS/olvane-public-address
drwxr-xr-x root/root ./opt/olvane/Olvane.app/Contents/Resources/
-rw-r--r-- root/root ./opt/olvane/Olvane.app/Contents/Resources/catalogue.json
-rw-r--r-- root/root ./opt/olvane/Olvane.app/Contents/Resources/finding-catalogue.json
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
lrwxrwxrwx root/root ./usr/bin/olvane-agent -> /opt/olvane/Olvane.app/Contents/MacOS/olvane-agent
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/applications/
-rw-r--r-- root/root ./usr/share/applications/com.olvane.desktop
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/olvane/
-rw-r--r-- root/root ./usr/share/doc/olvane/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/olvane/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/olvane
drwxr-xr-x root/root ./usr/share/polkit-1/
drwxr-xr-x root/root ./usr/share/polkit-1/actions/
-rw-r--r-- root/root ./usr/share/polkit-1/actions/net.olvane.app.confirm-device-owner.policy]])
string(STRIP "${expected}" expected)
if(NOT entries STREQUAL expected)
    message(FATAL_ERROR "package files differ.\nexpected:\n${expected}\nfound:\n${entries}")
endif()

execute_process(COMMAND dpkg-deb -I "${debs}" OUTPUT_VARIABLE info)
foreach(needle "preinst" "postinst" "prerm" "postrm" "Depends: " "zsh" "init-system-helpers")
    string(FIND "${info}" "${needle}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "package control lacks ${needle}:\n${info}")
    endif()
endforeach()
string(FIND "${info}" "conffiles" at)
if(NOT at EQUAL -1)
    message(FATAL_ERROR "the package ships no file in /etc, so it has no conffiles:\n${info}")
endif()
# The programs are stripped: no symbol table is left.
execute_process(COMMAND dpkg-deb -x "${debs}" "${WORK_DIR}/tree")
foreach(program Olvane olvane-agent)
    execute_process(COMMAND readelf -S "${WORK_DIR}/tree/opt/olvane/Olvane.app/Contents/MacOS/${program}"
        OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.symtab")
        message(FATAL_ERROR "${program} is not stripped")
    endif()
endforeach()

# This scratch package is left uncompressed on purpose.
execute_process(COMMAND lintian --fail-on error --tag-display-limit 0
    --suppress-tags uses-no-compression-for-data-tarball "${debs}"
    RESULT_VARIABLE reviewed OUTPUT_VARIABLE review ERROR_VARIABLE review)
if(NOT reviewed EQUAL 0)
    message(FATAL_ERROR "lintian found errors:\n${review}")
endif()
message(STATUS "lintian:\n${review}")

# Unpacked and purged below a private root (base-files makes /opt and lists nothing in it; one
# that an older package's purge took is made again): the purge takes the package's own folders
# and leaves /opt.
set(root "${WORK_DIR}/root")
file(MAKE_DIRECTORY "${root}/var/lib/dpkg/info" "${root}/var/lib/dpkg/updates")
file(TOUCH "${root}/var/lib/dpkg/status")
foreach(step "--unpack;${debs}" "--purge;olvane")
    execute_process(COMMAND dpkg --root=${root} --force-script-chrootless --log=/dev/null ${step}
        RESULT_VARIABLE stepped OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT stepped EQUAL 0)
        message(FATAL_ERROR "dpkg ${step} below ${root} failed:\n${said}")
    endif()
endforeach()
if(NOT IS_DIRECTORY "${root}/opt")
    message(FATAL_ERROR "purging the package removed /opt")
endif()
if(EXISTS "${root}/opt/olvane")
    message(FATAL_ERROR "purging the package left /opt/olvane")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
