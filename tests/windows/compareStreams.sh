#!/usr/bin/env bash
# Fails unless two directories hold the same files, byte for byte, and
# none of the streams is empty.
#   compareStreams.sh <directory> <other directory>
set -uo pipefail
a=$1 b=$2
failures=0
count=0
for file in "$a"/* "$b"/*; do
    [ -e "$file" ] || continue
    name=$(basename "$file")
    [ "$file" = "$b/$name" ] && [ -e "$a/$name" ] && continue
    count=$((count + 1))
    if [ ! -e "$b/$name" ] || [ ! -e "$a/$name" ]; then
        echo "$name: only in $(dirname "$file")"
        failures=$((failures + 1))
        continue
    fi
    case "$name" in *.bin) [ -s "$a/$name" ] || { echo "$name: empty stream"; failures=$((failures + 1)); } ;; esac
    if ! cmp -s "$a/$name" "$b/$name"; then
        # First difference: offset from 0, then the two bytes in hex.
        read -r offset x y < <(cmp -l "$a/$name" "$b/$name" 2>/dev/null | head -1)
        if [ -n "${offset:-}" ]; then
            printf '%s: first difference at offset %d: %02X vs %02X (sizes %d, %d)\n' "$name" \
                $((offset - 1)) $((8#$x)) $((8#$y)) "$(stat -c %s "$a/$name")" "$(stat -c %s "$b/$name")"
        else
            printf '%s: one is a prefix of the other (sizes %d, %d)\n' "$name" \
                "$(stat -c %s "$a/$name")" "$(stat -c %s "$b/$name")"
        fi
        case "$name" in *.log) diff "$a/$name" "$b/$name" | head -20 ;; esac
        failures=$((failures + 1))
    fi
done
if [ "$count" -eq 0 ]; then
    echo "no files in $a or $b"
    exit 1
fi
echo "$count files compared, $failures differ"
[ "$failures" -eq 0 ]
