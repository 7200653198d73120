# scrivo -c: the example's code as assembly text, assembled back into the file.
set -e
show() {
	echo "\$ $*"
	"$@"
}
# example.ain and japanese.ain were written by 10-scrutor.sh in this directory.
[ -f example.ain ] || tessel-ainfixture v12 -o example.ain
[ -f japanese.ain ] || tessel-ainfixture cp932 -o japanese.ain
# Disassembled and assembled again, the code is the same bytes: the raw
# listings (every argument as a number) of the two files agree.
show scrutor -c example.ain -o example.jam
show scrivo example.ain -c example.jam -o example-asm.ain
scrutor -C --no-macros example.ain -o example.raw
scrutor -C --no-macros example-asm.ain -o example-asm.raw
cmp example.raw example-asm.raw
echo "example.ain and example-asm.ain: the same code ($(grep -c '^0x' example.raw) instructions)"
# The same without macros, and for CP932 names and strings.
scrutor -c --no-macros example.ain -o example-plain.jam
show scrivo --silent example.ain -c example-plain.jam -o example-plain.ain
cmp example.raw <(scrutor -C --no-macros example-plain.ain)
scrutor -c japanese.ain -o japanese.jam
show scrivo --silent japanese.ain -c japanese.jam -o japanese-asm.ain
cmp <(scrutor -C --no-macros japanese.ain) <(scrutor -C --no-macros japanese-asm.ain)
echo "the code of both files comes back unchanged"
# An edit to the text: another constant, and a message of its own.
sed -e '0,/^\tPUSH 3$/s//\tPUSH 30/' -e 's/^\tMSG 0x1 .*/\t.MSG "Edited."/' example.jam > edited.jam
show scrivo --silent example.ain -c edited.jam -o edited.ain
echo "\$ diff example.jam <(scrutor -c edited.ain)"
diff example.jam <(scrutor -c edited.ain) || true
