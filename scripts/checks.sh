# Sourced by the test scripts after they set `repo`: a work directory
# removed at exit, and the count of failed checks.
#   fail TEXT   a failed check, told on standard error and counted
#   ok TEXT     a passed one
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL  $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok    $*"; }
