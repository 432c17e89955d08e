// Builds the page into dist/ (the program's build) or, with --preview, into dist-preview/ (the
// build that answers commands by itself in an ordinary browser). Output: index.html with its
// inline boot style and script, one script module and one style sheet under assets/.
import { build } from "esbuild";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const preview = process.argv.includes("--preview");
const outDir = path.join(root, preview ? "dist-preview" : "dist");

const result = await build({
  entryPoints: [path.join(root, "src/main.tsx")],
  bundle: true,
  format: "esm",
  target: "es2020",
  minify: true,
  legalComments: "none",
  jsx: "automatic",
  jsxImportSource: "preact",
  define: { __CORVANE_PREVIEW__: preview ? "true" : "false" },
  entryNames: "assets/index-[hash]",
  outdir: outDir,
  write: false,
  metafile: false,
  logLevel: "warning",
});

const outputs = result.outputFiles.map((f) => ({ rel: path.relative(outDir, f.path).split(path.sep).join("/"), f }));
const scripts = outputs.filter((o) => o.rel.endsWith(".js"));
const sheets = outputs.filter((o) => o.rel.endsWith(".css"));
if (scripts.length !== 1 || sheets.length !== 1) {
  throw new Error(`expected one script module and one style sheet, got ${outputs.map((o) => o.rel).join(", ")}`);
}

const template = await readFile(path.join(root, "index.html"), "utf8");
const tags =
  `<script type="module" crossorigin src="/${scripts[0].rel}"></script>\n` +
  `    <link rel="stylesheet" crossorigin href="/${sheets[0].rel}">`;
if (!template.includes("<!--corvane:assets-->")) throw new Error("index.html lost its asset marker");
const html = template.replace("<!--corvane:assets-->", tags);

await rm(outDir, { recursive: true, force: true });
await mkdir(path.join(outDir, "assets"), { recursive: true });
for (const { rel, f } of [...scripts, ...sheets]) await writeFile(path.join(outDir, rel), f.contents);
await writeFile(path.join(outDir, "index.html"), html);
console.log(`built ${path.relative(root, outDir)}: ${scripts[0].rel}, ${sheets[0].rel}${preview ? " (preview)" : ""}`);
