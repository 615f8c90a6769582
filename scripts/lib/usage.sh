# shellcheck shell=bash
# What every script of scripts/ says on --help and does with an argument it cannot take. Its
# header comment is its usage, so the text a user reads is the one kept beside the code. Source
# this before anything else the script does, and before it changes folder: the script is found
# through $0 as it was started.

if [[ $0 == /* ]]; then usage_script=$0; else usage_script=$PWD/$0; fi
usage_name=scripts/${0##*/}

# usage: the script's header comment, from the line after "#!" to the first line that is not a
# comment, without the "# ".
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$usage_script"; }

# usage_error MESSAGE: MESSAGE and the usage on standard error, and exit 2.
usage_error() {
  {
    echo "$usage_name: $1"
    usage
  } >&2
  exit 2
}

# usage_help ARGUMENT...: when one of them is --help or -h, the usage on standard output and exit 0.
usage_help() {
  local argument
  for argument in "$@"; do
    case $argument in --help | -h) usage; exit 0 ;; esac
  done
}

# usage_options ARGUMENT...: usage_help, then refuses an argument that is an option: the script
# takes names or files only.
usage_options() {
  usage_help "$@"
  local argument
  for argument in "$@"; do
    [[ $argument != -* ]] || usage_error "unknown option $argument"
  done
}

# usage_none ARGUMENT...: usage_options for a script that takes no argument at all.
usage_none() {
  usage_options "$@"
  [ $# -eq 0 ] || usage_error "takes no arguments, not '$*'"
}

# usage_number NAME VALUE MINIMUM: refuses VALUE unless it is a whole number of at least MINIMUM;
# an empty VALUE is the script's default and passes.
usage_number() {
  [ -n "$2" ] || return 0
  [[ $2 =~ ^[0-9]{1,9}$ ]] && [ $((10#$2)) -ge "$3" ] ||
    usage_error "$1 must be a whole number of at least $3, not '$2'"
}

# usage_one_of NAME VALUE CHOICE...: refuses VALUE unless it is one of the CHOICEs.
usage_one_of() {
  local name=$1 value=$2 choice
  shift 2
  for choice in "$@"; do
    [ "$value" != "$choice" ] || return 0
  done
  usage_error "no $name named '$value' (known: $*)"
}
