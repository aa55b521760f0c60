#!/usr/bin/env bash
# scripts/run-tests runs the suite in LUMO482_BUILD_DIR (where scripts/bootstrap builds), once as
# built and once with every kernel family on its portable model. A stand-in ctest records how it
# was called; LUMO482_QUICK=1 leaves the sanitizer builds out.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/ctest" <<SCRIPT
#!/usr/bin/env bash
echo "SIMD=\${LUMO482_SIMD:-} \$*" >>"$work/calls"
SCRIPT
chmod +x "$work/bin/ctest"

env -u LUMO482_SIMD PATH="$work/bin:$PATH" LUMO482_QUICK=1 LUMO482_BUILD_DIR="$work/elsewhere" \
  "$root/scripts/run-tests" >/dev/null || { echo "FAIL: run-tests failed"; exit 1; }
calls=$(cat "$work/calls")
expected="SIMD= --test-dir $work/elsewhere"
grep -q -- "^$expected " <<<"$calls" || { echo "FAIL: no run in the build folder: $calls"; exit 1; }
grep -q -- "^SIMD=none --test-dir $work/elsewhere " <<<"$calls" ||
  { echo "FAIL: no run with LUMO482_SIMD=none: $calls"; exit 1; }
[ "$(wc -l <<<"$calls")" -eq 2 ] || { echo "FAIL: expected two runs: $calls"; exit 1; }
echo "run-tests: both runs in LUMO482_BUILD_DIR"
