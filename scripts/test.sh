#!/usr/bin/env bash
# Sets everything up and runs every test: a sanitizer build (AddressSanitizer
# and UndefinedBehaviorSanitizer) and the whole CTest suite under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

# At the end, whatever the outcome: the command's wall time (setup and build
# included) and the cores it could run on (nproc counts the ones its CPU
# affinity leaves, as taskset sets it). The exit status stays the one of the
# step that ended the run, ctest's when it got that far.
started=$(date +%s)
report_time() {
  local elapsed=$(($(date +%s) - started))
  printf 'Test command: %dm%02ds wall time on %d cores\n' $((elapsed / 60)) $((elapsed % 60)) "$(nproc)"
}
trap report_time EXIT

bash scripts/setup.sh

# Folders are layers: fail early, naming the include, when one reaches upward.
bash scripts/check-layers.sh

# A full disk shows at the top of the log, not as a failed link later on.
df -h . | tail -n 1 | awk '{print "Disk free before the build: " $4}'

# -g1: line tables only. Sanitizer reports still name file, line and
# function for every frame, while the build tree (over a hundred test
# programs, each linking the instrumented libraries) takes under half the
# disk that full debug information needs: a CI machine may have only a few
# gigabytes free.
build=build/test
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DQUENLO_SANITIZE=ON -DQUENLO_BUILD_TESTS=ON -DQUENLO_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)"

# intercept_tls_get_addr=0: the sanitizer runtime of this compiler guesses
# the bounds of each thread-local block a loaded library gets from the heap
# by reading a header older C libraries put before it. Ours puts none, so
# when such a block happens to start 16 bytes into a page (about one Qt or
# OpenGL test program in a hundred), the "bounds" are whatever lies there
# and the leak check at exit faults scanning them ("Tracer caught signal
# 11"). Every other block it records has no bounds at all, so nothing is
# scanned less: those blocks are allocations of the dynamic linker, which
# the check follows anyway.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=xcb
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe

# A private session bus for the whole run: without one, Qt's accessibility
# bridge starts a bus by forking from a threaded process, and the child can
# hang on a lock another thread held at the fork.
# -noreset: by default the X server resets itself whenever its last client
# leaves, and drops a client that connected during the reset, so a test
# starting just as another one ended could not open the display.
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
