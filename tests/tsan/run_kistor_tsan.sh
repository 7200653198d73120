#!/usr/bin/env bash
# kistor's parallel extraction under ThreadSanitizer: builds kistor and tessel-mkarchive in
# build/tsan, then extracts generated archives (images of every format, nested FLAT archives,
# other entries, fatal errors in a worker and in the walk) with -j 1 and -j 4 and checks that the
# runs print and write the same, without any report.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
jobs=$(nproc)

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_TSAN=ON -DTESSEL_TESTS=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target kistor tessel-mkarchive
bin=$src/build/tsan/bin
compare=$src/tests/tsan/kistor_jobs_compare.sh
export KISTOR=$bin/kistor
# A report ends the run with its own status, and shows up in what is compared.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"

work=$(mktemp -d /tmp/kistor-tsan-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mk=$bin/tessel-mkarchive

"$mk" afa2 w.afa 'w=webp:8x8'
"$KISTOR" -x --raw -i 0 -o over.webp w.afa
printf 'OVER\x04\x00\x00\x00\x01\x00\x00\x00' >>over.webp
python3 -c "import struct,sys; sys.stdout.buffer.write(b'AJP\0'+bytes(8)+struct.pack('<6I',8,8,0xFFFF,4,0,0))" >bad.ajp
"$mk" flat deep.flat 'q=qnt:50x40' 'n=text:deep note'
"$mk" flat inner.flat 'a=qnt:120x90' 'b=zlib:text:packed text' 'c=text:plain' 'd=@deep.flat' \
	--shift4 'e=qnt:33x17' --talt ajp:64x48 ajp:7x5
"$mk" flat badtalt.flat 'a=qnt:8x8' --talt text:notajp
many=()
for i in $(seq 1 48); do
	case $((i % 4)) in
	0) many+=("cg/m$i.qnt=qnt:$((40 + i))x$((30 + i))") ;;
	1) many+=("cg/m$i.ajp=ajp:$((40 + i))x32") ;;
	2) many+=("cg/m$i.dcf=dcf:32x$((20 + i))") ;;
	3) many+=("cg/m$i.webp=webp:$((20 + i))x24") ;;
	esac
	if [ $((i % 8)) -eq 0 ]; then many+=("in$i.flat=@inner.flat" "t/$i.txt=text:note $i"); fi
done
"$mk" afa2 all.afa 'a.txt=text:alpha' 'cg/over.webp=@over.webp' 'bad.qnt=text:QNT' "${many[@]}" \
	'cg/m4.qnt=qnt:10x10' 'last.txt=text:end'
"$mk" afa2 worker.afa "${many[@]:0:20}" 'x.ajp=@bad.ajp' "${many[@]:20}"
"$mk" afa2 walk.afa "${many[@]:0:20}" 'b.flat=@badtalt.flat' "${many[@]:20}"

failed=0
# check LABEL DIR ARCHIVE "JOBS" [OPTION...]: runs the comparison in DIR (kept between checks).
check() {
	local label=$1 dir=$2 archive=$3
	shift 3
	mkdir -p "$dir"
	if ! (cd "$dir" && "$compare" "../$archive" "$@" >log 2>&1); then
		echo "FAIL $label: the runs differ"
		head -n 60 "$dir/log"
		failed=1
	elif grep -q 'ThreadSanitizer' "$dir"/j*/stderr "$dir"/j*/combined; then
		echo "FAIL $label: ThreadSanitizer reports"
		grep -h -A 30 'ThreadSanitizer' "$dir"/j*/stderr | head -n 80
		failed=1
	else
		echo "ok $label: -j 1 and -j 4 print and write the same"
	fi
}
check "extraction" all all.afa "1 4"
check "extraction over existing files" all all.afa "1 4"
check "extraction with -f as WebP" all all.afa "1 4" -f --image-format=webp
check "fatal error in a worker" worker worker.afa "1 4"
check "fatal error in the walk" walk walk.afa "1 4"
exit $failed
