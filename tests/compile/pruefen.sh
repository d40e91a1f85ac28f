#!/usr/bin/env bash
# Checks a file of rows that must not compile: every row marked "// refused: TEXT" fails with
# an error holding TEXT, reported for that row's own line, and nothing else fails. With
# -DGUELTIG the file's other rows must compile.
#   pruefen.sh SOURCE COMPILER [FLAGS...]
set -uo pipefail
quelle=$1
shift

if ! "$@" -DGUELTIG "$quelle"; then
  echo "the rows that must compile do not"
  exit 1
fi
if ausgabe=$("$@" "$quelle" 2>&1); then
  echo "the refused rows compiled"
  exit 1
fi

# "line<TAB>text" of each error, by the line of the source it was reached from.
gefunden=$(awk -v quelle="$quelle:" '
  index($0, quelle) == 1 { split(substr($0, length(quelle) + 1), teile, ":"); zeile = teile[1] }
  / error: / { text = $0; sub(/.* error: /, "", text); print zeile "\t" text }' <<<"$ausgabe")
erwartet=$(grep -n '// refused: ' "$quelle" | sed 's|^\([0-9]*\):.*// refused: |\1\t|')

fehler=0
while IFS=$'\t' read -r zeile text; do
  if ! awk -F'\t' -v z="$zeile" -v t="$text" '$1 == z && index($2, t) { f = 1 } END { exit !f }' <<<"$gefunden"; then
    echo "line $zeile is not refused with: $text"
    fehler=1
  fi
done <<<"$erwartet"
if [ "$(wc -l <<<"$gefunden")" -ne "$(wc -l <<<"$erwartet")" ]; then
  echo "other errors than the refusals:"
  fehler=1
fi
if [ $fehler -ne 0 ]; then
  printf '%s\n' "$gefunden" "" "$ausgabe"
  exit 1
fi
echo "$(wc -l <<<"$erwartet") rows refused, each with its text"
