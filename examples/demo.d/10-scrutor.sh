# scrutor: unwrap a small AIN file built from examples/hello.ainsrc.
set -e
tessel-bytes --ain-compress -o hello.ain "$EXAMPLES/hello.ainsrc"
echo "\$ scrutor --decrypt hello.ain -o hello.plain"
scrutor --decrypt hello.ain -o hello.plain
head -c 4 hello.plain; echo " ... ($(wc -c < hello.plain) bytes of plain section data)"
echo "\$ scrutor -h"
scrutor -h | head -n 8
