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

# Rank of a folder, into REPLY (no subshell: the check runs it for every
# include): modules count in hundreds, layers inside a module in ones.
rank() {
  case "$1" in
    mesh/read/*) REPLY=101 ;;
    mesh/formats/*) REPLY=102 ;;
    mesh/simplify/*) REPLY=103 ;;
    mesh/load/*) REPLY=104 ;;
    mesh/write/*) REPLY=105 ;;
    mesh/geometry/*) REPLY=106 ;;
    mesh/*/*) REPLY=199 ;;
    mesh/*) REPLY=100 ;;
    render/scene/*) REPLY=200 ;;
    render/frame/*) REPLY=201 ;;
    render/gl/*) REPLY=202 ;;
    render/viewport/*) REPLY=203 ;;
    render/*) REPLY=299 ;;
    core/report/*) REPLY=300 ;;
    core/convert/*) REPLY=301 ;;
    core/batch/*) REPLY=302 ;;
    core/*) REPLY=399 ;;
    app/base/*) REPLY=400 ;;
    app/platform/*) REPLY=401 ;;
    app/widgets/*) REPLY=402 ;;
    app/viewer/*) REPLY=403 ;;
    app/convert/*) REPLY=404 ;;
    app/windows/*) REPLY=405 ;;
    app/*/*) REPLY=498 ;;
    app/*) REPLY=499 ;;
    preview/*) REPLY=500 ;;
    *) REPLY=0 ;;
  esac
}

status=0
fail() { echo "$1: $2" >&2; status=1; }

# One grep over every source file: "FILE:LINE:TEXT" for each include.
mapfile -t files < <(find mesh render core app preview -type f \( -name '*.h' -o -name '*.cpp' \) \
                       2>/dev/null | sort)
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  rank "$file"
  own=$REPLY
  ((own > 0)) || continue
  if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    target=${BASH_REMATCH[1]}
    [[ "$target" == */* ]] || continue
    rank "$target"
    other=$REPLY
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
done < <(((${#files[@]})) && grep -n -H '^[[:space:]]*#[[:space:]]*include' "${files[@]}" || true)

if ((status == 0)); then
  echo "layers: every include stays within its layer or below"
fi
exit "$status"
