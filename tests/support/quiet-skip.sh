# Sourced by the quiet tests that are scripts; the rule of tests/support/QuietSkip.h.
# quiet_skip REASON: the private server, lab or namespace cannot start. Exits 77 (the skip code
# these tests give CTest), saying why; under CI (CI=true) exits 1: there a quiet test may not skip.
quiet_skip() {
  if [[ ${CI:-} == true ]]; then
    echo "a quiet test may not skip under CI=true: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
