#!/usr/bin/env bash
# Extracts one archive with several numbers of threads and checks that every run wrote the same
# files and printed the same lines with the same status as the first.
#
#   kistor_jobs_compare.sh ARCHIVE "JOBS..." [KISTOR OPTION...]
#
# Run N works in ./jN (created when missing, kept otherwise, so that a later call sees the files of
# an earlier one) as `kistor -x -j N OPTIONS ../ARCHIVE -o out`. The first run's standard output,
# its status and its standard error are printed (with LIST=1 also the files under out, sorted);
# every difference of another run is printed after them, and the status is then 1. $KISTOR names
# the program (default: kistor on PATH).
set -u
archive=$1
read -r -a jobs <<<"$2"
shift 2
kistor=${KISTOR:-kistor}

for j in "${jobs[@]}"; do
	mkdir -p "j$j"
	# A second run from the same start, with standard output line-buffered into the same file as
	# standard error (as on a terminal): the two streams must interleave in the same order.
	rm -rf "j$j/again" && mkdir "j$j/again"
	if [ -d "j$j/out" ]; then cp -a "j$j/out" "j$j/again/"; fi
	(cd "j$j" && "$kistor" -x -j "$j" "$@" "../$archive" -o out >stdout 2>stderr; echo "status $?" >status)
	(cd "j$j" && if [ -d out ]; then find out -type f | LC_ALL=C sort; fi) >"j$j/files"
	(cd "j$j/again" && ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" stdbuf -oL "$kistor" -x -j "$j" "$@" "../../$archive" -o out >../combined 2>&1)
done

first=j${jobs[0]}
cat "$first/stdout" "$first/status"
if [ "${LIST:-0}" = 1 ]; then sed 's/^/file /' "$first/files"; fi
cat "$first/stderr" >&2

differs=0
for j in "${jobs[@]:1}"; do
	for what in stdout stderr status files combined; do
		if ! cmp -s "$first/$what" "j$j/$what"; then
			echo "-j $j: $what differs from -j ${jobs[0]}:"
			diff "$first/$what" "j$j/$what" | head -n 20
			differs=1
		fi
	done
	if ! diff -r -q "$first/out" "j$j/out" >/dev/null 2>&1 && [ -d "$first/out" -o -d "j$j/out" ]; then
		echo "-j $j: the files written differ from -j ${jobs[0]}:"
		diff -r -q "$first/out" "j$j/out" 2>&1 | head -n 20
		differs=1
	fi
done
exit $differs
