#!/bin/bash
# Lists every AIN fixture's code (tessel-ainfixture's, then the assembler's
# own from tessel-asmfixture) with scrutor and assembles it back into the
# same file with scrivo, in three ways: with macros (-c), without them
# (-c --no-macros), and the raw listing without macros read in raw mode
# (-C --no-macros, then --raw). One line per fixture and way: "same" when
# the file written equals the one scrivo writes from the fixture unchanged,
# else why not.
for f in $(tessel-ainfixture --list | cut -d' ' -f1) $(tessel-asmfixture --list | cut -d' ' -f1); do
	case $f in
	asm-*) tessel-asmfixture "$f" -o "$f.ain" ;;
	*) tessel-ainfixture "$f" -o "$f.ain" ;;
	esac
	scrivo --silent "$f.ain" -o "$f.same.ain" 2>/dev/null
	for way in c n r; do
		case $way in
		c) list=(-c); raw=() ;;
		n) list=(-c --no-macros); raw=() ;;
		r) list=(-C --no-macros); raw=(--raw) ;;
		esac
		if ! scrutor "${list[@]}" "$f.ain" -o "$f.jam" 2>/dev/null; then
			echo "$f $way: not listed"
		elif ! scrivo --silent "$f.ain" "${raw[@]}" -c "$f.jam" -o "$f.out.ain" 2>"$f.err"; then
			# (bytes outside printable ASCII shown as "?")
			echo "$f $way: $(tail -n 1 "$f.err" | LC_ALL=C tr -c '\11\12\40-\176' '?')"
		elif cmp -s "$f.same.ain" "$f.out.ain"; then
			echo "$f $way: same"
		else
			echo "$f $way: DIFFERENT"
		fi
		rm -f "$f.out.ain"
	done
done
