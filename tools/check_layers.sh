#!/usr/bin/env bash
# Layer check: every #include "folder/..." (or <folder/...>) of a source folder must
# name a folder that the table below allows it to use. Lists each forbidden include
# as file:line and exits with 1 when there is one; 0 when the tree keeps the layers.
#   tools/check_layers.sh [ROOT]      (ROOT defaults to the repository)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The folders each folder may include from: the core is one chain, lowest first.
core_chain="platform core geometry modifiers formats grid mesher"
declare -A allowed=(
  [platform]="platform"
  [core]="platform core"
  [geometry]="platform core geometry"
  [modifiers]="platform core geometry modifiers"
  [formats]="platform core geometry modifiers formats"
  [grid]="platform core geometry modifiers formats grid"
  [mesher]="$core_chain"
  [host]="host"
  [plugin]="$core_chain host plugin nodes"
  [nodes]="$core_chain host plugin nodes"
)
# Folders that may include anything.
free="tools bench tests"
# Include roots that are a folder's public headers: the host stand-in's.
declare -A root_of=([maya]=host [qomhost]=host)

is_listed() {  # is_listed WORD LIST
  case " $2 " in *" $1 "*) return 0 ;; esac
  return 1
}

known="${!allowed[*]} $free"
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^/">]+)/'
status=0

# A folder holding sources must have a row (build trees are skipped).
for dir in */; do
  dir=${dir%/}
  [ -f "$dir/CMakeCache.txt" ] && continue
  is_listed "$dir" "$known" && continue
  [ "$dir" = examples ] && continue
  if [ -n "$(find "$dir" \( -name '*.cpp' -o -name '*.h' \) -print -quit)" ]; then
    echo "check_layers: $dir/ has sources but no row in the layer table" >&2
    status=1
  fi
done

for folder in platform core geometry modifiers formats grid mesher host plugin nodes; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    [[ $text =~ $include_re ]] || continue
    root=${BASH_REMATCH[1]}
    target=${root_of[$root]:-$root}
    # Roots that are no folder of the tree are outside libraries (<Imath/...>).
    is_listed "$target" "$known" || continue
    if ! is_listed "$target" "${allowed[$folder]}"; then
      echo "$file:$line: $folder/ may not include $target/: ${text#"${text%%[![:space:]]*}"}" >&2
      status=1
    fi
  done < <(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.inl' \
             '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^/">]+/' "$folder" || true)
done

if [ "$status" -ne 0 ]; then
  echo "check_layers: includes against the layer table (see tools/check_layers.sh)" >&2
else
  echo "check_layers: every include keeps the layers"
fi
exit "$status"
