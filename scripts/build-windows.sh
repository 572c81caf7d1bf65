#!/usr/bin/env bash
# Cross-builds tovaconv for 64-bit Windows with Debian's mingw-w64 and writes
# dist/tovaconv-windows-x64.zip (both programs, a readme, our licence and
# the licences of everything linked in statically).
#
# zlib and libpng are compiled from Debian's own source packages and
# GoogleTest from Debian's googletest package, all as static libraries, so
# the programs import system DLLs only. They are built once into
# $TOVACONV_WINDOWS_DEPS (default: build-windows/deps) and reused.
#
# Usage: scripts/build-windows.sh [build directory, default build-windows]
#        [further CMake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-windows}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
deps=${TOVACONV_WINDOWS_DEPS:-$dir/deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
jobs=$(nproc)

# wine runs the test discovery during the build and the tests afterwards;
# a prefix of the build's own keeps the user's ~/.wine out of it.
export WINEPREFIX=${WINEPREFIX:-$dir/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Unpacks Debian's source package $1 into $deps/sources and prints the
# directory. Tries the preferred version first, then every other version the
# package lists know, since a mirror may lack the newest one.
fetch_source() {
  local package=$1 found
  mkdir -p "$deps/sources/$package"
  found=$(find "$deps/sources/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  if [ -z "$found" ]; then
    (
      cd "$deps/sources/$package"
      if ! apt-get source "$package" >apt-source.log 2>&1; then
        local fetched=0 version
        for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p'); do
          if apt-get source "$package=$version" >>apt-source.log 2>&1; then
            fetched=1
            break
          fi
        done
        if [ $fetched -eq 0 ]; then
          cat apt-source.log >&2
          echo "build-windows: cannot fetch the source package $package" >&2
          exit 1
        fi
      fi
    )
    found=$(find "$deps/sources/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  fi
  echo "$found"
}

build_zlib() {
  local source
  source=$(fetch_source zlib)
  rm -rf "$deps/build/zlib"
  mkdir -p "$deps/build"
  cp -a "$source" "$deps/build/zlib"
  (
    cd "$deps/build/zlib"
    CHOST=$triple CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib CFLAGS=-O2 \
      ./configure --static --prefix="$prefix" >configure.log
    make -j "$jobs" libz.a >make.log
    make install >>make.log
  )
  mkdir -p "$prefix/licences"
  cp "$source/LICENSE" "$prefix/licences/zlib-LICENSE.txt"
}

build_libpng() {
  local source
  source=$(fetch_source libpng1.6)
  cmake -S "$source" -B "$deps/build/libpng" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTOVACONV_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -DZLIB_ROOT="$prefix" >/dev/null
  cmake --build "$deps/build/libpng" -j "$jobs" >/dev/null
  cmake --install "$deps/build/libpng" >/dev/null
  mkdir -p "$prefix/licences"
  cp "$source/LICENSE" "$prefix/licences/libpng-LICENSE.txt"
}

build_googletest() {
  cmake -S /usr/src/googletest -B "$deps/build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTOVACONV_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$deps/build/googletest" -j "$jobs" >/dev/null
  cmake --install "$deps/build/googletest" >/dev/null
}

# Each library is rebuilt only when its stamp is missing.
build_once() {
  local name=$1
  [ -f "$deps/$name.done" ] && return 0
  echo "build-windows: building $name for Windows"
  "build_$name"
  touch "$deps/$name.done"
}
build_once zlib
build_once libpng
build_once googletest

# The test discovery of a parallel build must not race to set the prefix up.
if command -v wine >/dev/null && [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi

# -O2 as in the Linux build, which the benchmarks measure. (At -O3 GCC 12
# inlines std::string's concatenation deep enough to report overlaps and
# overflows inside libstdc++ that cannot happen: -Wrestrict, -Wstringop-overflow
# and -Warray-bounds on every "text" + std::string.)
cmake -S . -B "$dir/tovaconv" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTOVACONV_WINDOWS_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTOVACONV_BUILD_BENCH=OFF -DTOVACONV_BUILD_TESTS=ON -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$dir/tovaconv/bin" \
  "${@:2}" >/dev/null
cmake --build "$dir/tovaconv" -j "$jobs"

# The programs must need nothing but Windows itself.
programs=()
for program in tovaconv tovaconv-gui; do
  [ -f "$dir/tovaconv/bin/$program.exe" ] && programs+=("$dir/tovaconv/bin/$program.exe")
done
for exe in "${programs[@]}"; do
  imports=$($triple-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  for dll in $imports; do
    case "${dll,,}" in
      kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll | shell32.dll | \
        shlwapi.dll | ole32.dll | oleaut32.dll | advapi32.dll | uxtheme.dll | msvcrt.dll | winmm.dll | \
        api-ms-win-*.dll) ;;
      *)
        echo "build-windows: $(basename "$exe") imports $dll, which Windows does not have" >&2
        exit 1
        ;;
    esac
  done
done

# The download: the programs, the readme and the licences, in one folder.
stage=$dir/zip/tovaconv
rm -rf "$dir/zip"
mkdir -p "$stage"
cp "${programs[@]}" "$stage/"
for exe in "$stage"/*.exe; do $triple-strip "$exe"; done
# Notepad of every Windows version reads UTF-8 with a byte order mark and
# CRLF line ends.
{
  printf '\xEF\xBB\xBF'
  sed 's/$/\r/' "$root/scripts/windows-readme.txt"
} >"$stage/README.txt"
# The licences: ours, and those of everything linked in statically: zlib,
# libpng, the mingw-w64 runtime and winpthreads (Debian's copyright file of
# mingw-w64 covers both), and GCC's runtime libraries (libstdc++, libgcc),
# whose runtime library exception is taken from Debian's gcc-mingw-w64
# copyright file. Notepad before Windows 10 needs CR LF.
crlf() { sed 's/\r*$/\r/'; }
crlf <"$root/LICENSE" >"$stage/LICENSE.txt"
crlf <"$prefix/licences/zlib-LICENSE.txt" >"$stage/zlib-LICENSE.txt"
crlf <"$prefix/licences/libpng-LICENSE.txt" >"$stage/libpng-LICENSE.txt"
mingw_copyright=/usr/share/doc/mingw-w64-common/copyright
gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
for file in "$mingw_copyright" "$gcc_copyright"; do
  [ -f "$file" ] || { echo "build-windows: $file is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
crlf <"$mingw_copyright" >"$stage/mingw-w64-LICENSE.txt"
exception=$(awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ {on = 1} on {print}
  on && /^2\. No Weakening/ {ending = 1} ending && /^$/ {if (++blank == 2) exit}' "$gcc_copyright")
if ! grep -q 'No Weakening' <<<"$exception"; then
  echo "build-windows: no runtime library exception in $gcc_copyright" >&2
  exit 1
fi
{
  cat <<'NOTE'
The programs contain parts of GCC's runtime libraries (libstdc++, libgcc),
which are licensed under the GNU General Public License, version 3, with the
GCC Runtime Library Exception below. The exception permits them to be
combined with a program under terms of the program's own choice.
(Text from Debian's gcc-mingw-w64 copyright file.)

NOTE
  printf '%s\n' "$exception"
} | crlf >"$stage/gcc-runtime-LICENSE.txt"
mkdir -p "$root/dist"
rm -f "$root/dist/tovaconv-windows-x64.zip"
(cd "$dir/zip" && zip -q -r -X "$root/dist/tovaconv-windows-x64.zip" tovaconv)
echo "build-windows: wrote dist/tovaconv-windows-x64.zip"
