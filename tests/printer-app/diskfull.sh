#!/usr/bin/env bash
# diskfull.sh WORK: a file: device on a full disk (a small tmpfs, so root is
# needed). A job whose stream does not fit, and a job whose few bytes wait in
# the device's buffer when the disk is already full, both end aborted with
# the reason, and no stream has the final name; with room again the same
# server prints.
source "$(dirname "$0")/lib.sh"
work=$(server_dir "$1")  # the servers keep their files in it
if [ "$(id -u)" -ne 0 ]; then
    [ "${CI:-}" = true ] && fail "the disk-full test mounts a tmpfs and needs root"
    echo "skipped: the disk-full test mounts a tmpfs and needs root"
    exit 0
fi
server=$work/server
disk=$work/disk
umount "$disk" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$disk"
mount -t tmpfs -o size=1m,mode=0777 tmpfs "$disk" || fail "cannot mount a tmpfs on $disk"
trap 'end_servers; umount "$disk" 2>/dev/null || true' EXIT
start_server "$server"
as_server_user env TMPDIR="$server/tmp" "$APP" add -d full -v "file://$disk" -m inkband-cmyk \
    || fail "adding the printer on the small disk"
sleep 1
test_page "$work/page.pwg"
pid=$(cat "$server/pid")

expect_full() { # expect_full NAME LINE
    case $2 in aborted*"aborted-by-system"*"No space left on device"*) ;; *) fail "$1 on a full disk: $2" ;; esac
    [ -z "$(ls -A "$disk" | grep -v '^filler$')" ] || fail "$1: files left on the disk: $(ls -A "$disk")"
    [ "$(cat "$server/pid")" = "$pid" ] && server_alive "$server" || fail "$1: the server died"
}

# A stream larger than the disk (CMYK4 at 720 dpi).
line=$(print_job "$server" full "$work/page.pwg" image/pwg-raster large "keyword inkband-mode CMYK4" \
    "resolution printer-resolution 720x720dpi")
echo "large: $line"
expect_full large "$line"

# A disk already full: what the job writes waits in the device's buffer
# until the final flush, which fails.
dd if=/dev/zero of="$disk/filler" bs=4k 2>/dev/null || true
line=$(print_job "$server" full "$work/page.pwg" image/pwg-raster small "keyword inkband-mode CMYK1")
echo "small: $line"
expect_full small "$line"

rm -f "$disk/filler"
line=$(print_job "$server" full "$work/page.pwg" image/pwg-raster with-room "keyword inkband-mode CMYK1")
case $line in completed*) ;; *) fail "with room again: $line" ;; esac
check_stream "$disk/with-room.prn" 2
stop_server "$server"
echo "a full disk aborted each job with its reason and left no stream under a final name"
