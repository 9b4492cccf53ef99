#!/usr/bin/env bash
# Builds the static third-party libraries of the Windows build (MinGW-w64, x86_64) into a prefix
# and prints the prefix's path as its only line on standard output.
#
# Sources are Debian 12's source packages pinned in scripts/windows-sources.txt, fetched with
# `apt-get source` (its own apt lists, nothing of this machine's apt set-up changed), each .dsc
# checked against its pinned SHA256 and every file against the .dsc. Rubber Band comes from the
# release tarball that TOVARINE_RUBBERBAND_TARBALL names, checked against its pinned SHA256.
#
# The prefix is cached under TOVARINE_WINDOWS_CACHE (default /var/cache/tovarine-windows) as
# prefix-<key>, the key a hash of the pinned list, this script and the toolchain file, and
# made again whenever one of them changes. Build logs go to <cache>/logs.
set -euo pipefail
shopt -s inherit_errexit
root="$(cd "$(dirname "$0")/.." && pwd)"
list="$root/scripts/windows-sources.txt"
toolchain="$root/cmake/windows-x86_64-toolchain.cmake"
cache="${TOVARINE_WINDOWS_CACHE:-/var/cache/tovarine-windows}"
jobs=2

key=$(cat "$list" "$0" "$toolchain" | sha256sum | cut -c1-16)
prefix="$cache/prefix-$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

say() { echo "windows-third-party: $*" >&2; }
fail() { say "$*"; exit 1; }

pinned() { awk -v name="$1" '$1 == name { print $2, $3 }' "$list"; }

tarball="${TOVARINE_RUBBERBAND_TARBALL:-}"
[ -n "$tarball" ] || fail "set TOVARINE_RUBBERBAND_TARBALL to the path of rubberband-3.1.2.tar.gz (see the README)"
[ -f "$tarball" ] || fail "TOVARINE_RUBBERBAND_TARBALL names no file: $tarball"
read -r _ rubberbandSum < <(pinned rubberband)
echo "$rubberbandSum  $tarball" | sha256sum --check --quiet - > /dev/null 2>&1 \
    || fail "$tarball is not the pinned Rubber Band 3.1.2 release (SHA256 differs)"

mkdir -p "$cache/logs" "$cache/sources"
work="$cache/making-$$"
making="$work/prefix"
rm -rf "$cache"/making-*
mkdir -p "$work" "$making"
trap 'rm -rf "$work"' EXIT

# --- sources -----------------------------------------------------------------------------------
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/etc"
# The machine's own Debian archives, as source archives.
rm -f "$apt_dir/etc"/*
for file in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$file" ]; then sed 's/^Types:.*/Types: deb-src/' "$file" > "$apt_dir/etc/$(basename "$file")"; fi
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$file" ]; then sed -n 's/^deb \(.*\)$/deb-src \1/p' "$file" > "$apt_dir/etc/$(basename "$file" .list)-src.list"; fi
done
lists_updated=false
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/etc"
             -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
             -o APT::Sandbox::User=root)

# Fetches NAME=VERSION into the source cache unless its checked .dsc is there; prints the .dsc.
fetch() {
    local name="$1" version dscSum
    read -r version dscSum < <(pinned "$name")
    local dsc="$cache/sources/${name}_${version#*:}.dsc"
    if [ ! -f "$dsc" ] || ! echo "$dscSum  $dsc" | sha256sum --check --quiet - > /dev/null 2>&1; then
        if ! $lists_updated; then
            apt-get "${apt_options[@]}" update -qq >&2
            lists_updated=true
        fi
        # The detached .asc signatures are not served everywhere; the checksums below are what count.
        (cd "$cache/sources" && apt-get "${apt_options[@]}" source --download-only -qq "$name=$version" >&2) || true
        [ -f "$dsc" ] || fail "apt-get source did not fetch $name=$version"
        echo "$dscSum  $dsc" | sha256sum --check --quiet - > /dev/null 2>&1 || fail "$dsc differs from its pinned SHA256"
    fi
    # Every file the .dsc names, against the .dsc's own checksums (but the detached signatures).
    awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 && $3 !~ /\.asc$/ { print $1 "  " $3 }' "$dsc" \
        | (cd "$cache/sources" && sha256sum --check --quiet - >&2) || fail "a file of $name=$version differs from its .dsc"
    echo "$dsc"
}

