// Turns a built page folder into the C++ asset table: every file Brotli-compressed under its
// path with a leading "/", its mime type, the CSP hashes of the script files and, per HTML page,
// of its inline scripts. Usage: node embed-assets.mjs <dist folder> <output .cpp>
import { createHash } from "node:crypto";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { inlineScripts } from "./inline-scripts.mjs";

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error("usage: node embed-assets.mjs <dist folder> <output .cpp>");
  process.exit(2);
}

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

async function walk(dir) {
  const entries = await readdir(dir, { withFileTypes: true });
  const files = [];
  for (const e of entries.sort((a, b) => a.name.localeCompare(b.name))) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) files.push(...(await walk(full)));
    else if (e.isFile()) files.push(full);
  }
  return files;
}

const cspHash = (text) => `'sha256-${createHash("sha256").update(text).digest("base64")}'`;

function cppBytes(buf) {
  const lines = [];
  for (let i = 0; i < buf.length; i += 24) {
    lines.push("    " + Array.from(buf.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, "0")},`).join(""));
  }
  return lines.join("\n");
}

const cppString = (s) => JSON.stringify(s); // ASCII only here: paths, mime types, base64

const files = await walk(distDir);
const assets = [];
const moduleHashes = [];
const pageHashes = [];
for (const file of files) {
  const key = "/" + path.relative(distDir, file).split(path.sep).join("/");
  const body = await readFile(file);
  const ext = path.extname(file).toLowerCase();
  const compressed = brotliCompressSync(body, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: body.length,
    },
  });
  assets.push({ key, mime: MIME[ext] ?? "application/octet-stream", compressed, size: body.length });
  if (ext === ".js" || ext === ".mjs") moduleHashes.push(cspHash(body));
  if (key === "/index.html") for (const script of inlineScripts(body.toString("utf8"))) pageHashes.push(cspHash(script));
}
if (!assets.some((a) => a.key === "/index.html")) {
  console.error(`${distDir} holds no index.html; build the page first (npm run build in ui/)`);
  process.exit(1);
}

const out = [];
out.push("// Generated from the built page by ui/scripts/embed-assets.mjs. Do not edit.");
out.push('#include "lib/asset_store.h"');
out.push('#include "lib/embedded_assets.h"', "", "namespace corvane::app {", "namespace {", "");
assets.forEach((a, i) => {
  out.push(`// ${a.key}: ${a.size} bytes, ${a.compressed.length} stored`);
  out.push(`alignas(8) const unsigned char kAsset${i}[] = {\n${cppBytes(a.compressed)}\n};`, "");
});
out.push("template <std::size_t N>");
out.push("std::string_view bytes(const unsigned char (&data)[N]) {");
out.push("    return {reinterpret_cast<const char*>(data), N};");
out.push("}", "", "}  // namespace", "");
out.push("std::span<const EmbeddedAsset> embedded_assets() {");
out.push("    static const EmbeddedAsset table[] = {");
assets.forEach((a, i) => out.push(`        {${cppString(a.key)}, ${cppString(a.mime)}, bytes(kAsset${i})},`));
out.push("    };", "    return table;", "}", "");
const list = (name, items) => {
  out.push(`std::span<const std::string_view> ${name}() {`);
  if (items.length === 0) {
    out.push("    return {};", "}", "");
    return;
  }
  out.push("    static constexpr std::string_view hashes[] = {");
  for (const h of items) out.push(`        ${cppString(h)},`);
  out.push("    };", "    return hashes;", "}", "");
};
list("embedded_script_hashes", pageHashes);
list("embedded_module_script_hashes", moduleHashes);
out.push("}  // namespace corvane::app", "");

await mkdir(path.dirname(outFile), { recursive: true });
await writeFile(outFile, out.join("\n"));
