# Every stage and benchmark (bench/*/run.sh) sources this first: the script
# runs again inside with-own-home.sh, so that it has a HOME, XDG folders and a
# runtime folder of its own and leaves the running user's HOME as it found it.
# Scripts set up in that home whatever they need (with-display.sh
# --accessibility switches the session's accessibility on).
if [ -z "${PELORIN_OWN_HOME:-}" ] || [ "${HOME:-}" != "$PELORIN_OWN_HOME" ]; then
  exec "$(dirname "${BASH_SOURCE[0]}")/with-own-home.sh" bash "$0" "$@"
fi
