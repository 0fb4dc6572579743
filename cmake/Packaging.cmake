# The Debian package: `cmake --build BUILD --target package` (or `make package`)
# writes freqcounter_VERSION_ARCH.deb into the build directory. It holds
# everything `cmake --install` installs, under /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME freqcounter)
set(CPACK_PACKAGE_VENDOR "freqcounter developers")
set(CPACK_PACKAGE_CONTACT "freqcounter developers <freqcounter@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "display for a serial bench frequency counter")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The extended description; CPack puts the summary above it and indents the
# continuation lines of the control file itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Shows each measurement that a bench frequency counter sends over a serial
line (three binary bytes at 1200 bit/s) twice, in two large green-on-black
readouts: as a frequency in hertz and as the matching period in microseconds
or milliseconds. Also holds freqcounter-sim, a virtual counter on a
pseudo-terminal for trying the display without the hardware, and
freqcounter-log, which records the counter's readings to CSV without a
window.")

# dpkg-shlibdeps derives the libraries' packages (Qt 6 Core, Gui, Widgets,
# SerialPort, libc, libstdc++) from the binaries; Debian's libqt6gui6 carries the
# xcb platform plugin too. What the window uses without linking it is listed by
# hand: the Arial-metric font of the readouts, and the Wayland platform plugin
# for desktops without X11.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, ca-certificates")

include(CPack)
