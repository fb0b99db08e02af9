#!/usr/bin/env bash
# Builds kelvor-service when needed (build-service/) and starts it with the given options
# (see core/service/README.md or --help).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -x build-service/service/kelvor-service ]] || [[ -n $(find core/service core/src/lib -newer build-service/service/kelvor-service -name '*.[ch]*' -print -quit) ]]; then
  cmake -S core -B build-service -DCMAKE_BUILD_TYPE=Release -DKELVOR_BUILD_TESTS=OFF -DKELVOR_BUILD_BENCH=OFF \
    -DKELVOR_BUILD_DESKTOP=OFF >/dev/null
  cmake --build build-service -j4 --target kelvor-service >/dev/null
fi
exec build-service/service/kelvor-service "$@"
