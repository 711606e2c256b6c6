#!/usr/bin/env bash
# Runs the benchmarks under bench/ and prints their figures (`make bench` builds first, then calls
# this). Benchmarks measure; they do not pass or fail on a speed target. A benchmark that breaks
# (non-zero exit, a thrown error) is reported and makes this script exit non-zero at the end.
#
# Convention:
#   bench/*.sh        run with bash from the repository root; print figures to stdout. Use these
#                     for anything driven from the shell (the host under xvfb-run, brotli, ...).
#   bench/*.bench.ts  run by Vitest from the repository root, in Node, with the page's build
#                     settings defined (as in the unit tests; __dirname works, top-level await too):
#                     - a file that imports Vitest's `bench` runs in benchmark mode, and Vitest
#                       prints its table (hz, mean, p99, ...);
#                     - any other file runs its `test()`s in order, one file at a time, with generous
#                       time limits; print each figure with console.log, one per line, as
#                       "<what>: <value> <unit>" (for example "render tick JS: 1.84 ms (median of 600)").
#   Other files in bench/ (helpers, fixtures) are not run.
#
# usage: scripts/bench.sh [WORD...]   runs only the benchmarks whose file name contains a WORD
set -uo pipefail
cd "$(dirname "$0")/.."

shopt -s nullglob
words=("$@")
wanted() {
  local name="$1" w
  [ ${#words[@]} -eq 0 ] && return 0
  for w in "${words[@]}"; do [[ "$name" == *"$w"* ]] && return 0; done
  return 1
}

failed=()
ran=0

for f in bench/*.sh; do
  wanted "$(basename "$f")" || continue
  echo "== $f"
  ran=$((ran + 1))
  bash "$f" || failed+=("$f")
  echo
done

bench_mode=() test_mode=()
for f in bench/*.bench.ts; do
  wanted "$(basename "$f")" || continue
  # Benchmark mode for files that import Vitest's `bench`.
  if grep -Ezq "import[[:space:]]*(type[[:space:]]+)?\{[^}]*\bbench\b[^}]*\}[[:space:]]*from[[:space:]]*['\"]vitest['\"]" "$f"; then
    bench_mode+=("$f")
  else
    test_mode+=("$f")
  fi
done

if [ $((${#bench_mode[@]} + ${#test_mode[@]})) -gt 0 ]; then
  ran=$((ran + ${#bench_mode[@]} + ${#test_mode[@]}))
  key="$(scripts/config.sh WOBBLET_CONTAINER_KEY)"
  # One Node process drives Vitest through its API for both kinds; it prints the files that broke.
  broken="$(mktemp)"
  trap 'rm -f "$broken"' EXIT
  BENCH_KEY="$key" BENCH_BROKEN="$broken" VITE_CONFIG_NATIVE_IGNORE_WARNING=true \
    node --input-type=module - "${#bench_mode[@]}" "${bench_mode[@]}" "${test_mode[@]}" <<'JS'
import { startVitest } from 'vitest/node';
import { appendFileSync } from 'node:fs';
import { relative } from 'node:path';

const count = Number(process.argv[2]);
const benchFiles = process.argv.slice(3, 3 + count);
const testFiles = process.argv.slice(3 + count);
const define = { __WOBBLET_CONTAINER_KEY__: JSON.stringify(process.env.BENCH_KEY) };
const common = {
  watch: false,
  config: false,
  root: process.cwd(),
  environment: 'node',
  testTimeout: 30 * 60_000,
  hookTimeout: 10 * 60_000,
  fileParallelism: false,
  passWithNoTests: true,
};

async function run(mode, files, options) {
  if (files.length === 0) return;
  console.log(`== ${files.join(' ')}`);
  const vitest = await startVitest(mode, files, { ...common, ...options }, { define });
  const failed = vitest
    ? vitest.state.getFiles().filter((f) => f.result?.state === 'fail').map((f) => relative(process.cwd(), f.filepath))
    : files;
  if (!vitest || vitest.state.getCountOfFailedTests() > 0 || failed.length > 0 || process.exitCode) {
    appendFileSync(process.env.BENCH_BROKEN, (failed.length ? failed : files).join('\n') + '\n');
    process.exitCode = 0;
  }
  await vitest?.close();
}

await run('benchmark', benchFiles, { benchmark: { include: ['bench/*.bench.ts'] } });
await run('test', testFiles, { include: ['bench/*.bench.ts'] });
process.exit(0);
JS
  while IFS= read -r f; do [ -n "$f" ] && failed+=("$f"); done <"$broken"
fi

if [ "$ran" -eq 0 ]; then
  echo "bench: no benchmarks${words[*]:+ matching ${words[*]}} under bench/"
  exit 0
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: broken: ${failed[*]}" >&2
  exit 1
fi
echo "bench: $ran benchmark file(s) done"
