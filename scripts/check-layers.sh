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
# Sets `ranked` (no subshell: the check ranks thousands of includes).
rank() {
  case "$1" in
    mesh/read/*) ranked=101 ;;
    mesh/formats/*) ranked=102 ;;
    mesh/simplify/*) ranked=103 ;;
    mesh/load/*) ranked=104 ;;
    mesh/write/*) ranked=105 ;;
    mesh/geometry/*) ranked=106 ;;
    mesh/*/*) ranked=199 ;;
    mesh/*) ranked=100 ;;
    render/scene/*) ranked=200 ;;
    render/frame/*) ranked=201 ;;
    render/gl/*) ranked=202 ;;
    render/viewport/*) ranked=203 ;;
    render/*) ranked=299 ;;
    core/report/*) ranked=300 ;;
    core/convert/*) ranked=301 ;;
    core/batch/*) ranked=302 ;;
    core/*) ranked=399 ;;
    app/base/*) ranked=400 ;;
    app/platform/*) ranked=401 ;;
    app/widgets/*) ranked=402 ;;
    app/viewer/*) ranked=403 ;;
    app/convert/*) ranked=404 ;;
    app/windows/*) ranked=405 ;;
    app/*/*) ranked=498 ;;
    app/*) ranked=499 ;;
    preview/*) ranked=500 ;;
    *) ranked=0 ;;
  esac
}

status=0
fail() { echo "$1: $2" >&2; status=1; }

# One grep over every source file (FILE:LINE:TEXT per include), read without
# a process per file or per include: the check stays quick on a busy machine.
while IFS=: read -r file line text; do
  rank "$file"
  own=$ranked
  ((own > 0)) || continue
  if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    target=${BASH_REMATCH[1]}
    [[ "$target" == */* ]] || continue
    rank "$target"
    other=$ranked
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
done < <(find mesh render core app preview -type f \( -name '*.h' -o -name '*.cpp' \) \
           -print0 2>/dev/null | sort -z |
         xargs -0 -r grep -Hn '^[[:space:]]*#[[:space:]]*include' || true)

if ((status == 0)); then
  echo "layers: every include stays within its layer or below"
fi
exit "$status"
