# Shared helpers of the project's scripts.

# Stages that run side by side install one at a time (apt holds its lock
# while it works and fails, rather than waits, when another holds it).
APT_LOCK="${TMPDIR:-/tmp}/inkband-apt.lock"

# Fetches the package lists once per run (apt-cache needs them too).
apt_lists_once() {
    [ -n "${INKBAND_APT_UPDATED:-}" ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo flock "$APT_LOCK" apt-get update -qq
    export INKBAND_APT_UPDATED=1
}

# Installs the Debian packages given that are not installed yet.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    apt_lists_once
    $sudo env DEBIAN_FRONTEND=noninteractive flock "$APT_LOCK" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Packages every build needs.
BASE_PACKAGES=(build-essential cmake ninja-build pkg-config googletest libgtest-dev
               zlib1g-dev liblzma-dev libpng-dev xz-utils
               libjpeg-dev libtiff-dev)

jobs_count() {
    nproc 2>/dev/null || echo 2
}

# The Debian package with the sanitizer and libFuzzer runtimes of the
# installed clang: its name carries clang's major version. Debian 12 has them
# in libclang-rt-N-dev, apart from libclang-common-N-dev (which clang pulls
# in, so being installed says nothing); older releases in the latter.
clang_runtime_package() {
    local major name
    major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
    [ -n "$major" ] || return 1
    for name in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
        if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
            { apt_lists_once && apt-cache show "$name" >/dev/null 2>&1; }; then
            echo "$name"
            return 0
        fi
    done
    return 1
}

# Succeeds when clang's runtime folder holds the static runtimes named
# (e.g. asan fuzzer ubsan_standalone) for this machine's processor.
clang_runtimes_present() {
    local dir arch name
    dir=$(clang --print-runtime-dir 2>/dev/null) || return 1
    arch=$(uname -m)
    for name in "$@"; do
        [ -f "$dir/libclang_rt.$name-$arch.a" ] || { echo "missing: $dir/libclang_rt.$name-$arch.a" >&2; return 1; }
    done
}

# Makes a private directory for what a service run as another user (cupsd's
# filters, the printer application as nobody) must read or write, and prints
# its name: under /tmp, not in the clone, whose parents may be 0700 (as a
# home directory is), and traversable by every user. The caller removes it.
service_dir() {
    local dir
    dir=$(mktemp -d "/tmp/inkband-$1.XXXXXX")
    chmod 755 "$dir"
    echo "$dir"
}

# Ends a stage that cannot run: a failure under CI=true, else a skip.
skip_stage() {
    if [ "${CI:-}" = "true" ]; then
        echo "FAILED $*: a stage cannot be skipped under CI=true" >&2
        exit 1
    fi
    echo "SKIPPED $*"
    exit 0
}

# Configures, builds and tests a preset with warnings as errors (and the
# corpus folder of INKBAND_CORPUS_DIR, when set).
preset_workflow() {
    cmake --preset "$1" -DINKBAND_WERROR=ON ${INKBAND_CORPUS_DIR:+"-DINKBAND_CORPUS_DIR=$INKBAND_CORPUS_DIR"}
    cmake --build --preset "$1"
    ctest --preset "$1"
}
