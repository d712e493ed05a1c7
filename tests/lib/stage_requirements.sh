# Shared by test stages that need tools, built files or private namespaces.
# Source it, call need_* for each requirement, then require_all "<what>".
# A missing requirement fails the stage when CI is set and skips it otherwise.

stage_missing=()

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || stage_missing+=("$tool")
  done
}

need_built() {  # need_built <path> <description>
  [ -e "$1" ] || stage_missing+=("$2")
}

need_private_namespaces() {
  unshare -n -p -f --mount-proc true 2>/dev/null || stage_missing+=("private namespaces (unshare -npf needs root)")
}

require_all() {  # require_all <what cannot run>
  [ ${#stage_missing[@]} -eq 0 ] && return 0
  echo "$1 cannot run: missing ${stage_missing[*]}"
  if [ -n "${CI:-}" ]; then exit 1; fi
  echo "skipped (CI is not set)"
  exit 0
}
