# Shared helpers of the project's scripts.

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
    if [ -z "${INKBAND_APT_UPDATED:-}" ]; then
        $sudo apt-get update -qq
        export INKBAND_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Packages every build needs.
BASE_PACKAGES=(build-essential cmake ninja-build pkg-config googletest libgtest-dev
               zlib1g-dev liblzma-dev libpng-dev xz-utils
               libjpeg-dev libtiff-dev)

jobs_count() {
    nproc 2>/dev/null || echo 2
}
