#!/usr/bin/env bash
# The include-direction check: the tree passes, and each kind of wrong include fails it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../../scripts/check-includes"
src="$here/../../src"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$check" "$src" >/dev/null || { echo "FAIL: the tree itself does not pass"; "$check" "$src"; exit 1; }

# file to add a line to | the include | what the check must say
cases=(
  "core/viewer_state.h|#include \"control/czr5.h\"|core may not include the layer above it (control)"
  "platform/threads.h|#include \"core/viewer_state.h\"|platform depends on nothing of ours"
  "platform/files.cpp|#include \"resources/menus.h\"|platform depends on nothing of ours"
  "resources/menus.h|#include \"core/bounded_queue.h\"|resources may not include the layer above it (core)"
  "net/stream_receiver.cpp|#include \"control/lifecycle.h\"|net may not include the layer above it (control)"
  "control/czr5.cpp|#include \"host/host_options.h\"|control may not include the layer above it (host)"
  "audio/audio_player.cpp|#include \"camsim/camsim.h\"|only host may use the camera simulator"
  "net/command_slots.cpp|  #  include \"video/video_paint.h\"|include each other in a circle"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  rm -rf "$work/src"
  cp -r "$src" "$work/src"
  printf '%s\n' "$include" >>"$work/src/$file"
  if out="$("$check" "$work/src" 2>&1)"; then
    echo "FAIL: $file with $include passed the check"
    failed=1
  elif ! grep -qF "$expected" <<<"$out"; then
    echo "FAIL: $file with $include: expected \"$expected\", got:"
    echo "$out"
    failed=1
  else
    echo "ok: $file with $include -> $(grep -F "$expected" <<<"$out" | head -1)"
  fi
done
exit "$failed"
