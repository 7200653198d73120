# tabulo: build the example game's data tables into an EX file and read it back.
set -e
show() {
	echo "\$ $*"
	"$@"
}
show tabulo -o game.ex "$EXAMPLES/ex/game.txt"
echo "game.ex: $(tessel-exdump --header game.ex | head -n 1)"
# The same tables in the older layout (table counts stored columns first).
show tabulo --old -o game-old.ex "$EXAMPLES/ex/game.txt"
# Read the file back with the EX reader (a test helper) and show part of
# the model; names and strings inside are CP932.
echo "\$ tessel-exdump game.ex | iconv -f CP932 -t UTF-8 | head -n 24"
tessel-exdump game.ex | iconv -f CP932 -t UTF-8 | head -n 24
