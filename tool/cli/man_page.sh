#!/bin/sh
# Makes qdx's man page with help2man from the program's own help: `qdx --help`
# for the page, and a section per command from `qdx COMMAND --help`, so the
# page says exactly what the program does.
# Usage: man_page.sh QDX OUT.1
set -eu
qdx=$1
out=$2
include="$out.commands"
trap 'rm -f "$include"' EXIT

commands=$("$qdx" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
{
  echo "[COMMANDS]"
  for command in $commands; do
    echo ".SS $command"
    echo ".nf"
    # roff: a backslash is doubled, and a line that starts with . or ' is quoted.
    "$qdx" "$command" --help | sed -e 's/\\/\\\\/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
  done
} >"$include"

help2man --no-info --no-discard-stderr --section 1 \
  --name "convert images to and from QDX through the qdxagent plug-in" \
  --include "$include" --output "$out" "$qdx"
