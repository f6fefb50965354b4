#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds small applications against
# the installed tree: the C example with pkg-config, and a CMake project with
# find_package(NqxVdd). Then runs both, and the installed nqx-vdd.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1 | xargs dirname)

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -Wall -Wextra -Werror "$source/examples/nqx_vdd_example.c" $(pkg-config --cflags --libs nqx-vdd) -o "$work/example"

mkdir "$work/app"
cp "$(pkg-config --variable=module nqx-vdd)" "$work/app/"
echo "USE_LOGFILE_PLAYING=1" > "$work/app/NQX_VDD.conf"
# The module's own libraries live in the prefix, not on the system's path.
export LD_LIBRARY_PATH=$libdir
sample=$prefix/share/nqx-vdd/samples/ublox5-lea5h_gp-gptxt-antstatus-ok.nmea
out=$("$work/example" "$work/app" "$sample")
echo "$out"
[ "$(echo "$out" | grep -c '^2010-08-21 16:37:2[3-7] lat 51.9259')" -eq 5 ]

mkdir "$work/project"
cp "$source/examples/nqx_vdd_example.c" "$work/project/app.c"
cat > "$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(app C)
find_package(NqxVdd REQUIRED)
add_executable(app app.c)
target_link_libraries(app PRIVATE NqxVdd::NQX ${CMAKE_DL_LIBS})
target_include_directories(app PRIVATE ${NQXVDD_INCLUDE_DIR})
message(STATUS "driver module: ${NQXVDD_MODULE}")
CMAKE
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/project/build" >/dev/null
[ "$("$work/project/build/app" "$work/app" "$sample" | wc -l)" -eq 5 ]

fixes=$("$prefix/bin/nqx-vdd" replay --json --interval 0 | grep -c '"type":"fix"')
[ "$fixes" -eq 18 ]
echo "install test: 3 passed, 0 failed"
