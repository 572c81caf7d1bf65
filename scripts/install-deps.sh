#!/usr/bin/env bash
# Installs every Debian package that building, running and testing tovaconv
# needs. Does nothing when all of them are present already.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  # conversion core
  libpng-dev zlib1g-dev
  # flushes issued together through io_uring where the kernel allows it
  liburing-dev
  # dialog: Qt 6 Widgets with its Japanese texts, a Japanese font, a virtual
  # display for screenshots, the validators of the installed desktop files
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-ipafont-gothic fontconfig xvfb xauth
  desktop-file-utils appstream xdotool
  # the game's file types: the MIME database and GLib's look-up of it
  shared-mime-info libglib2.0-bin
  # the window manager that frames the dialog in the README's screenshots
  openbox
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pil imagemagick time pngcheck
  # the man page is rendered once in the install test
  groff-base
  # real Ogg and WAVE files made by others, for the sniffer tests
  sound-theme-freedesktop alsa-utils
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # Windows: the mingw-w64 cross compiler and windres, the tools that unpack
  # Debian's zlib and libpng sources, GoogleTest's sources, wine to run the
  # tests, zip for the download
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev googletest
  wine wine64 zip unzip
)

# The Windows build compiles zlib and libpng from Debian's own source
# packages, so apt needs a deb-src line beside every deb line it has. It is
# derived from the machine's own list: the same mirrors, suites and keys.
deb_src_list=/etc/apt/sources.list.d/tovaconv-deb-src.sources
have_deb_src() {
  grep -qs -E '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources
}
add_deb_src() {
  local entries=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    entries=$(sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)
  elif [ -f /etc/apt/sources.list ]; then
    entries=$(sed -n -e 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list)
  fi
  if [ -z "$entries" ]; then
    echo "install-deps: no apt source list to derive a deb-src entry from" >&2
    return 1
  fi
  local target=$deb_src_list
  [ -f /etc/apt/sources.list.d/debian.sources ] || target=${deb_src_list%.sources}.list
  printf '%s\n' "$entries" | $sudo tee "$target" >/dev/null
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

need_update=0
if ! have_deb_src; then
  add_deb_src
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ $need_update -eq 0 ] || $sudo apt-get update
  exit 0
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
