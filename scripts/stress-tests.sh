#!/usr/bin/env bash
# Runs the Linux trees' suites as a crowded machine would: each test repeated until it fails
# (ctest --repeat until-fail:N), more jobs than cores, and busy processes beside them taking
# the cores' time. A test that passes alone but fails here depends on the schedule: mend its
# cause (in the program where its behaviour was wrong, in the test where its assumption was),
# never by a retry or a longer timeout alone.
#
# Usage: scripts/stress-tests.sh [--trees linux,linux-asan] [--repeat N] [--rounds R]
#                                [--jobs J] [--burners B] [-- CTEST_ARGS...]
# The trees must be built (cmake --build --preset PRESET). Prints, for each test that failed,
# in how many rounds it did, and keeps each failing round's output under build/stress/.
# Exit 0 when nothing failed.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
trees=linux,linux-asan
repeat=3
rounds=1
jobs=$((2 * cores + 2))
burners=$cores
extra=()
while (($#)); do
  case "$1" in
    --trees) trees=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --burners) burners=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "stress-tests: unknown option '$1'" >&2; exit 2 ;;
  esac
done

# The burners: plain busy loops at the tests' own priority, so the tests get only a share
# of each core, as on a machine doing other work.
burner_pids=()
stop_burners() { ((${#burner_pids[@]})) && kill "${burner_pids[@]}" 2>/dev/null || true; }
trap stop_burners EXIT
for ((i = 0; i < burners; ++i)); do
  (while :; do :; done) &
  burner_pids+=($!)
done

mkdir -p build/stress
declare -A failures=()
IFS=, read -r -a tree_list <<<"$trees"
for tree in "${tree_list[@]}"; do
  dir=build/$tree
  [[ -f $dir/CTestTestfile.cmake ]] || { echo "stress-tests: $dir is not built" >&2; exit 2; }
  for ((round = 1; round <= rounds; ++round)); do
    log=build/stress/$tree-round$round.log
    echo "== $tree, round $round of $rounds: each test up to $repeat times, $jobs jobs, $burners burners"
    # The fuzz smoke runs for a set time whatever the load: it is not repeated here.
    rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
    if ctest --test-dir "$dir" --label-exclude fuzz --output-on-failure --timeout 900 \
        --parallel "$jobs" --repeat "until-fail:$repeat" "${extra[@]}" >"$log" 2>&1; then
      rm -f "$log"
      continue
    fi
    failed=$dir/Testing/Temporary/LastTestsFailed.log
    [[ -f $failed ]] || { echo "stress-tests: ctest failed without failing a test; see $log" >&2; exit 2; }
    while IFS=: read -r _ name; do
      key="$tree $name"
      failures[$key]=$((${failures[$key]:-0} + 1))
    done <"$failed"
  done
done

if ((${#failures[@]} == 0)); then
  echo "stress-tests: nothing failed"
  exit 0
fi
echo "stress-tests: failed (tree, test, rounds in which it failed; outputs in build/stress/):"
for key in "${!failures[@]}"; do
  printf '  %-12s %-90s %d of %d\n' "${key%% *}" "${key#* }" "${failures[$key]}" "$rounds"
done | sort
exit 1
