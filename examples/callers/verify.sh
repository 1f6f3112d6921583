#!/bin/sh
# Checks a package directory with lindqvar and says what its report means.
#
#   verify.sh DIR
#
# Run it from the start directory: lindqvar looks for the listed files there
# first (then in DIR) and writes handler.ini there. LINDQVAR names the
# program; by default `lindqvar` from PATH.
#
# Exit status: 0 the files passed, 1 they did not (the reason is printed),
# 2 there is no verdict (lindqvar did not end normally, or could not write
# its report), or bad usage.

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: verify.sh DIR" >&2
    exit 2
fi
lindqvar=${LINDQVAR:-lindqvar}

# lindqvar runs in the foreground: the shell waits for it.
"$lindqvar" "$1"
status=$?

case $status in
    1)
        # A normal end: the report was written. Its lines end with CR LF.
        # The verdict is line 3, and only a line 3 that is exactly test=1
        # is a pass; the reason is line 4. No other line is read for them.
        cr=$(printf '\r')
        if [ "$(sed -n 3p handler.ini 2>/dev/null)" = "test=1$cr" ]; then
            echo "verify: passed"
            exit 0
        fi
        error=$(sed -n 4p handler.ini 2>/dev/null | tr -d '\r')
        case $error in
            error=*) echo "verify: FAILED: ${error#error=}" ;;
            *) echo "verify: FAILED: the report holds no pass and no reason" ;;
        esac
        exit 1
        ;;
    0) why="a shutdown or log-off ended the run" ;;
    2) why="the run broke off" ;;
    3) why="the runtime aborted" ;;
    4) why="the report could not be written (handler.ini is not this run's)" ;;
    126 | 127) why="lindqvar could not be started ($lindqvar)" ;;
    *) why="lindqvar ended abnormally" ;;
esac
echo "verify: no verdict: $why (exit code $status)"
exit 2
