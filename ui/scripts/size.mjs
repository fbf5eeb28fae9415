// Prints the size of the built interface, raw and gzipped, file by file.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { gzipSync } from "node:zlib";

const dist = new URL("../dist/", import.meta.url).pathname;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

let raw = 0;
let gz = 0;
for (const f of files(dist).sort()) {
  const data = readFileSync(f);
  const z = gzipSync(data, { level: 9 }).length;
  raw += data.length;
  gz += z;
  console.log(`${relative(dist, f).padEnd(36)} ${String(data.length).padStart(8)} B  gzip ${String(z).padStart(7)} B`);
}
console.log(`${"total".padEnd(36)} ${String(raw).padStart(8)} B  gzip ${String(gz).padStart(7)} B (${(gz / 1024).toFixed(1)} KiB)`);
