#!/usr/bin/env bash
# Prints the Debian mirror this machine's apt already uses: the address of the
# first source that serves the machine's own release (not its -security or
# -updates suites), read from /etc/apt/sources.list and sources.list.d/.
# The guest is built from the same mirror, so no host name is kept here.
set -euo pipefail
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "mirror: /etc/os-release names no release" >&2; exit 1; }

shopt -s nullglob
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  case $f in
    *.sources)
      # deb822: stanzas of "Field: value" lines, separated by blank lines.
      awk -v want="$codename" '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && uris != "" && enabled != "no") {
            split(uris, u, " "); print u[1]; found = 1; exit
          }
          types = suites = uris = enabled = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
        /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
        /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
        /^Enabled:/ { sub(/^Enabled:[ \t]*/, ""); enabled = tolower($0) }
        END { if (!found) flush() }
      ' "$f"
      ;;
    *)
      # One-line form: deb [options] URI SUITE COMPONENT...
      awk -v want="$codename" '
        $1 == "deb" {
          i = 2
          if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
          if ($(i + 1) == want) { print $i; exit }
        }
      ' "$f"
      ;;
  esac
done | head -1 | sed 's:/*$::' | grep . ||
  { echo "mirror: no apt source for $codename in /etc/apt" >&2; exit 1; }
