#!/usr/bin/env bash
# Runs a command; when it fails, prints a warning with the exit status and the output of the
# failed run (its cause), then runs it once more, whose result counts. For the X11 tests on a
# private Xvfb server, which can fail to come up on a busy machine: the retry keeps such a run
# from failing the suite, and the warning keeps a real failure that passed on retry in view.
set -u
first_output=$(mktemp)
trap 'rm -f "$first_output"' EXIT
"$@" >"$first_output" 2>&1
status=$?
if [ "$status" -eq 0 ]; then
  cat "$first_output"
  exit 0
fi
echo "WARNING: the first run failed with exit status $status; its output, then a second run:"
sed 's/^/WARNING: | /' "$first_output"
"$@"
