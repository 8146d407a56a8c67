#!/usr/bin/env bash
# Installing as an administrator or a package build installs: a build
# configured with the prefix /usr, installed once with --prefix STAGE and
# once with DESTDIR. Every file must land under the stage, every installed
# program must carry a RUNPATH relative to its own place and find every
# library (ldd), the systemd unit must pass systemd-analyze and start the
# installed program as the user it makes, and the staged tool and filter
# print a job from the staged files alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

# Every component: the filter needs libcups (and cups-config), the printer
# application PAPPL; systemd-analyze reads the unit.
ensure_packages "${BASE_PACKAGES[@]}" libcups2-dev libpappl-dev ghostscript systemd >/dev/null
# The Release stage's build, configured anew with the prefix /usr: the prefix
# changes what is installed where (and the unit's program), not what is
# compiled, so this links at most. Without a Release build, a build of its own.
build=build/release
if [ ! -f "$build/CMakeCache.txt" ]; then
    build=build/install
    cmake --preset release -B "$build" -DINKBAND_BUILD_TESTS=OFF -DINKBAND_WERROR=ON >/dev/null
fi
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(jobs_count)" >/dev/null

work=$(service_dir install)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "install: $*"; status=1; }

# Every file of the manifest lies below PREFIX and is there under DESTDIR
# (the manifest names the files without DESTDIR).
check_manifest() {
    local prefix=$1 destdir=$2 how=$3 outside missing
    outside=$(grep -v "^$prefix/" "$build/install_manifest.txt" || true)
    [ -z "$outside" ] || fail "$how: installed outside $destdir$prefix: $outside"
    missing=$(while IFS= read -r file; do [ -e "$destdir$file" ] || echo "$file"; done <"$build/install_manifest.txt")
    [ -z "$missing" ] || fail "$how: not under $destdir: $missing"
    echo "install: $how: $(wc -l <"$build/install_manifest.txt") files, all under the stage"
}

stage="$work/prefix"
cmake --install "$build" --prefix "$stage" >/dev/null
check_manifest "$stage" "" "--prefix STAGE"
destdir="$work/destdir"
DESTDIR="$destdir" cmake --install "$build" >/dev/null
check_manifest /usr "$destdir" "DESTDIR=STAGE"

# The place of each component below the prefix.
for file in bin/inkband bin/inkband-printer-app lib/cups/filter/rastertoinkband share/ppd/inkband/inkband.ppd \
        include/inkband/output.h lib/systemd/system/inkband-printer-app.service \
        lib/sysusers.d/inkband-printer-app.conf lib/tmpfiles.d/inkband-printer-app.conf; do
    [ -e "$stage/$file" ] || fail "not installed: <prefix>/$file"
done

# Every installed program and library: a RUNPATH relative to its place, and
# every library found, libinkband from the stage.
while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q $'^\x7fELF' || continue
    name=${file#"$stage"/}
    runpath=$(readelf -d "$file" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
    if [ -n "$runpath" ] && [[ "$runpath" != '$ORIGIN'* ]]; then fail "$name: RUNPATH $runpath is not relative"; fi
    if [[ "$name" != lib/*/libinkband* && "$name" != lib/libinkband* ]] && [ -z "$runpath" ]; then
        fail "$name: no RUNPATH"
    fi
    libraries=$(ldd "$file" 2>&1) || fail "$name: ldd failed: $libraries"
    if grep -q "not found" <<<"$libraries"; then fail "$name: $(grep "not found" <<<"$libraries" | tr -s ' \t' ' ')"; fi
    loaded=$(sed -n 's/^[[:space:]]*libinkband\.so[^ ]* => \([^ ]*\) .*/\1/p' <<<"$libraries")
    if [ -n "$loaded" ] && [[ "$(readlink -f "$loaded")" != "$stage"/* ]]; then
        fail "$name: loads $loaded, not the staged library"
    fi
    echo "install: $name: ${runpath:-no RUNPATH}, every library found"
done < <(find "$stage" -type f -print0)

# The unit starts the installed program as the user sysusers.d makes.
unit="$stage/lib/systemd/system/inkband-printer-app.service"
if [ -f "$unit" ]; then
    program=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unit")
    [ "$program" = /usr/bin/inkband-printer-app ] || fail "the unit starts $program, not /usr/bin/inkband-printer-app"
    user=$(sed -n 's/^User=//p' "$unit")
    grep -q "^u $user " "$stage/lib/sysusers.d/inkband-printer-app.conf" 2>/dev/null ||
        fail "sysusers.d does not make the unit's user $user"
    grep -q "^Restart=on-failure" "$unit" || fail "the unit is not restarted on failure"
    "$stage/bin/inkband-printer-app" --version >/dev/null || fail "the staged printer application does not start"
    # systemd's own reading of the unit, the staged program in its place.
    mkdir -p "$work/unit"
    sed "s|^ExecStart=/usr/bin/|ExecStart=$stage/bin/|" "$unit" >"$work/unit/inkband-printer-app.service"
    if ! verified=$(systemd-analyze verify "$work/unit/inkband-printer-app.service" 2>&1) || [ -n "$verified" ]; then
        fail "systemd-analyze finds fault with the unit: $verified"
    fi
fi

# A job through the staged tool: the sample chart printed, checked, rendered.
tool="$stage/bin/inkband"
"$build/examples/inkband_chart" >"$work/chart.pam"
"$tool" print -q -m CMYK2 -o "$work/chart.prn" "$work/chart.pam" || fail "the staged tool cannot print"
"$tool" dump --check --summary "$work/chart.prn" >/dev/null || fail "the staged tool's stream is faulty"
"$tool" render -q -m CMYK2 -o "$work/chart.png" "$work/chart.prn" || fail "the staged tool cannot render"
echo "install: the staged tool printed, checked and rendered the sample chart"

# A job through the staged filter: a CUPS raster of a PostScript page, as a
# queue's rasteriser hands it over.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -r150 -dcupsColorSpace=6 -dcupsBitsPerColor=1 \
    -sOutputFile="$work/page.ras" tests/filter/documents/colour.ps 2>"$work/gs.log" ||
    fail "Ghostscript made no CUPS raster: $(tail -5 "$work/gs.log")"
if "$stage/lib/cups/filter/rastertoinkband" 1 user title 1 "" "$work/page.ras" >"$work/page.prn" 2>"$work/filter.log" &&
    "$tool" dump --check --summary "$work/page.prn" >"$work/page.dump"; then
    echo "install: the staged filter printed $(grep -c '^page' "$work/page.dump" || true) page(s) of a CUPS raster"
else
    fail "the staged filter's job failed: $(tail -5 "$work/filter.log")"
fi

[ "$status" -eq 0 ] || { echo "install: FAILED"; exit 1; }
echo "install: every component installs under the stage and runs from it"
