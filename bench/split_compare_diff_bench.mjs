// The compare view's difference pass on a 4000 × 3000 pair (compared at 2048 × 1536, as the view
// does) beside ImageMagick's `compare -metric AE -fuzz` on the same 2048 × 1536 pair.
// Run: node bench/split_compare_diff_bench.mjs   (needs ImageMagick's compare on PATH)
// Goal: at most 60 ms per pass and no slower than ImageMagick.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const here = path.dirname(new URL(import.meta.url).pathname);
const { build } = createRequire(path.join(here, "../ui/package.json"))("esbuild");
const out = mkdtempSync(path.join(os.tmpdir(), "cmp-bench-"));
const bundle = path.join(out, "split-types.mjs");
await build({ entryPoints: [path.join(here, "../ui/src/views/split/split-types.ts")], bundle: true, format: "esm", outfile: bundle, logLevel: "silent" });
const { diffCanvasSize, diffPixels } = await import(pathToFileURL(bundle).href);

const { width, height } = diffCanvasSize(4000, 3000);
const n = width * height;
const a = new Uint8ClampedArray(n * 4), b = new Uint8ClampedArray(n * 4);
for (let i = 0; i < n; i += 1) {
  const o = i * 4;
  a[o] = i & 255; a[o + 1] = (i >> 8) & 255; a[o + 2] = 80; a[o + 3] = 255;
  b.set(a.subarray(o, o + 4), o);
  if (i % 97 === 0) b[o] = 255 - b[o];
}
const runs = 10;
diffPixels(a, b, n, 12);
let t = performance.now();
for (let r = 0; r < runs; r += 1) diffPixels(a, b, n, 12);
const ours = (performance.now() - t) / runs;

// The same pair as raw RGBA files for ImageMagick.
writeFileSync(path.join(out, "a.rgba"), a);
writeFileSync(path.join(out, "b.rgba"), b);
for (const f of ["a", "b"]) execFileSync("convert", ["-size", `${width}x${height}`, "-depth", "8", `rgba:${path.join(out, f + ".rgba")}`, path.join(out, f + ".png")]);
const im = [];
for (let r = 0; r < 3; r += 1) {
  t = performance.now();
  try {
    execFileSync("compare", ["-metric", "AE", "-fuzz", "4.7%", path.join(out, "a.png"), path.join(out, "b.png"), "null:"], { stdio: "pipe" });
  } catch {
    // compare exits 1 when the images differ
  }
  im.push(performance.now() - t);
}
const theirs = Math.min(...im);
console.log(`difference pass ${width}x${height}: ${ours.toFixed(1)} ms (goal <= 60 ms)`);
console.log(`ImageMagick compare -metric AE -fuzz 4.7% ≈ ±12 (PNG in, process included): ${theirs.toFixed(1)} ms`);
console.log(`ratio ours/ImageMagick: ${(ours / theirs).toFixed(2)}`);
rmSync(out, { recursive: true, force: true });
