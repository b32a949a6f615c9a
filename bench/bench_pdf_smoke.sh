#!/bin/sh
# Runs folimo-bench pdf once on a tiny stored PDF; a missing book must fail.
set -u
bench="$1"
fixture="$2"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
line=$("$bench" import --root "$root" "$fixture") || { echo "pdf smoke: import failed: $line" >&2; exit 1; }
id=$(printf '%s\n' "$line" | cut -f2)
out=$("$bench" pdf --root "$root" --book "$id" --size 800x600) || { echo "pdf smoke: pdf failed: $out" >&2; exit 1; }
printf '%s\n' "$out" | grep -q '^first page cold ms: ' || { echo "pdf smoke: no figures: $out" >&2; exit 1; }
"$bench" pdf --root "$root" --book 00000000000000000000000000000000 --size 800x600 > /dev/null 2>&1 && { echo "pdf smoke: a missing book succeeded" >&2; exit 1; }
echo "pdf smoke: ok"
