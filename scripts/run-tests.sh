#!/usr/bin/env bash
# Installs what is needed, builds the test flavour (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs every test through ctest.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" test
cd "$here/build/test"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j "$(nproc)" --timeout 600
