#!/bin/sh
# Runs a Windows test program under wine for CTest. The wine server ends a
# process with SIGKILL when it has not left within a moment of its last
# thread's end; on a loaded machine that strikes programs that had already
# finished and passed ("Subprocess killed" after a full "[  PASSED  ]"). Such a
# run is started once more, said on stderr; every other result, a hang that
# CTest times out included, stands as it is.
wine=$1
shift
"$wine" "$@"
status=$?
if [ "$status" -eq 137 ]; then
  echo "run-under-wine: the wine server killed the program (SIGKILL); running it again" >&2
  "$wine" "$@"
  status=$?
fi
exit "$status"
