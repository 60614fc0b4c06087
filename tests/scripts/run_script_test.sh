#!/usr/bin/env bash
# scripts/run.sh from a model's own folder: the files it hands on, after it
# has changed to the repository's folder, still name the caller's files.
# The build is replaced by nothing and quenlo by a program that records its
# folder and arguments.
set -uo pipefail
source_dir=${1:?usage: run_script_test.sh SOURCE_DIR}
source_dir=$(cd "$source_dir" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
checks=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

models="$scratch/my models"
mkdir -p "$models/sub" "$scratch/elsewhere"
printf 'solid part\nendsolid part\n' > "$models/part.stl"
printf 'solid inner\nendsolid inner\n' > "$models/sub/inner.stl"
printf 'solid spaced\nendsolid spaced\n' > "$models/with space.stl"
printf 'solid dash\nendsolid dash\n' > "$models/-dash.stl"
printf 'solid far\nendsolid far\n' > "$scratch/elsewhere/far.stl"
ln -s part.stl "$models/link.stl"
ln -s gone.stl "$models/dangling.stl"

fake=$scratch/fake-quenlo
cat > "$fake" <<'EOF'
#!/usr/bin/env bash
{ printf '%s\0' "$PWD"; printf '%s\0' "$@"; } > "$RUN_SCRIPT_TEST_RECORD"
EOF
chmod +x "$fake"
record=$scratch/record

# argument | what quenlo gets | a file it opens (its content must match), or nothing
cases=(
  "part.stl|$models/part.stl|$models/part.stl"
  "./sub/inner.stl|$models/sub/inner.stl|$models/sub/inner.stl"
  "sub/../part.stl|$models/sub/../part.stl|$models/part.stl"
  "with space.stl|$models/with space.stl|$models/with space.stl"
  "../elsewhere/far.stl|$models/../elsewhere/far.stl|$scratch/elsewhere/far.stl"
  "$scratch/elsewhere/far.stl|$scratch/elsewhere/far.stl|$scratch/elsewhere/far.stl"
  "link.stl|$models/link.stl|$models/part.stl"
  "-dash.stl|$models/-dash.stl|$models/-dash.stl"
  "dangling.stl|$models/dangling.stl|"
  "missing.stl|$models/missing.stl|"
  "-platform|-platform|"
  "xcb|xcb|"
  "file:///tmp/part.stl|file:///tmp/part.stl|"
  "https://example.org/part.stl|https://example.org/part.stl|"
  "|"
)
arguments=()
for entry in "${cases[@]}"; do arguments+=("${entry%%|*}"); done

(
  cd "$models" || exit 1
  # shellcheck source=../../scripts/run.sh
  source "$source_dir/scripts/run.sh"
  build_quenlo() { :; }
  quenlo_executable=$fake
  RUN_SCRIPT_TEST_RECORD=$record run_quenlo "${arguments[@]}"
)
status=$?
checks=$((checks + 1))
((status == 0)) || fail "run.sh ended with $status"

received=()
if [[ -f $record ]]; then
  mapfile -d '' received < "$record"
fi
folder=${received[0]:-}
checks=$((checks + 1))
[[ $folder == "$source_dir" ]] || fail "quenlo ran in '$folder', not in the repository's folder"
checks=$((checks + 1))
((${#received[@]} == ${#cases[@]} + 1)) ||
  fail "quenlo got $((${#received[@]} - 1)) arguments for ${#cases[@]}"

for i in "${!cases[@]}"; do
  entry=${cases[i]}
  argument=${entry%%|*}
  rest=${entry#*|}
  expected=${rest%%|*}
  opens=${rest#*|}
  [[ $rest == *"|"* ]] || opens=""
  got=${received[i + 1]-<none>}
  checks=$((checks + 1))
  if [[ $got != "$expected" ]]; then
    fail "'$argument' became '$got', expected '$expected'"
  elif [[ -n $opens ]] && ! (cd "$folder" && cmp -s -- "$got" "$opens"); then
    fail "'$argument' as '$got' does not open $opens from $folder"
  fi
done

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
