#!/usr/bin/env bash
# Installs the dependencies, builds the optimised program into build/ and
# starts Lumivex on the bundled sample photograph, as a file activation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/bin/lumivex "${1:-samples/studio.hdr}"
