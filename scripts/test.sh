#!/usr/bin/env bash
# The whole test suite: every fuzz target for a short bounded time (Clang,
# libFuzzer), kistor's worker threads under ThreadSanitizer, then the unit and
# end-to-end tests under ASan and UBSan (GCC).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${TESSEL_FUZZ_SECONDS:-20}

# Fuzzing first, so that the test runner's summary closes the output.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DTESSEL_FUZZ=ON -DTESSEL_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
shopt -s nullglob
fuzzers=(build/fuzz/bin/fuzz_*)
if [ ${#fuzzers[@]} -gt 0 ]; then
	mkdir -p build/fuzz/logs
	pids=()
	for f in "${fuzzers[@]}"; do
		name=$(basename "$f")
		mkdir -p "build/fuzz/corpus/$name"
		seeds=()
		[ -d "fuzz/seeds/${name#fuzz_}" ] && seeds=("fuzz/seeds/${name#fuzz_}")
		ASAN_OPTIONS=detect_leaks=0 "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
			-timeout=10 "build/fuzz/corpus/$name" "${seeds[@]}" >"build/fuzz/logs/$name.log" 2>&1 &
		pids+=($!)
		# At most as many fuzzers at once as there are cores.
		while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
	done
	failed=0
	for i in "${!pids[@]}"; do
		if ! wait "${pids[$i]}"; then
			echo "fuzz target $(basename "${fuzzers[$i]}") failed:"
			tail -n 40 "build/fuzz/logs/$(basename "${fuzzers[$i]}").log"
			failed=1
		fi
	done
	[ $failed -eq 0 ] || exit 1
	echo "fuzzing: ${#fuzzers[@]} targets ran ${fuzz_seconds}s each without findings"
fi

# kistor's parallel extraction under ThreadSanitizer.
CC=gcc CXX=g++ bash tests/tsan/run_kistor_tsan.sh
echo "ThreadSanitizer: kistor -j 1 and -j 4 agree without reports"

CC=gcc CXX=g++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	-DTESSEL_SANITIZE=ON -DTESSEL_TESTS=ON -DTESSEL_BENCH=ON >/dev/null
cmake --build build/asan -j "$jobs"
cd build/asan
ctest -j "$jobs" --output-on-failure --timeout 900
