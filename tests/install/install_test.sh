#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it the README's way, with
# nothing set in the environment when anything runs: the C example built with
# pkg-config and with find_package(NqxVdd), and the installed nqx-vdd, also
# after the whole tree has moved.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1 | xargs dirname)
sample=$prefix/share/nqx-vdd/samples/ublox5-lea5h_gp-gptxt-antstatus-ok.nmea
passed=0
check() { echo "install test: $1"; passed=$((passed + 1)); }

# pkg-config finds a prefix off its default paths through PKG_CONFIG_PATH.
pc() { PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config "$@" nqx-vdd; }
cc -Wall -Wextra -Werror "$source/examples/nqx_vdd_example.c" $(pc --cflags --libs) -o "$work/example"

# An application's folder: the module, its two libraries, its settings.
mkdir "$work/app"
cp "$(pc --variable=module)" "$libdir/libNQX.so.0" "$libdir/libNQX_SMI.so.0" "$work/app/"
printf 'USE_LOGFILE_PLAYING=1\nSTANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n' > "$work/app/NQX_VDD.conf"
out=$(cd / && env -i "$work/example" "$work/app" "$sample")
echo "$out"
[ "$(echo "$out" | grep -c '^2010-08-21T08:37:2[3-7].000Z lat 51.9259')" -eq 5 ]
check "the example runs on an application folder with nothing set"

# A log with fewer fixes: the example says how many, and does not wait for more.
head -n 30 "$sample" > "$work/short.nmea"
short=$(cd / && env -i timeout 20 "$work/example" "$work/app" "$work/short.nmea" 2>"$work/short.err")
[ "$(echo "$short" | grep -c 'lat 51.9259')" -eq 2 ]
grep -q "the log held 2 fixes" "$work/short.err"
check "a short log: the example shows what it held and ends"

# The module loaded where it was installed finds its libraries there.
cp "$work/app/NQX_VDD.conf" "$(pc --variable=moduledir)/"
[ "$(cd / && env -i "$work/example" "$(pc --variable=moduledir)" "$sample" | wc -l)" -eq 5 ]
rm "$(pc --variable=moduledir)/NQX_VDD.conf"
check "the example runs on the installed module"

# Without its settings the player is not the source: the example says so.
mkdir "$work/bare"
cp "$work/app/"*.so* "$work/bare/"
if (cd / && env -i "$work/example" "$work/bare" "$sample" 2>"$work/err"); then
  echo "the example succeeded without settings"; exit 1
fi
grep -q "USE_LOGFILE_PLAYING=1" "$work/err"
env -i NQX_VDD_TRACE=stderr "$work/example" "$work/bare" "$sample" 2>"$work/trace" || true
grep -q "settings file \[$work/bare/NQX_VDD.conf\] cannot be opened" "$work/trace"
grep -q "the data source is the serial port" "$work/trace"
check "a missing NQX_VDD.conf is explained, and traced"

# find_package finds a prefix off its default paths through CMAKE_PREFIX_PATH.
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
configured=$(cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix")
module=$(echo "$configured" | sed -n 's/.*driver module: //p')
echo "driver module: $module"
[ -f "$module" ] && ! echo "$module" | grep -q '//'
cmake --build "$work/project/build" >/dev/null
[ "$(cd / && env -i "$work/project/build/app" "$work/app" "$sample" | wc -l)" -eq 5 ]
check "find_package builds the example; the module's path is clean"

# The installed program, run from elsewhere with nothing set, then moved.
fixes=$(cd / && env -i "$prefix/bin/nqx-vdd" replay --json --interval 1 | grep -c '"class":"TPV"')
[ "$fixes" -eq 20 ]
mv "$prefix" "$work/moved"
fixes=$(cd / && env -i "$work/moved/bin/nqx-vdd" replay --json --interval 1 | grep -c '"class":"TPV"')
[ "$fixes" -eq 20 ]
[ "$(env -i "$work/moved/bin/nqx-vdd" --version)" = "nqx-vdd $(grep -o 'project(NqxVdd VERSION [0-9.]*' "$source/CMakeLists.txt" | cut -d' ' -f3)" ]
check "the installed nqx-vdd runs with nothing set, wherever the tree is"
(cd "$work" && env -i "$work/moved/bin/nqx-vdd" report -o "$work/report.html" >/dev/null)
grep -q 'Chart.js v3' "$work/report.html" && grep -q '"epochs":' "$work/report.html"
check "the installed nqx-vdd writes a report of the sample, Chart.js inside, with nothing set"
echo "install test: $passed passed, 0 failed"
