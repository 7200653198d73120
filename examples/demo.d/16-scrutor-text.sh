# scrutor: the strings and messages of the example file as editable text,
# then its declarations as JSON (example.ain and japanese.ain come from
# 10-scrutor.sh, in this same directory).
set -e
show() {
	echo "\$ $*"
	"$@"
}
# Every line is a comment for scrivo --text; a translator removes the ";"
# from the entries to change and edits their texts.
show scrutor -t example.ain
show scrutor -t japanese.ain -o japanese.txt
cat japanese.txt
# The declarations as one JSON document (texts as the file's raw bytes).
show scrutor -j example.ain -o example.json
python3 -c 'import json, sys; d = json.load(open(sys.argv[1], encoding="latin-1")); print("keys:", " ".join(d)); print(len(d["functions"]), "functions,", len(d["structures"]), "structures")' example.json
