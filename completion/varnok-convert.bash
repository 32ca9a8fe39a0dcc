# bash completion for varnok-convert.
#
# Completes the options; the database files (*.sdb, *.db, *.sqlite) for FROM
# and TO, *.sql for INSTALL_SQL and --after-copy, *.map for --map; and the
# table names of --keep-table, --rename-table, --rename-column and
# --set-column from the FROM or TO file already on the command line, read by
# the tool itself (its hidden --list-tables), so that completion offers the
# names a conversion accepts, written as the command line wants them.
# It needs nothing but bash; with the bash-completion package it is loaded on
# first use.

# The options of --help, those that take a value first.
_varnok_convert_valued_options=(--rename-table --rename-column --keep-table --set-column
  --after-copy --map)
_varnok_convert_switches=(-y --yes -n --dry-run -q --quiet -h --help -V --version)

# bash splits "--map=x" and "OLD=NEW" at '=' into words of their own:
# _varnok_convert_join puts them back together, into _varnok_convert_words,
# with _varnok_convert_cword the index of the word being completed.
_varnok_convert_join() {
  _varnok_convert_words=()
  _varnok_convert_cword=0
  local i word joined=0 count=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    word=${COMP_WORDS[i]}
    if ((i > 1)) && [[ $word == =* || $joined -eq 1 ]]; then
      _varnok_convert_words[count - 1]+=$word
    else
      _varnok_convert_words[count]=$word
      ((count++))
    fi
    # A word that ends in '=' takes the next one.
    if [[ $word == *= ]]; then joined=1; else joined=0; fi
    if ((i == COMP_CWORD)); then
      _varnok_convert_cword=$((count - 1))
    fi
  done
}

# A path as the shell will pass it: '~/' expanded, one level of quotes and
# backslashes taken away.
_varnok_convert_unquote() {
  local path=$1
  case $path in
    \'*\') path=${path:1:${#path}-2} ;;
    \"*\") path=${path:1:${#path}-2} ;;
    *) path=${path//\\/} ;;
  esac
  if [[ $path == "~/"* ]]; then
    path=$HOME/${path:2}
  fi
  printf '%s' "$path"
}

_varnok_convert_takes_value() {
  local option
  for option in "${_varnok_convert_valued_options[@]}"; do
    [[ $1 == "$option" ]] && return 0
  done
  return 1
}

# The positional arguments before the word being completed, into
# _varnok_convert_paths (FROM, TO, INSTALL_SQL as typed).
_varnok_convert_find_paths() {
  _varnok_convert_paths=()
  local i word options_ended=0
  for ((i = 1; i < ${#_varnok_convert_words[@]}; i++)); do
    ((i == _varnok_convert_cword)) && continue
    word=${_varnok_convert_words[i]}
    if ((options_ended)) || [[ $word != -* || $word == - ]]; then
      _varnok_convert_paths+=("$word")
    elif [[ $word == -- ]]; then
      options_ended=1
    elif [[ $word != *=* ]] && _varnok_convert_takes_value "$word"; then
      ((i++))
    fi
  done
}

# The tables of the FROM (0) or TO (1) file on the command line, one a line.
_varnok_convert_tables() {
  local path=${_varnok_convert_paths[$1]-}
  [[ -n $path ]] || return 0
  path=$(_varnok_convert_unquote "$path")
  [[ -f $path ]] || return 0
  local program=${_varnok_convert_words[0]}
  program=$(_varnok_convert_unquote "$program")
  "$program" --list-tables "$path" 2>/dev/null
}

# Adds to COMPREPLY each of the lines of $2 that begins with $1, written for
# the shell and followed by $3.
_varnok_convert_offer() {
  local typed=$1 ending=$3 name quoted
  while IFS= read -r name; do
    [[ -n $name ]] || continue
    printf -v quoted '%q' "$name"
    if [[ $quoted == "$typed"* ]]; then
      COMPREPLY+=("$quoted$ending")
    fi
  done <<<"$2"
}

# Files whose name ends in one of the extensions given after $1 (letter case
# ignored), and folders to go on into.
_varnok_convert_files() {
  local typed=$1 extension file
  shift
  local lowered
  while IFS= read -r file; do
    [[ -n $file ]] || continue
    if [[ -d $file ]]; then
      COMPREPLY+=("$file/")
      continue
    fi
    lowered=${file,,}
    for extension in "$@"; do
      if [[ $lowered == *."$extension" ]]; then
        COMPREPLY+=("$file")
        break
      fi
    done
  done < <(compgen -f -- "$typed")
  compopt -o filenames -o nospace 2>/dev/null
  # A file is complete: the blank after it comes back.
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} != */ ]]; then
    compopt +o nospace 2>/dev/null
  fi
}

