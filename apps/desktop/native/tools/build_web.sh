#!/usr/bin/env bash
# Builds the front end into the given folder: installs its packages when the lock file is newer
# than the installed tree, then runs its build with the output folder given.
#   build_web.sh <web source folder> <output folder>
set -euo pipefail
web=$1 out=$2
cd "$web"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build --silent -- --outDir "$out" --emptyOutDir
