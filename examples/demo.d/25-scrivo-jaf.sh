# scrivo: compile the bundled JAF example into a new version 12 AIN file, then list its code and functions.
set -e
show() {
	echo "\$ $*"
	"$@"
}
show scrivo --jaf "$EXAMPLES/jaf/hello.jaf" -o hello-jaf.ain --ain-version 12
show scrutor -c hello-jaf.ain
show scrutor -f hello-jaf.ain
