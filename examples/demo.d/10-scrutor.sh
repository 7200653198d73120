# scrutor: unwrap a small AIN file, then list the sections of a richer one.
set -e
show() {
	echo "\$ $*"
	"$@"
}
tessel-bytes --ain-compress -o hello.ain "$EXAMPLES/hello.ainsrc"
show scrutor --decrypt hello.ain -o hello.plain
head -c 4 hello.plain; echo " ... ($(wc -c < hello.plain) bytes of plain section data)"
echo "\$ scrutor -h"
scrutor -h | head -n 8

# A version 12 file with functions, structures, an enum and strings.
tessel-ainfixture v12 -o example.ain
show scrutor -V --map example.ain
show scrutor -f example.ain
show scrutor -S -e example.ain
show scrutor -s --main --msgf example.ain
# Names and texts inside the file are CP932; they are printed in UTF-8
# unless another output encoding is asked for.
tessel-ainfixture cp932 -o japanese.ain
show scrutor -s -m japanese.ain
# Messages carry their own line ends; the last one has none.
echo
echo "\$ scrutor -S --output-encoding EUC-JP japanese.ain | iconv -f EUC-JP -t UTF-8"
scrutor -S --output-encoding EUC-JP japanese.ain | iconv -f EUC-JP -t UTF-8
