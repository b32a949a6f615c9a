#!/bin/sh
# Runs folimo-bench's book subcommands once on a tiny fixture: each must succeed on a stored
# book, and fail (non-zero) where it measures nothing.
set -u
bench="$1"
fixture="$2"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "bench smoke: $*" >&2; exit 1; }

# The shelf needs no book file: a filled database of its own.
out=$("$bench" shelf --root "$root/shelf" --books 30 --runs 1) || fail "shelf failed: $out"
for change in sort tag format author search; do
    printf '%s\n' "$out" | grep -q "^$change ms: " || fail "shelf timed no $change change: $out"
done
"$bench" shelf --root "$root/shelf2" --books 0 > /dev/null 2>&1 && fail "shelf of no books succeeded"

line=$("$bench" import --root "$root" "$fixture") || fail "import failed: $line"
id=$(printf '%s\n' "$line" | cut -f2)
[ -n "$id" ] && [ "$id" != error ] || fail "import gave no book: $line"
"$bench" text --root "$root" --book "$id" --section 0 > "$root/one.txt" || fail "text --section failed"
[ -s "$root/one.txt" ] || fail "text --section printed nothing"
"$bench" text --root "$root" --book "$id" --all > "$root/all.txt" || fail "text --all failed"
grep -q "$(printf '\f')" "$root/all.txt" || fail "text --all has no section separator"
out=$("$bench" layout --root "$root" --book "$id" --size 600x800) || fail "layout failed: $out"
printf '%s\n' "$out" | grep -q '^pages: [1-9]' || fail "layout counted no pages: $out"
out=$("$bench" layout --root "$root" --book "$id" --size 600x800 --lines "$root/lines.txt") || fail "layout --lines failed: $out"
printf '%s\n' "$out" | grep -q '^lines: [1-9]' || fail "layout --lines counted no lines: $out"
printf '%s\n' "$out" | grep -q '^lines starting with a closing mark: ' || fail "layout --lines checked no line starts: $out"
[ -s "$root/lines.txt" ] || fail "layout --lines wrote nothing"
out=$("$bench" rewrite --root "$root" --book "$id") || fail "rewrite failed: $out"
printf '%s\n' "$out" | grep -q '^characters: [1-9]' || fail "rewrite converted nothing: $out"
for name in 'dictionary load ms' 's2t ms' 't2s ms' 'rules ms'; do
    printf '%s\n' "$out" | grep -q "^$name: " || fail "rewrite printed no $name: $out"
done
out=$("$bench" turns --root "$root" --book "$id" --size 600x400 --type all) || fail "turns failed: $out"
for type in cover slideHorizontal simulation simulationBessel scroll; do
    printf '%s\n' "$out" | grep -q "^$type worst frame ms: " || fail "turns measured no $type frame: $out"
done
out=$("$bench" theme --root "$root" --book "$id") || fail "theme failed: $out"
printf '%s\n' "$out" | grep -q '^worst ms: ' || fail "theme printed no worst: $out"
out=$("$bench" relayout --root "$root" --book "$id" --size 600x400) || fail "relayout failed: $out"
printf '%s\n' "$out" | grep -q '^font size ms: ' || fail "relayout timed no font size change: $out"
printf '%s\n' "$out" | grep -q '^worst ms: ' || fail "relayout printed no worst: $out"
printf '%s\n' "$out" | grep -q '^whole book pages: [1-9]' || fail "relayout counted no whole-book pages: $out"
"$bench" relayout --root "$root" --book 00000000000000000000000000000000 --size 600x400 > /dev/null 2>&1 \
    && fail "relayout of a missing book succeeded"
out=$("$bench" listen --root "$root" --book "$id") || fail "listen failed: $out"
printf '%s\n' "$out" | grep -q '^first speak warm ms: ' || fail "listen timed no speak call: $out"
out=$("$bench" search --root "$root" --book "$id" --query "the") || fail "search failed: $out"
printf '%s\n' "$out" | grep -q '^sections: [1-9]' || fail "search searched no section: $out"
printf '%s\n' "$out" | grep -q '^longest stall ms: ' || fail "search printed no stall: $out"
out=$("$bench" session --root "$root" --turns 12) || fail "session failed: $out"
printf '%s\n' "$out" | grep -q '^turns: 12$' || fail "session made no turns: $out"
printf '%s\n' "$out" | grep -q '^rss start KiB: [1-9]' || fail "session read no start size: $out"
printf '%s\n' "$out" | grep -q '^rss end KiB: [1-9]' || fail "session read no end size: $out"
"$bench" session --root "$root/empty-session" --turns 5 > /dev/null 2>&1 && fail "session without books succeeded"
out=$("$bench" storage --root "$root/storage" --files 30) || fail "storage failed: $out"
printf '%s\n' "$out" | grep -q '^worst ms: ' || fail "storage printed no worst ms: $out"

