# scrivo: build the bundled example project (a .pje naming an include file with two JAF sources) into one AIN file.
set -e
show() {
	echo "\$ $*"
	"$@"
}
# The project is copied so that its output directory is made here.
rm -rf project
cp -r "$EXAMPLES/project" project
show cat project/game.pje project/source/game.inc
show scrivo -p project/game.pje
show ls project/run
show scrutor -F -f project/run/example.ain
show scrutor -c project/run/example.ain
