#!/bin/sh
# Runs a Node.js script with the given node, or reports the test skipped (exit code 77) when
# that node is gone.
#     with-node.sh <node> <script> [arguments...]
node="$1"
shift
if [ ! -x "$node" ]; then
    echo "SKIPPED: Node.js not found at $node (scripts/install-deps.sh installs it)"
    exit 77
fi
exec "$node" "$@"