# The value of `option` typed so far is $2.
_varnok_convert_value() {
  local option=$1 value=$2
  case $option in
    --after-copy) _varnok_convert_files "$value" sql ;;
    --map) _varnok_convert_files "$value" map ;;
    --keep-table) _varnok_convert_offer "$value" "$(_varnok_convert_tables 1)" "" ;;
    --rename-table)
      # OLD is FROM's table, NEW the table of TO that receives it.
      if [[ $value == *=* ]]; then
        _varnok_convert_offer "${value#*=}" "$(_varnok_convert_tables 1)" ""
        _varnok_convert_prefix "${value%%=*}="
      else
        _varnok_convert_offer "$value" "$(_varnok_convert_tables 0)" "="
        compopt -o nospace 2>/dev/null
      fi
      ;;
    --rename-column)
      if [[ $value != *.* ]]; then
        _varnok_convert_offer "$value" "$(_varnok_convert_tables 0)" "."
        compopt -o nospace 2>/dev/null
      fi
      ;;
    --set-column)
      if [[ $value != *.* ]]; then
        _varnok_convert_offer "$value" "$(_varnok_convert_tables 1)" "."
        compopt -o nospace 2>/dev/null
      fi
      ;;
  esac
}

# Puts $1 before every reply.
_varnok_convert_prefix() {
  local i
  for ((i = 0; i < ${#COMPREPLY[@]}; i++)); do
    COMPREPLY[i]=$1${COMPREPLY[i]}
  done
}

_varnok_convert() {
  COMPREPLY=()
  _varnok_convert_join
  local cur=${_varnok_convert_words[_varnok_convert_cword]-}
  local prev=""
  if ((_varnok_convert_cword > 0)); then
    prev=${_varnok_convert_words[_varnok_convert_cword - 1]}
  fi
  _varnok_convert_find_paths

  local options_ended=0 i
  for ((i = 1; i < _varnok_convert_cword; i++)); do
    [[ ${_varnok_convert_words[i]} == -- ]] && options_ended=1
  done

  if ((!options_ended)) && _varnok_convert_takes_value "$prev"; then
    _varnok_convert_value "$prev" "$cur"
  elif ((!options_ended)) && [[ $cur == --*=* ]] && _varnok_convert_takes_value "${cur%%=*}"; then
    _varnok_convert_value "${cur%%=*}" "${cur#*=}"
    _varnok_convert_prefix "${cur%%=*}="
  elif ((!options_ended)) && [[ $cur == -* ]]; then
    local option
    for option in "${_varnok_convert_valued_options[@]}" "${_varnok_convert_switches[@]}" --; do
      [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
    done
  else
    case ${#_varnok_convert_paths[@]} in
      0 | 1) _varnok_convert_files "$cur" sdb db sqlite ;;
      2) _varnok_convert_files "$cur" sql ;;
    esac
  fi

  # bash replaces only the text after the last '=' of the word being
  # completed, so the part of the joined word before it goes from the replies.
  local replaced=${COMP_WORDS[COMP_CWORD]-}
  [[ $replaced == = ]] && replaced=""
  local before=${cur%"$replaced"}
  if [[ -n $before ]]; then
    for ((i = 0; i < ${#COMPREPLY[@]}; i++)); do
      COMPREPLY[i]=${COMPREPLY[i]#"$before"}
    done
  fi
}

complete -F _varnok_convert varnok-convert
