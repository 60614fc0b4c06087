#!/usr/bin/env bash
# scripts/check-layers.sh on a scratch copy of the source folders: the tree
# as it is passes, and each include that reaches a layer above its own is
# named (file and line) with exit 1.
set -uo pipefail
source_dir=${1:?usage: check_layers_test.sh SOURCE_DIR}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cp -r "$source_dir"/{mesh,render,core,app,preview} "$scratch"/
check="$source_dir/scripts/check-layers.sh"
failures=0

if ! out=$(bash "$check" "$scratch" 2>&1); then
  echo "FAIL: the unchanged tree is refused:"; echo "$out"; failures=$((failures + 1))
fi

# file that gets the include | the include
cases=(
  "app/base/work_runner.cpp|app/viewer/viewer_model.h"
  "app/viewer/viewer_view.cpp|app/convert/export_sheet.h"
  "app/windows/welcome_window.cpp|app/app_delegate.h"
  "app/windows/settings_window.cpp|app/main_menu.h"
  "app/platform/folder_revealer.cpp|app/widgets/icons.h"
  "core/report/report_formatter.cpp|core/batch/batch_records.h"
  "core/convert/model_converter.cpp|core/batch/batch_runner.h"
  "core/batch/batch_runner.cpp|app/base/app_settings.h"
  "preview/preview_window.cpp|core/report/report_formatter.h"
)
for entry in "${cases[@]}"; do
  file=${entry%%|*}
  include=${entry#*|}
  cp "$source_dir/$file" "$scratch/$file"
  printf '#include "%s"\n' "$include" >> "$scratch/$file"
  line=$(wc -l < "$scratch/$file")
  out=$(bash "$check" "$scratch" 2>&1)
  status=$?
  if ((status != 1)); then
    echo "FAIL: $file including $include: exit $status, expected 1"; failures=$((failures + 1))
  elif ! grep -qF "$file:$line: include \"$include\"" <<<"$out"; then
    echo "FAIL: $file including $include is not named:"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok: $file:$line including $include is refused"
  fi
  cp "$source_dir/$file" "$scratch/$file"
done

passed=$((${#cases[@]} + 1 - failures))
echo "$passed passed, $failures failed"
((failures == 0))
