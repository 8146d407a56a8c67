#!/usr/bin/env bash
# server.sh start|stop DIR: the shared server of the tests, with one printer
# per driver (named after the driver without "inkband-"), and a C M Y K printer
# of their own for the refusal and the disconnect tests, whose jobs would
# otherwise keep a printer the job tests use busy.
source "$(dirname "$0")/lib.sh"
dir=$(server_dir "$2")
case $1 in
    start)
        start_server "$dir"
        for driver in inkband-black inkband-cmyk inkband-cmy-k inkband-cmyk-k inkband-photo8; do
            add_printer "$dir" "${driver#inkband-}" "$driver"
        done
        add_printer "$dir" refusals inkband-cmyk
        add_printer "$dir" refusals-black inkband-black
        add_printer "$dir" requests inkband-cmyk
        add_printer "$dir" cancel inkband-cmyk
        add_printer "$dir" disconnect inkband-cmyk
        sleep 1  # the new printers are announced once their attributes are set
        SERVERS=() # the shared server outlives this script
        ;;
    stop)
        stop_server "$dir"
        ;;
    *) fail "usage: server.sh start|stop DIR" ;;
esac
