# The Debian package (scripts/package.sh): `cpack -G DEB` in a build of the program alone gives
# mirelune_<version>_<arch>.deb. Its Depends come from the libraries the program really links
# (dpkg-shlibdeps), plus Qt's platform plugins, which are loaded at run time and so invisible to it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Mirelune developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music player with a live 3D spectrum waterfall")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Mirelune developers <mirelune@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/mirelune/mirelune")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qt6-qpa-plugins holds the X11 platform plugin, qt6-wayland the Wayland one. Without a plugin for
# its session the program aborts at start ("no Qt platform plugin could be initialized"): on a
# Wayland session without XWayland, without qt6-wayland. A Depends rather than a Recommends: an
# install without recommended packages would otherwise give a program that cannot start, and the
# plugin is small.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
# MIDI needs a General MIDI SoundFont: FluidR3 sounds better, TimGM6mb is small.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fluid-soundfont-gm | timgm6mb-soundfont")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Mirelune plays one music file at a time and shows the spectrum of what you
hear as a three-dimensional waterfall that scrolls away from the viewer,
coloured from green through yellow to red as the music gets louder.
.
It plays tracker modules (MOD, S3M, XM, IT), MIDI files through a General
MIDI SoundFont, MP3, WAV, FLAC, Ogg Vorbis, Opus and AIFF.")

include(CPack)
