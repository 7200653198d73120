# scrivo: rebuild the bundled example from its own model, start a new file, change a file's text encoding.
set -e
show() {
	echo "\$ $*"
	"$@"
}
tessel-bytes --ain-compress -o hello.ain "$EXAMPLES/hello.ainsrc"
# Read and written back with no change, the file holds the same sections
# (rebuilt.ain is enciphered: version 4 files are written that way, whatever the input).
show scrivo hello.ain -o rebuilt.ain
scrutor --decrypt hello.ain -o hello.plain
scrutor --decrypt rebuilt.ain -o rebuilt.plain
cmp hello.plain rebuilt.plain
echo "hello.ain and rebuilt.ain: the same $(wc -c < hello.plain) bytes of plain section data"

# With no input, a new file for the version asked for.
show scrivo --silent --ain-version 12 -o new.ain
show scrutor -V --map new.ain

# Names, strings and messages from CP932 into UTF-8, and back again.
tessel-ainfixture cp932 -o japanese.ain
show scrivo --silent japanese.ain --transcode UTF-8 -o japanese-utf8.ain
show scrutor --input-encoding UTF-8 -S -e japanese-utf8.ain
show scrivo --silent japanese-utf8.ain --transcode CP932 --input-encoding UTF-8 -o japanese-back.ain
scrutor --decrypt japanese.ain -o japanese.plain
scrutor --decrypt japanese-back.ain -o japanese-back.plain
cmp japanese.plain japanese-back.plain
echo "japanese-back.ain: the same plain section data as japanese.ain"
