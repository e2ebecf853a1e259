#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that building, running and testing need, and nothing when
# they are all there already. Sourced by scripts/run and scripts/test.

ORLUNE_BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config
    libfmt-dev nlohmann-json3-dev
    libglib2.0-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
    libx11-dev libwayland-dev # the display connection's loss (shell/gtk/display_gtk.cpp)
    libcurl4-openssl-dev libsodium-dev libbrotli-dev libzip-dev libidn2-dev
    python3 # writes THIRD-PARTY-NOTICES.txt (tools/third_party_notices.py)
)
ORLUNE_RUN_PACKAGES=(xvfb xauth openbox glib-networking
    bubblewrap xdg-dbus-proxy) # the last two: the web-process sandbox
# The Windows build: mingw-w64, Wine to run its tests, what cross-building Debian's library
# sources needs (dpkg-dev for apt-get source, the autotools), and pefile to read the .exe.
ORLUNE_WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine libz-mingw-w64-dev
    dpkg-dev autoconf automake libtool python3-pefile
    nsis wixl # the installers (packaging/windows/make-installers)
    osslsigncode # Authenticode: signing, the check of WebView2Loader.dll's signature, the tests' checks
    msitools # msiinfo reads the MSI's summary information in the tests
)
# scripts/release: signing (minisign; Authenticode: osslsigncode, openssl reads the certificate),
# the Debian package's tools (dpkg-shlibdeps, strip).
ORLUNE_RELEASE_PACKAGES=(minisign osslsigncode openssl dpkg-dev binutils python3)
ORLUNE_TEST_PACKAGES=(
    libgtest-dev libgmock-dev libbenchmark-dev
    lintian appstream groff-base man-db
    apparmor # apparmor_parser reads the Debian package's profile
    clang-16 libclang-rt-16-dev
    minisign openssl nodejs python3
    strace # the release test reads which command lines the release run started
    xdotool wmctrl imagemagick x11-utils dbus python3-gi iproute2 util-linux gdb
    weston # a headless Wayland compositor (the window-state scenario's compositor loss)
    sway grim mako-notifier # the program on Wayland: a compositor, its screenshots, its notifications
    xdg-utils libglib2.0-bin desktop-file-utils
    p7zip-full # lists what the NSIS installer of a release unpacks
    chromium
    libgtk-3-bin gir1.2-gtk-3.0 # gtk-launch and GTK's icon theme (the installed package's scenario)
    hunspell-en-us # the notification scenario checks spelling in en_US
    libxext-dev # bench/paint_watch.c (MIT-SHM screen grabs)
    pcmanfm xclip # the files scenario: drags from a real file manager, the clipboard
)
# The tray and notifications in a real desktop's programs: the panel, the notification server, the
# accessibility bus to read the server's bubbles, tesseract to read the panel's menu off the screen.
ORLUNE_TEST_PACKAGES+=(xfce4-panel xfce4-notifyd at-spi2-core gir1.2-atspi-2.0
    tesseract-ocr tesseract-ocr-eng)

# npm installs the URL differential's pinned reference parser into the build folder. Debian has
# it as the package npm; a node from elsewhere brings its own, which that package would clash
# with, so it is installed only when no npm is there.
orlune_install_npm() {
    command -v npm >/dev/null || orlune_install_packages npm
}

# orlune_install_packages NAME...: apt-get install whichever of NAME are missing.
orlune_install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q >/dev/null &&
        "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
            "${missing[@]}" >/dev/null
}
