#!/usr/bin/env bash
# Checks the C++ files a change touches against the tree's style: names by the naming rules in .clang-tidy
# (every name in those files), layout by .clang-format (the changed lines only).
#   tools/check-style.sh [base]    base: the commit the change starts from (default: the newest commit's parent)
# Needs the asan build's compile_commands.json (./deps/build.sh asan: it holds the unit tests too) and clang-tidy-19
# (deps/apt-packages.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
base=${1:-HEAD~1}
if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "style: no commit $base to compare with; nothing checked"
  exit 0
fi
mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' ':!**/node_modules/**')
if [ ${#changed[@]} -eq 0 ]; then
  echo "style: no C++ file changed since $base"
  exit 0
fi
status=0
layout=$(git clang-format --quiet --diff --extensions cpp,h "$base" -- "${changed[@]}" || true)
if [ -n "$layout" ] && [ "$layout" != "no modified files to format" ]; then
  echo "style: changed lines not laid out as .clang-format says (apply with: git clang-format $base):"
  echo "$layout"
  status=1
fi
# Headers are checked through the sources that include them (HeaderFilterRegex in .clang-tidy); a changed header
# alone is checked through every source of the build that includes it.
db="${PELORIN_ASAN:-$root/build/asan}/compile_commands.json"
mapfile -t sources < <(python3 - "$db" "$root" "${changed[@]}" <<'PY'
import json, os, sys
db, root, changed = sys.argv[1], sys.argv[2], [os.path.abspath(p) for p in sys.argv[3:]]
units = sorted({e["file"] for e in json.load(open(db))})
out = {p for p in changed if p in units}
headers = [p for p in changed if p.endswith(".h")]
for unit in units:
    if not headers or unit in out: continue
    try: text = open(unit, errors="replace").read()
    except OSError: continue
    if any(os.path.relpath(h, root) in text for h in headers): out.add(unit)
print("\n".join(sorted(out)))
PY
)
if [ ${#sources[@]} -gt 0 ]; then
  echo "style: naming check of ${#sources[@]} source(s)"
  if ! printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy-19 --quiet -p "$(dirname "$db")" \
      > /tmp/pelorin-style.$$ 2>&1; then
    grep -E "error:|warning:" /tmp/pelorin-style.$$ | grep -v "warnings generated" | sort -u
    status=1
  fi
  rm -f /tmp/pelorin-style.$$
fi
[ $status -eq 0 ] && echo "style: ${#changed[@]} changed file(s) follow the tree's style"
exit $status
