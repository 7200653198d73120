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

# Dump the file back to source text (tabulo -d) and rebuild it from that
# text: the two EX files are identical.
show tabulo -d game.ex -o game-dump.txt
echo "\$ head -n 12 game-dump.txt"
head -n 12 game-dump.txt
show tabulo -o game-again.ex game-dump.txt
show cmp game.ex game-again.ex && echo "game.ex and game-again.ex are identical"