# Failures exit non-zero.
"$bench" text --root "$root" --book 00000000000000000000000000000000 --all > /dev/null 2>&1 && fail "text of a missing book succeeded"
"$bench" text --root "$root" --book "$id" --section 9999 > /dev/null 2>&1 && fail "text of a missing section succeeded"
"$bench" layout --root "$root" --book 00000000000000000000000000000000 --size 600x800 > /dev/null 2>&1 \
    && fail "layout of a missing book succeeded"
"$bench" rewrite --root "$root" --book 00000000000000000000000000000000 > /dev/null 2>&1 \
    && fail "rewrite of a missing book succeeded"
"$bench" turns --root "$root" --book 00000000000000000000000000000000 --size 600x400 > /dev/null 2>&1 \
    && fail "turns of a missing book succeeded"
"$bench" search --root "$root" --book 00000000000000000000000000000000 --query the > /dev/null 2>&1 \
    && fail "search of a missing book succeeded"
"$bench" theme --root "$root" --book 00000000000000000000000000000000 > /dev/null 2>&1 && fail "theme of a missing book succeeded"
"$bench" listen --root "$root" --book 00000000000000000000000000000000 > /dev/null 2>&1 && fail "listen of a missing book succeeded"
printf 'x' > "$root/bad.epub"
"$bench" import --root "$root" "$root/bad.epub" > /dev/null 2>&1 && fail "import of a broken file succeeded"
out=$("$bench" stats --root "$root/stats" --books 4 --records 40 --notes 6 --runs 1) || fail "stats failed: $out"
printf '%s\n' "$out" | grep -q '^home ms: ' || fail "stats timed no home page: $out"
"$bench" stats --root "$root/stats" --books 0 > /dev/null 2>&1 && fail "stats of no books succeeded"
"$bench" storage --root "$root/storage2" --files 0 > /dev/null 2>&1 && fail "storage of no files succeeded"
if command -v rclone > /dev/null 2>&1; then
    # The server picks its own port and names it once it listens: wait for that line (the
    # machine may be loaded), never for a guessed port.
    mkdir -p "$root/dav"
    rclone serve webdav "$root/dav" --addr 127.0.0.1:0 --user u --pass p --config /dev/null 2> "$root/dav.log" &
    dav=$!
    url=
    for _ in $(seq 1 600); do
        url=$(sed -n 's|.*WebDav Server started on \[\{0,1\}\(http://127\.0\.0\.1:[0-9]*/\).*|\1|p' "$root/dav.log" | head -n 1)
        [ -n "$url" ] && break
        kill -0 "$dav" 2> /dev/null || break
        sleep 0.1
    done
    if [ -z "$url" ]; then
        kill "$dav" 2> /dev/null
        fail "the WebDAV server did not start: $(cat "$root/dav.log")"
    fi
    out=$("$bench" sync --root "$root/sync" --webdav "$url" --user u --password p --books 3)
    status=$?
    kill "$dav" 2> /dev/null
    wait "$dav" 2> /dev/null
    [ $status -eq 0 ] || fail "sync failed: $out"
    printf '%s\n' "$out" | grep -q '^idle pass ms: ' || fail "sync timed no idle pass: $out"
    "$bench" sync --root "$root/sync2" --webdav "http://127.0.0.1:1/" --user u --password p --books 3 > /dev/null 2>&1 \
        && fail "sync against no server succeeded"
else
    echo "bench smoke: rclone missing, sync subcommand not run"
fi
mkdir -p "$root/soak"
out=$("$bench" sync --soak 4 --store "$root/soak") || fail "sync soak failed: $out"
for name in 'rounds' 'rows written' 'lost rows' 'resurrected rows'; do
    printf '%s\n' "$out" | grep -q "^$name: " || fail "sync soak printed no $name: $out"
done
out=$("$bench" sync --largest-archive) || fail "sync of the largest archive failed: $out"
printf '%s\n' "$out" | grep -q '^hostile pull peak rss KiB: [1-9]' || fail "sync measured no pull of the largest archive: $out"
"$bench" sync --soak 0 --store "$root/soak" > /dev/null 2>&1 && fail "a soak of no rounds succeeded"
echo "bench smoke: ok"
