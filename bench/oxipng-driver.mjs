// Runs oxipng's WebAssembly build (npm's @jsquash/oxipng) as `oxipng -o2 -a` on a list of files in
// one node process, and prints the CPU and the wall milliseconds of each file: read, optimised, written.
//   node oxipng-driver.mjs NODE_MODULES_DIR LIST_FILE
// LIST_FILE: one "input<TAB>output" pair a line.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulesDir, listFile] = process.argv.slice(2);
const packageDir = join(modulesDir, '@jsquash', 'oxipng');
const { default: optimise, init } = await import(pathToFileURL(join(packageDir, 'optimise.js')).href);
// The single-threaded build: one core, as every other tool here.
await init(readFileSync(join(packageDir, 'codec', 'pkg', 'squoosh_oxipng_bg.wasm')));
const pairs = readFileSync(listFile, 'utf8').split('\n').filter(Boolean).map((line) => line.split('\t'));
// The first call compiles the module's code; it is not counted.
if (pairs.length > 0) await optimise(readFileSync(pairs[0][0]), { level: 2, optimiseAlpha: true });
// Each call is timed with its file's reading and writing, the work every other row's time holds.
for (const [input, output] of pairs) {
  const cpuBefore = process.cpuUsage();
  const started = process.hrtime.bigint();
  const result = await optimise(readFileSync(input), { level: 2, optimiseAlpha: true });
  writeFileSync(output, new Uint8Array(result));
  const elapsed = process.hrtime.bigint() - started;
  const cpu = process.cpuUsage(cpuBefore);
  process.stdout.write(`${((cpu.user + cpu.system) / 1000).toFixed(3)} ${(Number(elapsed) / 1e6).toFixed(3)}\n`);
}
