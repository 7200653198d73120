#!/usr/bin/env bash
# Sources the bash completion and checks what it offers: options, and files
# of the extension each option takes (directories too), in a scratch directory.
set -u
completion=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch game.ain OLD.AIN game.po game.txt game.jam game.json game.jaf game.pje data.ex \
	data.afa disk.ald sprites.flat title.qnt.png title.webp notes.txt
mkdir sub
# shellcheck source=/dev/null
. "$completion"

failures=0
# expect "WORDS" CWORD FUNCTION "EXPECTED": COMPREPLY, sorted, must equal EXPECTED.
expect()
{
	local words=$1 cword=$2 func=$3 want=$4 got
	read -ra COMP_WORDS <<<"$words"
	[[ $words == *' ' ]] && COMP_WORDS+=("")
	COMP_CWORD=$cword
	COMPREPLY=()
	"$func"
	got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
	got=${got% }
	if [[ $got != "$want" ]]; then
		echo "FAIL: '$words' offers '$got', expected '$want'"
		failures=$((failures + 1))
	fi
}

expect 'scrutor --p' 1 _scrutor '--po'
expect 'scrutor --json' 1 _scrutor '--json --json-encoding'
expect 'scrutor -c ' 2 _scrutor 'OLD.AIN game.ain sub'
expect 'scrutor --json-encoding U' 2 _scrutor 'UTF-16 UTF-8'
expect 'scrivo --po ' 2 _scrivo 'game.po sub'
expect 'scrivo -c ' 2 _scrivo 'game.jam sub'
expect 'scrivo --jaf g' 2 _scrivo 'game.jaf'
expect 'scrivo -j ' 2 _scrivo 'game.json sub'
expect 'scrivo -p ' 2 _scrivo 'game.pje sub'
expect 'scrivo -t ' 2 _scrivo 'game.txt notes.txt sub'
expect 'scrivo --ain-version 1' 2 _scrivo '10 11 12'
expect 'tabulo ' 1 _tabulo 'game.txt notes.txt sub'
expect 'tabulo -d ' 2 _tabulo 'data.ex sub'
expect 'tabulo --v' 1 _tabulo '--version'
expect 'kistor -x ' 2 _kistor 'data.afa disk.ald sprites.flat sub'
expect 'kistor -a ' 2 _kistor 'sub title.qnt.png title.webp'
expect 'kistor -c ' 2 _kistor 'sub'
expect 'kistor --image-format ' 2 _kistor 'png webp'
expect 'kistor --max' 1 _kistor '--max-memory'

[[ $(complete -p kistor) == 'complete -F _kistor kistor' ]] || { echo "FAIL: kistor has no completion"; failures=$((failures + 1)); }
exit $((failures > 0))
