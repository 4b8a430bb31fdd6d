# The Debian package: `cpack -G DEB` in the build folder gives
# nuv-audioctl_<version>_<arch>.deb with the daemon in /usr/sbin, auctl in
# /usr/bin, both manual pages, auctl's bash completion, the copyright file,
# the changelog, and the service (nuv_audioctl.service, not enabled: the
# controlling application starts it) with the maintainer scripts that
# create and, on purge, remove its system user. Its dependencies come from
# dpkg-shlibdeps (dpkg-dev): the Tcl 8.6 runtime (libtcl8.6) that the daemon
# links, the C runtime, and auctl's C++ and ncurses runtimes (the daemon has
# its C++ runtime built in); alsa-lib (libasound2), which
# the daemon loads only when it turns to an ALSA card, is named by hand,
# since no link shows it. `lintian --pedantic` finds no error or warning in it.
# The Maintainer field names whoever builds the package, as Debian's own
# tools take it: DEBFULLNAME and DEBEMAIL (or NAME and EMAIL), else the
# name and address git has for the source tree; -DNUV_PACKAGE_MAINTAINER
# overrides both. Without any, the build says so and names the user on
# this host.
function(nuv_default_maintainer out)
  foreach(pair "DEBFULLNAME;DEBEMAIL" "NAME;EMAIL")
    list(GET pair 0 name_var)
    list(GET pair 1 mail_var)
    if(DEFINED ENV{${mail_var}} AND NOT "$ENV{${mail_var}}" STREQUAL "")
      set(name "$ENV{${name_var}}")
      if(name STREQUAL "")
        set(name "$ENV{USER}")
      endif()
      set(${out} "${name} <$ENV{${mail_var}}>" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${PROJECT_SOURCE_DIR} config user.name
                    OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${PROJECT_SOURCE_DIR} config user.email
                    OUTPUT_VARIABLE mail OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT name STREQUAL "" AND NOT mail STREQUAL "")
      set(${out} "${name} <${mail}>" PARENT_SCOPE)
      return()
    endif()
  endif()
  cmake_host_system_information(RESULT host QUERY FQDN)
  message(STATUS "The package's Maintainer: set DEBFULLNAME and DEBEMAIL, or -DNUV_PACKAGE_MAINTAINER")
  set(${out} "$ENV{USER} <$ENV{USER}@${host}>" PARENT_SCOPE)
endfunction()
nuv_default_maintainer(nuv_maintainer)
set(NUV_PACKAGE_MAINTAINER "${nuv_maintainer}"
    CACHE STRING "the Maintainer field of the Debian package (default: whoever builds it)")

# What Debian wants in /usr/share/doc/<package>: the copyright, and the
# changelog compressed without a name or time stamp.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/nuv-audioctl)
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package changelog" VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz} DESTINATION ${doc_dir})
# The unit names the daemon where this install puts it (/usr/sbin in the
# package, /usr/local/sbin for a plain `cmake --install`): made at install
# time, when the prefix is known, and put where systemd looks for units.
set(unit ${CMAKE_BINARY_DIR}/packaging/nuv_audioctl.service)
install(CODE "
  set(NUV_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/nuv_audioctl.service.in ${unit} @ONLY)")
install(FILES ${unit} DESTINATION lib/systemd/system)

# A stripped install (cpack, cmake --install --strip) also drops the
# compilers' .comment sections, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${CMAKE_INSTALL_BINDIR}/auctl ${CMAKE_INSTALL_SBINDIR}/nuv_audioctl)
      execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                      \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program})
    endforeach()
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuv-audioctl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NUV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NUV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "daemon that steers the sound card's mixer over UDP multicast")
# The extended description below the summary, one line per line of the
# control file (CPack indents them; "." is an empty line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"nuv_audioctl keeps the sound card's mixer (the OSS mixer /dev/mixer, or
else an ALSA card) at the service of a controlling application on the same
host, which sends it short text commands over UDP multicast
(225.2.0.1:5010, TTL 0) and hears every port and gain change announced.
.
auctl drives the daemon from the command line: set gains and ports, show
the current state, watch the announcements, or follow everything in a
full-screen view.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst creates the service's user with adduser; alsa-lib is loaded at
# run time, not linked; CPack adds the libraries dpkg-shlibdeps finds to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libasound2 (>= 1.0.16) | libasound2t64")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "aumix, bash-completion")
# Directories the package creates are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
