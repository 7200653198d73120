# scrivo: translate one string of the example file through its text dump.
set -e
show() {
	echo "\$ $*"
	"$@"
}
# example.ain was made by 10-scrutor.sh. Every line of the dump is a
# comment; an edited line loses its ";" and gets its new text.
show scrutor -t example.ain -o example.txt
cat example.txt
echo "\$ sed -i 's/^;s\\[1\\] = \"Hello\"/s[1] = \"Bonjour\"/' example.txt"
sed -i 's/^;s\[1\] = "Hello"/s[1] = "Bonjour"/' example.txt
grep -n '^s\[' example.txt
show scrivo -t example.txt example.ain -o translated.ain
show scrutor -s translated.ain
