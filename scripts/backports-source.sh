#!/usr/bin/env bash
# Prints the deb822 stanza that adds bookworm-backports from the machine's own Debian source
# (the URI and key of its "bookworm" entry, in /etc/apt/sources.list.d/*.sources or the
# one-line lists). Prints nothing when bookworm-backports is configured already; fails when
# no bookworm source is found. Usage: backports-source.sh [apt folder, /etc/apt by default]
set -euo pipefail
apt="${1:-/etc/apt}"

files=()
for f in "$apt"/sources.list "$apt"/sources.list.d/*.list "$apt"/sources.list.d/*.sources; do
  if [ -f "$f" ]; then files+=("$f"); fi
done

# One line per enabled "deb" source and suite: suite, URI, key (Signed-By, may be empty).
entries() {
  local f
  for f in "${files[@]+"${files[@]}"}"; do
    case "$f" in
      *.sources)
        awk '
          function flush(   i, n, suites) {
            if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no" && uri != "") {
              n = split(suite_text, suites, /[ \t]+/)
              for (i = 1; i <= n; i++) if (suites[i] != "") print suites[i] "\t" uri "\t" key
            }
            types = ""; uri = ""; suite_text = ""; key = ""; enabled = ""; field = ""
          }
          /^#/ { next }
          /^[ \t]*$/ { flush(); next }
          /^[ \t]/ { if (field == "signed-by") key = key "\001" $0; next }
          {
            at = index($0, ":"); if (at == 0) next
            field = tolower(substr($0, 1, at - 1)); value = substr($0, at + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (field == "types") types = value
            else if (field == "uris") { split(value, uris, /[ \t]+/); uri = uris[1] }
            else if (field == "suites") suite_text = value
            else if (field == "signed-by") key = value
            else if (field == "enabled") enabled = value
          }
          END { flush() }
        ' "$f"
        ;;
      *)
        awk '
          { sub(/#.*/, "") }
          $1 == "deb" {
            key = ""; i = 2
            if ($2 ~ /^\[/) {
              while (i <= NF) {
                option = $i; gsub(/[][]/, "", option)
                if (option ~ /^signed-by=/) key = substr(option, 11)
                if ($i ~ /\]$/) { i++; break }
                i++
              }
            }
            if (i + 1 <= NF) print $(i + 1) "\t" $i "\t" key
          }
        ' "$f"
        ;;
    esac
  done
}

listed="$(entries)"
if printf '%s\n' "$listed" | awk -F'\t' '$1 == "bookworm-backports" { found = 1 } END { exit !found }'; then
  exit 0
fi
base="$(printf '%s\n' "$listed" | awk -F'\t' '$1 == "bookworm" { print; exit }')"
if [ -z "$base" ]; then
  echo "backports-source: no Debian bookworm source in $apt to add bookworm-backports from" >&2
  exit 1
fi
uri="$(printf '%s' "$base" | cut -f2)"
key="$(printf '%s' "$base" | cut -f3-)"
printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\n' "$uri"
# A key given inline runs over several lines, kept apart by \001 until here.
if [ -n "$key" ]; then printf 'Signed-By: %s\n' "$key" | tr '\001' '\n'; fi
