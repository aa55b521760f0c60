#!/bin/sh
# Runs a test program on a private Xvfb server: under_xvfb.sh PROGRAM [ARGS...].
# Exits 77 (ctest's skip) when the machine lacks what that takes, saying what is missing;
# scripts/bootstrap installs all of it, so the README's test command never skips this run.
for tool in xvfb-run:xvfb Xvfb:xvfb xauth:xauth; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    echo "Skipped: no ${tool%%:*} on this machine (Debian package ${tool#*:})"
    exit 77
  fi
done
# The display is there on purpose: a test that cannot reach it fails instead of skipping.
LUMO482_REQUIRE_DISPLAY=1
export LUMO482_REQUIRE_DISPLAY
# -noreset: Xvfb otherwise restarts itself whenever its last client leaves, and a test that
# connects during the restart is refused. A private server can also fail to come up on a busy
# machine; one more try with a fresh server tells that apart from a real failure.
xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp -noreset' "$@" ||
  xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp -noreset' "$@"