# Unpacks NAME (Debian's patches applied) into the work folder and prints the source tree.
unpack() {
    local dsc tree
    dsc=$(fetch "$1")
    tree="$work/src/$1"
    mkdir -p "$work/src"
    dpkg-source --no-check -x "$dsc" "$tree" > /dev/null
    echo "$tree"
}

# Everything fetched and checked before anything is built.
for name in $(awk '!/^#/ && NF == 3 && $1 != "rubberband" { print $1 }' "$list"); do
    fetch "$name" > /dev/null
done

# --- building ------------------------------------------------------------------------------------
host=x86_64-w64-mingw32
export CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres"
export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="-I$making/include" LDFLAGS="-L$making/lib"
export PKG_CONFIG_LIBDIR="$making/lib/pkgconfig" PKG_CONFIG_PATH=""
export TOVARINE_WINDOWS_PREFIX="$making"
unset CCACHE_DISABLE

log() { echo "$cache/logs/$1.log"; }

# Runs "$@" in the current folder with its output in the library's log.
quietly() {
    local name="$1"; shift
    if ! "$@" >> "$(log "$name")" 2>&1; then
        tail -30 "$(log "$name")" >&2
        fail "building $name failed (log: $(log "$name"))"
    fi
}

autotools() {
    local name="$1" tree; shift
    tree=$(unpack "$name")
    say "building $name"
    : > "$(log "$name")"
    # Debian's patches touch the build files' dates; the shipped configure scripts are current.
    find "$tree" -name 'aclocal.m4' -o -name 'configure' -o -name 'Makefile.in' -o -name 'config.h.in' | xargs -r touch
    (cd "$tree" && quietly "$name" ./configure --host=$host --prefix="$making" --disable-shared --enable-static \
        --disable-dependency-tracking "$@" && quietly "$name" make -j$jobs && quietly "$name" make install)
}

cmake_library() {
    local name="$1" tree; shift
    tree=$(unpack "$name")
    say "building $name"
    : > "$(log "$name")"
    quietly "$name" cmake -S "$tree" -B "$work/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$making" -DCMAKE_PREFIX_PATH="$making" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_C_FLAGS="$CPPFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS" "$@"
    quietly "$name" cmake --build "$work/build/$name" -j $jobs
    quietly "$name" cmake --install "$work/build/$name"
}

# zlib: its Debian tarball has no win32 makefile; configure understands a MinGW CHOST.
tree=$(unpack zlib)
say "building zlib"
: > "$(log zlib)"
(cd "$tree" && CHOST=$host quietly zlib ./configure --static --prefix="$making" \
    && quietly zlib make -j$jobs libz.a && quietly zlib make install)

autotools libogg
autotools libvorbis
# Its configure adds _FORTIFY_SOURCE=2, which would need libssp.
CFLAGS="-O2 -D_FORTIFY_SOURCE=0" autotools opus --disable-doc --disable-extra-programs

# FLAC and libsndfile: static use needs FLAC__NO_DLL on every side, which FindFLAC ignores.
CPPFLAGS="$CPPFLAGS -DFLAC__NO_DLL" cmake_library flac -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DBUILD_CXXLIBS=OFF
# It keeps its stack protector, whose checks MinGW keeps in libssp.
sed -i -e 's/^Cflags: \(.*\)$/Cflags: \1 -DFLAC__NO_DLL/' -e 's/^Libs.private: \(.*\)$/Libs.private: \1 -lssp/' "$making/lib/pkgconfig/flac.pc"
CPPFLAGS="$CPPFLAGS -DFLAC__NO_DLL" cmake_library libsndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF \
    -DENABLE_CPACK=OFF -DINSTALL_PKGCONFIG_MODULE=ON

