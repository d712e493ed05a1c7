#!/usr/bin/env bash
# Runs the main job: installs what is missing, builds, and starts the terminal
# broker in the foreground with its state under ~/.loomhall.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
./deps/install.sh
./deps/build.sh release
exec "$root/build/release/broker/pelorin-broker" "$@"
