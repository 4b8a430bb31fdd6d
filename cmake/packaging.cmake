# The Debian package: `cpack -G DEB` in the build folder gives
# nuv-audioctl_<version>_<arch>.deb with the daemon in /usr/sbin, auctl in
# /usr/bin and both manual pages. Its dependencies come from
# dpkg-shlibdeps (dpkg-dev): the Tcl 8.6 runtime (libtcl8.6) and alsa-lib
# (libasound2) that the daemon links, and the C and C++ runtimes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuv-audioctl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "nuv_audioctl maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "daemon that steers the sound card's mixer over UDP multicast")
set(CPACK_PACKAGE_DESCRIPTION
    "nuv_audioctl keeps the sound card's mixer (the OSS mixer /dev/mixer, or else an ALSA card) at the service of a controlling application on the same host, which sends it short text commands over UDP multicast (225.2.0.1:5010, TTL 0) and hears every port and gain change announced. auctl drives it from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "aumix")
include(CPack)
