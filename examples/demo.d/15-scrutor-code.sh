# scrutor -c: the code of the example files as assembly text.
set -e
show() {
	echo "\$ $*"
	"$@"
}
# example.ain and japanese.ain were written by 10-scrutor.sh in this directory.
[ -f example.ain ] || tessel-ainfixture v12 -o example.ain
[ -f japanese.ain ] || tessel-ainfixture cp932 -o japanese.ain
# Labels for jump targets, .CASE/.DEFAULT lines for switches, a "; "
# declaration before each FUNC, names instead of numbers.
show scrutor -c example.ain -o example.jam
head -n 40 example.jam
echo "... ($(wc -l < example.jam) lines in example.jam)"
# The raw form: addresses and plain numbers.
echo "\$ scrutor -C example.ain | head -n 8"
scrutor -C example.ain | head -n 8
# CP932 names and strings come out in UTF-8.
echo "\$ scrutor -c japanese.ain | head -n 8"
scrutor -c japanese.ain | head -n 8
# Known instruction sequences become one macro line, unless --no-macros.
tessel-ainfixture dasm-macros11 -o macros.ain
echo "\$ scrutor -c macros.ain | head -n 8"
scrutor -c macros.ain | head -n 8
echo "\$ scrutor -c --no-macros macros.ain | head -n 8"
scrutor -c --no-macros macros.ain | head -n 8
