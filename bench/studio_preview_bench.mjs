// The studio preview's draw time per frame in WebKitGTK's software canvas, as the studio window
// draws it in the test world: 600 frames of playback with a zoom, the cursor, annotations and
// captions on the 720p preview canvas. There is no Debian peer to compare with.
// Run: scripts/test-world.sh node bench/studio_preview_bench.mjs
// Goal: median at most 8 ms, 95th percentile at most 16 ms.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const { build } = createRequire(path.join(here, "../ui/package.json"))("esbuild");
const bundle = await build({
  entryPoints: [path.join(here, "studio_preview_page.ts")],
  bundle: true,
  format: "esm",
  target: "es2020",
  write: false,
  logLevel: "silent",
});
const script = bundle.outputFiles[0].text;
const html = `<!doctype html><meta charset="utf-8"><body style="margin:0;background:#0b1120"><script type="module">${script}</script></body>`;

const browser = process.env.MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
let child = null;
const result = await new Promise((resolve, reject) => {
  const server = createServer((req, res) => {
    if (req.method === "POST" && req.url === "/result") {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        res.writeHead(204).end();
        server.close();
        resolve(JSON.parse(body));
      });
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(html);
  });
  server.listen(0, "127.0.0.1", () => {
    const url = `http://127.0.0.1:${server.address().port}/`;
    child = spawn(browser, ["--geometry=1400x900", url], { stdio: "ignore" });
    child.on("error", reject);
  });
  setTimeout(() => reject(new Error("the bench page sent no result within 120 s")), 120_000).unref();
});
child?.kill();

if (result.error) {
  console.error(`studio preview bench failed: ${result.error}`);
  process.exit(1);
}
const fmt = (v) => v.toFixed(2);
console.log(`studio preview: ${result.frames} frames on a ${result.canvas[0]}×${result.canvas[1]} canvas`);
console.log(`  median ${fmt(result.median)} ms (goal ≤ 8), 95 % ${fmt(result.p95)} ms (goal ≤ 16), max ${fmt(result.max)} ms`);
console.log(`  goals ${result.median <= 8 && result.p95 <= 16 ? "met" : "NOT met"}`);
