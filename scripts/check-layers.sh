#!/usr/bin/env bash
# Checks that the source folders form layers: a folder includes only folders
# at or below its own layer, never one above it. Prints every offending
# include as FILE:LINE: include "X" and exits 1 when there is one.
#
#   mesh:    mesh/ -> read -> formats -> simplify -> load -> write -> geometry
#   render:  scene -> frame -> gl -> viewport (any of mesh/ below it)
#   core:    report -> convert -> batch (mesh and render below it)
#   app:     base -> platform -> widgets -> viewer -> convert -> windows ->
#            app/ itself, the shell (mesh, render and core below it)
#   preview/ uses mesh and render only. mesh/ includes no Qt header; render/scene and
#   render/frame include no OpenGL or widget header.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Rank of a folder: modules count in hundreds, layers inside a module in ones.
rank() {
  case "$1" in
    mesh/read/*) echo 101 ;;
    mesh/formats/*) echo 102 ;;
    mesh/simplify/*) echo 103 ;;
    mesh/load/*) echo 104 ;;
    mesh/write/*) echo 105 ;;
    mesh/geometry/*) echo 106 ;;
    mesh/*/*) echo 199 ;;
    mesh/*) echo 100 ;;
    render/scene/*) echo 200 ;;
    render/frame/*) echo 201 ;;
    render/gl/*) echo 202 ;;
    render/viewport/*) echo 203 ;;
    render/*) echo 299 ;;
    core/report/*) echo 300 ;;
    core/convert/*) echo 301 ;;
    core/batch/*) echo 302 ;;
    core/*) echo 399 ;;
    app/base/*) echo 400 ;;
    app/platform/*) echo 401 ;;
    app/widgets/*) echo 402 ;;
    app/viewer/*) echo 403 ;;
    app/convert/*) echo 404 ;;
    app/windows/*) echo 405 ;;
    app/*/*) echo 498 ;;
    app/*) echo 499 ;;
    preview/*) echo 500 ;;
    *) echo 0 ;;
  esac
}

status=0
fail() { echo "$1: $2" >&2; status=1; }

while IFS= read -r file; do
  [[ -f "$file" ]] || continue
  own=$(rank "$file")
  ((own > 0)) || continue
  while IFS=: read -r line text; do
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      [[ "$target" == */* ]] || continue
      other=$(rank "$target")
      ((other > 0)) || continue
      ok=1
      if ((own >= 500)); then
        # The preview stands beside core and app: mesh, render and itself.
        ((other < 300 || other >= 500)) || ok=0
      elif ((other >= 500)); then
        ok=0
      elif ((other > own)); then
        ok=0
      fi
      ((ok)) || fail "$file:$line" "include \"$target\" reaches a layer above its own"
    elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      target=${BASH_REMATCH[1]}
      if ((own < 200)) && [[ "$target" =~ ^Q|^qt|^Qt|^GL/|^EGL/ ]]; then
        fail "$file:$line" "include <$target>: mesh/ uses no Qt or OpenGL header"
      elif ((own == 200 || own == 201)) &&
        [[ "$target" =~ OpenGL|GL/|EGL/|^QtWidgets|Widget|^QtGui/qopengl|^QSurface|^QOffscreen|^QtOpenGL ]]; then
        fail "$file:$line" "include <$target>: render/scene and render/frame use no OpenGL or widget header"
      fi
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find mesh render core app preview -type f \( -name '*.h' -o -name '*.cpp' \) \
           2>/dev/null | sort)

if ((status == 0)); then
  echo "layers: every include stays within its layer or below"
fi
exit "$status"
