#!/usr/bin/env bash
# Every language of po/LINGUAS translates every text of the build's .pot: no
# message missing, untranslated or fuzzy (msgcmp), and every translation keeps
# its text's placeholders, C's and the page's (msgfmt --check).
# Usage: complete.sh PO_DIR POT
set -uo pipefail
po=$1 pot=$2 fail=0
langs=$(grep -v '^#' "$po/LINGUAS")
[ -n "$langs" ] || { echo "FAIL: no language in $po/LINGUAS"; exit 1; }
for lang in $langs; do
  msgcmp "$po/$lang.po" "$pot" || { echo "FAIL: $lang.po lacks translations of $pot"; fail=1; }
  msgfmt --check -o /dev/null "$po/$lang.po" || { echo "FAIL: $lang.po does not check"; fail=1; }
done
exit $fail
