# bash completion for scrutor, scrivo, tabulo and kistor.
# Installed once per program under bash-completion's completions directory;
# it can also be sourced directly: . tessel.bash

# Sets COMPREPLY to the directories and the files ending in one of the
# extensions given (compared without regard to case) that start with $cur.
_tessel_files()
{
	local cur=$1 ext pat c i
	shift
	local IFS=$'\n'
	compopt -o filenames 2>/dev/null
	COMPREPLY=($(compgen -d -- "$cur"))
	for ext in "$@"; do
		pat=
		for ((i = 0; i < ${#ext}; i++)); do
			c=${ext:i:1}
			if [[ $c == [a-z] ]]; then
				pat+="[$c${c^^}]"
			else
				pat+=$c
			fi
		done
		COMPREPLY+=($(compgen -f -X "!*$pat" -- "$cur"))
	done
}

# Every file and directory.
_tessel_any_file()
{
	local IFS=$'\n'
	compopt -o filenames 2>/dev/null
	COMPREPLY=($(compgen -f -- "$1"))
}

_tessel_words()
{
	local IFS=$' \t\n'
	COMPREPLY=($(compgen -W "$1" -- "$2"))
}

# Sets cur and prev, the caller's locals: the word being completed and the
# one before it.
_tessel_words_at()
{
	cur=${COMP_WORDS[COMP_CWORD]}
	prev=
	((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
}

# Offers the options given when the word being completed starts with "-";
# fails otherwise.
_tessel_options()
{
	[[ $cur == -* ]] || return 1
	_tessel_words "$1" "$cur"
}

_tessel_encodings='UTF-8 CP932 SHIFT_JIS EUC-JP UTF-16 ISO-8859-1 CP1252'

_scrutor()
{
	local cur prev
	_tessel_words_at
	case $prev in
	-o | --output) _tessel_any_file "$cur"; return ;;
	--input-encoding | --output-encoding | --json-encoding) _tessel_words "$_tessel_encodings" "$cur"; return ;;
	esac
	_tessel_options '-h --help -c --code -j --json -t --text -o --output -C --raw-code
			-f --functions -g --globals -S --structures -m --messages -s --strings
			-l --libraries -F --filenames --function-types --delegates --global-group-names
			-e --enums --keycode --main --msgf --game-version --ojmp -d --decrypt --map
			--no-macros --input-encoding --output-encoding --po --json-encoding --version' && return
	_tessel_files "$cur" .ain
}

_scrivo()
{
	local cur prev
	_tessel_words_at
	case $prev in
	-p | --project) _tessel_files "$cur" .pje; return ;;
	-c | --code) _tessel_files "$cur" .jam; return ;;
	--jaf) _tessel_files "$cur" .jaf; return ;;
	-j | --json) _tessel_files "$cur" .json; return ;;
	-t | --text) _tessel_files "$cur" .txt; return ;;
	--po) _tessel_files "$cur" .po; return ;;
	-o | --output) _tessel_files "$cur" .ain; return ;;
	--transcode | --input-encoding | --output-encoding) _tessel_words "$_tessel_encodings" "$cur"; return ;;
	--ain-version) _tessel_words '4 5 6 7 8 9 10 11 12' "$cur"; return ;;
	esac
	_tessel_options '-h --help -p --project -c --code --jaf -j --json -t --text --transcode
			-o --output --raw --input-encoding --output-encoding --ain-version --silent
			--po --version' && return
	_tessel_files "$cur" .ain
}

_tabulo()
{
	local cur prev w
	_tessel_words_at
	case $prev in
	-o | --output | --table) _tessel_any_file "$cur"; return ;;
	--input-encoding | --output-encoding) _tessel_words "$_tessel_encodings" "$cur"; return ;;
	esac
	_tessel_options '-h --help -o --output --old --input-encoding --output-encoding
			-d --dump --table --version' && return
	# The input is an EX file with -d, source text otherwise.
	for w in "${COMP_WORDS[@]}"; do
		if [[ $w == -d || $w == --dump ]]; then
			_tessel_files "$cur" .ex
			return
		fi
	done
	_tessel_files "$cur" .txt
}

_kistor()
{
	local cur prev
	_tessel_words_at
	case $prev in
	-c | --create)
		local IFS=$'\n'
		compopt -o filenames 2>/dev/null
		COMPREPLY=($(compgen -d -- "$cur"))
		return ;;
	-a | --add) _tessel_files "$cur" .png .webp .qnt .ajp .pms .dcf; return ;;
	-o | --output) _tessel_any_file "$cur"; return ;;
	--image-format) _tessel_words 'png webp' "$cur"; return ;;
	--afa-version) _tessel_words '1 2' "$cur"; return ;;
	--webp-effort) _tessel_words '0 1 2 3 4 5 6' "$cur"; return ;;
	-i | --index | -n | --name | -j | --jobs | --max-memory) COMPREPLY=(); return ;;
	esac
	_tessel_options '-h --help -x --extract -o --output -i --index -n --name -f --force
			--images-only --raw -j --jobs -c --create -a --add -d --delete -l --list
			--afa-version --webp-effort --image-format --json -q --quiet --max-memory
			--version' && return
	_tessel_files "$cur" .afa .ald flat
}

complete -F _scrutor scrutor
complete -F _scrivo scrivo
complete -F _tabulo tabulo
complete -F _kistor kistor