autotools mpg123 --disable-components --enable-libmpg123 --disable-network --disable-modules

# libspng's CMake fails for a static-only build: its one source file, compiled by hand.
tree=$(unpack libspng)
say "building libspng"
: > "$(log libspng)"
(cd "$tree" && quietly libspng "$CC" -O2 -DSPNG_STATIC -I"$making/include" -c spng/spng.c -o spng.o \
    && quietly libspng "$AR" rcs "$making/lib/libspng.a" spng.o && cp spng/spng.h "$making/include/")
cat > "$making/lib/pkgconfig/spng.pc" <<PC
prefix=$making
Name: spng
Description: PNG decoding and encoding
Version: 0.7.3
Requires.private: zlib
Libs: -L\${prefix}/lib -lspng
Cflags: -I\${prefix}/include -DSPNG_STATIC
PC

autotools libpng1.6

cmake_library libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
    -DCMAKE_ASM_NASM_COMPILER=nasm -DCMAKE_INSTALL_DEFAULT_LIBDIR=lib
# The framework's JPEG reader includes this internal header, which the install leaves out.
cp "$work/src/libjpeg-turbo/jpegint.h" "$making/include/"

cmake_library libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# curl: the library only, Schannel for TLS, the protocols the transport speaks.
tree=$(unpack curl)
say "building curl"
: > "$(log curl)"
find "$tree" -name 'aclocal.m4' -o -name 'configure' -o -name 'Makefile.in' -o -name 'curl_config.h.in' | xargs -r touch
(cd "$tree" && quietly curl ./configure --host=$host --prefix="$making" --disable-shared --enable-static \
        --disable-dependency-tracking --with-schannel --with-zlib="$making" \
        --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
        --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
        --disable-gopher --disable-mqtt --disable-manual --disable-docs --without-libpsl --without-brotli \
        --without-zstd --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2 \
    && quietly curl make -j$jobs -C lib && quietly curl make -C lib install \
    && quietly curl make -C include install && quietly curl make install-pkgconfigDATA)

cmake_library googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# cpp-httplib: one header, with the sockets library it needs.
tree=$(unpack cpp-httplib)
cp "$tree/httplib.h" "$making/include/"
cat > "$making/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$making
Name: cpp-httplib
Description: HTTP server and client in one header
Version: 0.11.4
Libs: -lws2_32
Cflags: -I\${prefix}/include
PC

autotools lame --disable-frontend --disable-gtktest --disable-analyzer-hooks --disable-decoder
cat > "$making/lib/pkgconfig/lame.pc" <<PC
prefix=$making
Name: lame
Description: MP3 encoder
Version: 3.100
Libs: -L\${prefix}/lib -lmp3lame
Cflags: -I\${prefix}/include
PC

# Rubber Band: its single-file build, with its own FFT and resampler.
say "building rubberband"
: > "$(log rubberband)"
mkdir -p "$work/src/rubberband"
tar -xzf "$tarball" -C "$work/src/rubberband" --strip-components=1
(cd "$work/src/rubberband" && quietly rubberband "$CXX" -O2 -std=c++14 -DNDEBUG -c single/RubberBandSingle.cpp -o rubberband.o \
    && quietly rubberband "$AR" rcs "$making/lib/librubberband.a" rubberband.o \
    && mkdir -p "$making/include/rubberband" && cp rubberband/*.h "$making/include/rubberband/")
cat > "$making/lib/pkgconfig/rubberband.pc" <<PC
prefix=$making
Name: rubberband
Description: Audio time-stretching and pitch-shifting
Version: 3.1.2
Libs: -L\${prefix}/lib -lrubberband
Cflags: -I\${prefix}/include
PC

# The .pc files name the prefix as it was built; point them at where it will stay.
grep -rl "$making" "$making/lib/pkgconfig" "$making/lib/cmake" 2>/dev/null | xargs -r sed -i "s|$making|$prefix|g"
touch "$making/.complete"
rm -rf "$cache"/prefix-*
mv "$making" "$prefix"
say "prefix ready: $prefix"
echo "$prefix"
