#!/usr/bin/zsh -f
# zshcomplete.zsh FOLDER WORD... — prints, one a line, what zsh's completion offers for WORD...
# (the last word being completed) with the completion functions of FOLDER first on fpath.
#
# Completion functions only run inside the line editor, so an interactive zsh in a pseudo-terminal
# does the completing, as a person's shell would on Tab; its compadd is wrapped to print each match
# it is given on a line of its own (after the byte 01), and the shell ends after one completion
# (printing the byte 02). Bytes, since the shell echoes the typed setup, which names them only.

emulate -L zsh
zmodload zsh/zpty || { print -u2 "zshcomplete: no zsh/zpty module"; exit 2 }
(( $# >= 2 )) || { print -u2 "usage: zshcomplete.zsh FOLDER WORD..."; exit 2 }
folder=$1
shift

zpty shell zsh -f -i
setup=(
  "PROMPT=''"
  "fpath=(${(q)folder} \$fpath)"
  'autoload -Uz compinit && compinit -u -D'
  # Tab completes once and lists nothing; the words are typed without Return, so nothing runs.
  "bindkey '^I' complete-word"
  "zstyle ':completion:*' list-prompt ''; zstyle ':completion:*' menu no"
  # Callers that only ask what would match (-O, -A, -D) get the real answer; additions are printed.
  'compadd() {
     if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi
     local -a hits; builtin compadd -A hits "$@"; local ret=$?
     (( $#hits )) && print -rl -- $'"'"'\x01'"'"'${^hits}
     return ret
   }'
  'comppostfuncs=(zshcomplete-done)'
  "zshcomplete-done() { print -r -- \$'\\x02'; exit }"
)
for line in $setup; do
  zpty -w shell $line
done
# The words as typed, then Tab.
zpty -w -n shell "${(j: :)${(q)@}}"$'\t'

local -a matches
local out
integer deadline=$(( SECONDS + 60 ))
while (( SECONDS < deadline )); do
  if zpty -r -t shell out; then
    out=${out//$'\r'/}
    for piece in ${(f)out}; do
      [[ $piece == *$'\x02'* ]] && { print -rl -- ${(ou)matches}; zpty -d shell; exit 0 }
      [[ $piece == *$'\x01'* ]] && matches+=(${piece##*$'\x01'})
    done
  else
    sleep 0.05
  fi
done
zpty -d shell
print -u2 "zshcomplete: no completion within 60 s"
exit 1
