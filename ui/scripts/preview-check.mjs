// Opens the preview build in headless Chromium, outside the program, and checks that the main
// view boots with its preview defaults. Leaves screenshots in test-output/ (preview-main.png, preview-main-dark.png).
import { execFile } from "node:child_process";
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const chromium = process.env.CHROMIUM ?? "/usr/bin/chromium";

await run(process.execPath, [path.join(root, "scripts/build.mjs"), "--preview"]);
const dist = path.join(root, "dist-preview");
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
const server = createServer(async (req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const file = path.join(dist, path.normalize(url.pathname === "/" ? "/index.html" : url.pathname));
  if (!file.startsWith(dist + path.sep)) return res.writeHead(404).end();
  try {
    const body = await readFile(file);
    res.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const address = `http://127.0.0.1:${server.address().port}/index.html`;

const profile = await mkdtemp(path.join(os.tmpdir(), "corvane-chromium-"));
const outDir = path.join(root, "test-output");
await mkdir(outDir, { recursive: true });
const flags = [
  "--headless",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  `--user-data-dir=${profile}`,
  "--window-size=1120,740",
  "--virtual-time-budget=3000",
  "--lang=zh-CN",
];
if (process.getuid?.() === 0) flags.push("--no-sandbox");

let failures = [];
try {
  const { stdout: dom } = await run(chromium, [...flags, "--dump-dom", address], { timeout: 60_000 });
  const expect = (what, ok) => ok || failures.push(what);
  expect("boot class cv-boot-surface", /<html[^>]*class="cv-boot-surface"/.test(dom));
  expect("a resolved data-theme", /<html[^>]*data-theme="(light|dark)"/.test(dom));
  expect("the main view", dom.includes('class="main-view"'));
  expect("the default shortcut table", dom.includes("区域截图") && dom.includes("离线屏幕扫码"));
  expect("shortcuts in display form", dom.includes("Ctrl+Shift+R") && !dom.includes("CommandOrControl"));
  await run(chromium, [...flags, `--screenshot=${path.join(outDir, "preview-main.png")}`, address], { timeout: 60_000 });
  // The preview's theme is "system": a dark system preference gives the dark palette.
  const dark = [...flags, "--force-dark-mode", `--screenshot=${path.join(outDir, "preview-main-dark.png")}`];
  await run(chromium, [...dark, address], { timeout: 60_000 });
} finally {
  server.close();
  await rm(profile, { recursive: true, force: true });
}
if (failures.length) {
  console.error(`preview check failed: missing ${failures.join(", ")}`);
  process.exit(1);
}
console.log(`preview check passed; screenshot in ${path.relative(root, outDir)}/preview-main.png`);
