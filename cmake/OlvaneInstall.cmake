# The installed layout on Debian, and the .deb made from it. Paths are below the install prefix,
# which is "/" unless set: the bundle in /opt/olvane (the agent finds it three levels above its
# executable), the agent's unit where the app looks for it, the desktop entry and a command-line
# link for the agent's verbs.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()

set(OLVANE_INSTALL_BUNDLE "opt/olvane")

install(DIRECTORY "${OLVANE_BUNDLE_DIR}" DESTINATION "${OLVANE_INSTALL_BUNDLE}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE
    PATTERN "MacOS/*" EXCLUDE
    # What `scripts/run` writes for the development platform; a package never carries it.
    PATTERN "Resources/config.plist" EXCLUDE)
# The programs themselves, so that installing builds them first.
install(TARGETS Olvane olvane-agent olvane-public-address olvane-keychain RUNTIME DESTINATION "${OLVANE_INSTALL_BUNDLE}/Olvane.app/Contents/MacOS"
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
        WORLD_EXECUTE)
# Where packages ship units; /etc/systemd/system is the administrator's to override it.
install(FILES "${PROJECT_SOURCE_DIR}/resources/net.olvane.agent.service"
    DESTINATION "lib/systemd/system"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The package's copyright, its changelog (compressed without a time stamp, as Debian wants it)
# and the one lintian finding that a vendor package in /opt answers for.
execute_process(COMMAND gzip -9nc "${PROJECT_SOURCE_DIR}/resources/package/changelog"
    OUTPUT_FILE "${CMAKE_BINARY_DIR}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${PROJECT_SOURCE_DIR}/resources/package/copyright" "${CMAKE_BINARY_DIR}/changelog.gz"
    DESTINATION "usr/share/doc/olvane"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${PROJECT_SOURCE_DIR}/resources/package/lintian-overrides"
    DESTINATION "usr/share/lintian/overrides" RENAME "olvane"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The polkit action behind the device-owner check of decisions taken from a notification.
install(FILES "${PROJECT_SOURCE_DIR}/resources/net.olvane.app.confirm-device-owner.policy"
    DESTINATION "usr/share/polkit-1/actions"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The desktop entry that makes the installed app open olvane: links (scripts/run writes the same
# template for the build tree).
set(OLVANE_DESKTOP_EXEC "/${OLVANE_INSTALL_BUNDLE}/Olvane.app/Contents/MacOS/Olvane")
configure_file("${PROJECT_SOURCE_DIR}/resources/com.olvane.desktop.in"
    "${CMAKE_BINARY_DIR}/com.olvane.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/com.olvane.desktop"
    DESTINATION "usr/share/applications"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(CODE [[
    set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/usr/bin")
    file(MAKE_DIRECTORY "${bin}")
    file(CREATE_LINK "/opt/olvane/Olvane.app/Contents/MacOS/olvane-agent" "${bin}/olvane-agent"
        SYMBOLIC)
]])

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "olvane")
set(CPACK_PACKAGE_VENDOR "Olvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IT help desk app and device agent for managed computers")
set(CPACK_PACKAGE_DESCRIPTION "Olvane gives the person at a managed computer a place to ask for IT help, runs
checks of the computer's network, storage and settings, and shows their
results.
.
The package also holds the Olvane agent, a system service that reports the
computer's state to the organisation's Olvane platform, runs its compliance
checks and collects logs for the person at the console. The agent reads its
settings from /etc/olvane/agent.plist.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Olvane <packages@olvane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zsh runs every catalogue check; the maintainer scripts use deb-systemd-helper/-invoke; the app
# opens libcurl, libpulse, libcrypto and libzip when first needed, so no library link names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "systemd, zsh, init-system-helpers (>= 1.54~), libcurl4 (>= 7.85), libpulse0, libssl3 (>= 3.0), libzip4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/cmake/deb/preinst;${PROJECT_SOURCE_DIR}/cmake/deb/postinst;${PROJECT_SOURCE_DIR}/cmake/deb/prerm;${PROJECT_SOURCE_DIR}/cmake/deb/postrm")
# Programs without their symbols; no debug package is made.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package never lists /opt itself, so that its purge leaves the system's /opt.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/deb/SystemFolders.cmake")
# Only the installed layout: no test programs, no benchmarks.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
