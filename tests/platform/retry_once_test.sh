#!/usr/bin/env bash
# retry_once.sh: a command that fails once then passes passes, with the first failure's status
# and output printed as a warning; one that passes at once prints no warning; one that always
# fails fails.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
flaky="$work/flaky.sh"
cat >"$flaky" <<'SCRIPT'
#!/usr/bin/env bash
if [ ! -e "$1/ran" ]; then touch "$1/ran"; echo "could not open display :99"; exit 3; fi
echo "all good"
SCRIPT
chmod +x "$flaky"

fail() { echo "FAIL: $*"; exit 1; }

out=$(bash "$here/retry_once.sh" "$flaky" "$work") || fail "a run that passed on retry failed"
grep -q "WARNING: the first run failed with exit status 3" <<<"$out" || fail "no warning: $out"
grep -q "WARNING: | could not open display :99" <<<"$out" || fail "no cause: $out"
grep -q "all good" <<<"$out" || fail "second run's output missing: $out"

out=$(bash "$here/retry_once.sh" "$flaky" "$work") || fail "a passing run failed"
grep -q WARNING <<<"$out" && fail "a warning for a run that passed at once: $out"

bash "$here/retry_once.sh" false >/dev/null && fail "a command that always fails passed"
echo "retry_once: reports a first failure, keeps the second run's result"
