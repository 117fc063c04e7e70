#!/bin/sh
# Adds the contrib and non-free components to Debian's own package sources, where Debian keeps
# the Sinclair/Amstrad ROM package. Usage: debian_components.sh FILE...
# Files ending in .sources are read in the deb822 format, the others as one-line "deb" entries.
# Only entries whose address is on debian.org change, and only by appending the components they
# lack: "non-free-firmware" is another component than "non-free", and other repositories, comments
# and disabled entries stay exactly as they are. A file is rewritten only when something changed.
set -eu

add_components() {
  awk -v deb822="$2" '
    function debian_uri(uri) { return uri ~ /^[a-z+]+:\/\/([^\/]*\.)?debian\.org(:[0-9]+)?(\/|$)/ }
    # The components missing from a list of them, each with a leading space.
    function missing(list,    n, i, words, have, out) {
      n = split(list, words, /[ \t]+/)
      for (i = 1; i <= n; i++) have[words[i]] = 1
      out = ""
      if (!("contrib" in have)) out = out " contrib"
      if (!("non-free" in have)) out = out " non-free"
      return out
    }
    function flush(    i, line) {
      for (i = 1; i <= count; i++) {
        line = stanza[i]
        if (i == components_at && debian && enabled) {
          sub(/[ \t]+$/, "", line)
          line = line missing(substr(line, index(line, ":") + 1))
        }
        print line
      }
      count = 0; components_at = 0; debian = 0; enabled = 1
    }
    BEGIN { count = 0; components_at = 0; debian = 0; enabled = 1 }
    deb822 == 1 {
      if ($0 ~ /^[ \t]*$/) { flush(); print; next }
      stanza[++count] = $0
      if (tolower($1) == "components:") components_at = count
      if (tolower($1) == "enabled:" && tolower($2) == "no") enabled = 0
      if (tolower($1) == "uris:") for (i = 2; i <= NF; i++) if (debian_uri($i)) debian = 1
      next
    }
    deb822 == 0 {
      if ($1 != "deb" && $1 != "deb-src") { print; next }
      rest = $0
      sub(/^[ \t]*deb(-src)?[ \t]+/, "", rest)
      if (rest ~ /^\[/) { if (!index(rest, "]")) { print; next }; rest = substr(rest, index(rest, "]") + 1) }
      n = split(rest, words, /[ \t]+/)
      first = words[1] == "" ? 2 : 1
      # address, suite, then the components (none for a flat repository)
      if (n - first < 2 || !debian_uri(words[first])) { print; next }
      line = $0
      sub(/[ \t]*(#.*)?$/, "", line)
      comment = substr($0, length(line) + 1)
      list = ""
      for (i = first + 2; i <= n; i++) { if (words[i] ~ /^#/) break; list = list " " words[i] }
      print line missing(list) comment
    }
    END { if (deb822 == 1) flush() }
  ' "$1"
}

for file in "$@"; do
  [ -f "$file" ] || continue
  case "$file" in *.sources) format=1 ;; *) format=0 ;; esac
  temp="$(mktemp "$file.XXXXXX")"
  add_components "$file" "$format" >"$temp"
  if cmp -s "$file" "$temp"; then
    rm -f "$temp"
  else
    chmod --reference="$file" "$temp" 2>/dev/null || chmod 644 "$temp"
    mv "$temp" "$file"
  fi
done
