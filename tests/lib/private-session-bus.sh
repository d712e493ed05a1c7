#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus that starts only the services
# named here, whatever else the machine has installed. A bus on the system's
# session configuration would start any service of the system's folders on the
# first call to its name: a notification daemon installed on a developer's
# desktop would then take the name from the tests' own service.
# Usage: private-session-bus.sh [--system-service NAME]... [--service-dir DIR]... [--accessibility] [--] <command> [args...]
#   --system-service NAME  a service of the system's folders that the bus may start
#                          (the accessibility bus org.a11y.Bus for suites that use AT-SPI)
#   --service-dir DIR      a folder of .service files that the caller brings
#   --accessibility        the session's accessibility is switched on before the command
#                          starts (org.a11y.Status IsEnabled), as a user who turned it on
#                          has it; the settings service keeps the switch in this HOME
# Exits with the command's status; 127 when a named system service is not installed.
set -euo pipefail
system_services=()
service_dirs=()
accessibility=false
while [ $# -gt 0 ]; do
  case "$1" in
    --system-service) system_services+=("$2"); shift 2 ;;
    --service-dir) service_dirs+=("$2"); shift 2 ;;
    --accessibility) accessibility=true; system_services+=(org.a11y.Bus ca.desrt.dconf); shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then echo "usage: private-session-bus.sh [--system-service NAME]... [--service-dir DIR]... [--accessibility] [--] <command>" >&2; exit 2; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/services"
# The system's session service folders, as the bus itself would search them.
IFS=: read -ra data_dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for name in "${system_services[@]}"; do
  found=
  for dir in "${data_dirs[@]}" /usr/share; do
    for file in "$dir"/dbus-1/services/*.service; do
      if [ -f "$file" ] && grep -qx "Name=$name" "$file"; then found=$file; break 2; fi
    done
  done
  if [ -z "$found" ]; then echo "private-session-bus.sh: no D-Bus service $name is installed" >&2; exit 127; fi
  cp "$found" "$work/services/$name.service"
done

xml_text() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
{
  echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
  echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
  echo '<busconfig>'
  echo '  <type>session</type>'
  echo '  <keep_umask/>'
  echo '  <listen>unix:tmpdir=/tmp</listen>'
  echo '  <auth>EXTERNAL</auth>'
  echo "  <servicedir>$(xml_text "$work/services")</servicedir>"
  for dir in "${service_dirs[@]}"; do echo "  <servicedir>$(xml_text "$(realpath "$dir")")</servicedir>"; done
  echo '  <policy context="default">'
  echo '    <allow send_destination="*" eavesdrop="true"/>'
  echo '    <allow eavesdrop="true"/>'
  echo '    <allow own="*"/>'
  echo '  </policy>'
  # The limits of a desktop session's bus, far above the daemon's own defaults.
  echo '  <limit name="service_start_timeout">120000</limit>'
  echo '  <limit name="max_connections_per_user">100000</limit>'
  echo '  <limit name="max_match_rules_per_connection">50000</limit>'
  echo '  <limit name="max_replies_per_connection">50000</limit>'
  echo '  <limit name="max_names_per_connection">50000</limit>'
  echo '</busconfig>'
} >"$work/bus.conf"

if $accessibility; then
  # The bus launcher is started by the call; the switch is read back, so that the
  # command starts only once it holds.
  set -- sh -c '
    status=org.a11y.Status
    call() { gdbus call --session --timeout 120 --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.freedesktop.DBus.Properties."$@"; }
    call Set "$status" IsEnabled "<true>" >/dev/null &&
      call Get "$status" IsEnabled | grep -q true ||
      { echo "private-session-bus.sh: accessibility could not be switched on" >&2; exit 1; }
    exec "$@"' sh "$@"
fi
status=0
dbus-run-session --config-file="$work/bus.conf" -- "$@" || status=$?
exit "$status"
