#!/usr/bin/env bash
# Checks that every C and C++ file in git is formatted as .clang-format says; names those that
# are not and exits with 1. `clang-format -i <file>` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter="${CLANG_FORMAT:-clang-format}"
if ! command -v "$formatter" >/dev/null; then
    echo "$formatter is missing: run scripts/install-deps.sh" >&2
    exit 2
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "Not a git work tree: the files checked are those git tracks" >&2
    exit 2
fi

# Files deleted from the work tree but not yet from git are left out.
files=()
while IFS= read -r -d '' file; do
    [ -f "$file" ] && files+=("$file")
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.inl')
[ ${#files[@]} -ne 0 ] || exit 0

# One formatter run for all of them: it reports each place that differs as
# "<file>:<line>:<column>: error: code should be clang-formatted".
report=$(printf '%s\0' "${files[@]}" | xargs -0 "$formatter" --dry-run --Werror 2>&1) && status=0 || status=$?
if [ "$status" -eq 0 ]; then
    echo "All ${#files[@]} C and C++ files are formatted."
    exit 0
fi
unformatted=$(sed -nE 's/^(.*):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ -z "$unformatted" ]; then
    # It failed for another reason (a broken .clang-format, say): show why.
    echo "$report" >&2
    exit 2
fi
echo "Not formatted as .clang-format says (format each with: $formatter -i <file>):" >&2
sed 's/^/  /' <<<"$unformatted" >&2
exit 1
