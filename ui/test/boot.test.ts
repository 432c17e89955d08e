import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { inlineScripts } from "../scripts/inline-scripts.mjs";

const html = readFileSync(path.join(__dirname, "..", "index.html"), "utf8");
const [bootScript] = inlineScripts(html);

function bootClassFor(search: string): string[] {
  history.replaceState(null, "", `/index.html${search}`);
  document.documentElement.className = "";
  new Function(bootScript)();
  return [...document.documentElement.classList];
}

describe("boot script", () => {
  afterEach(() => history.replaceState(null, "", "/"));

  it.each([
    ["", "cv-boot-surface"],
    ["?view=", "cv-boot-surface"],
    ["?view=main", "cv-boot-surface"],
    ["?view=overlay", "cv-boot-transparent"],
    ["?view=pin&pinId=pin_1", "cv-boot-transparent"],
    ["?view=recording-border&mode=region", "cv-boot-transparent"],
    ["?view=Pin", "cv-boot-surface"],
    ["?view=video", "cv-boot-dark"],
    ["?view=scroll", "cv-boot-dark"],
    ["?view=toast&title=%E5%AE%8C%E6%88%90", "cv-boot-dark"],
    ["?view=split-dock", "cv-boot-dark"],
    ["?view=ocr", "cv-boot-surface"],
    ["?view=split-compare", "cv-boot-surface"],
    ["?view=photo-editor", "cv-boot-surface"],
    ["?view=%3Cscript%3E", "cv-boot-surface"],
  ])("address %j boots with %s", (search, expected) => {
    expect(bootClassFor(search)).toEqual([expected]);
  });

  it("is the only inline script and comes before the module", () => {
    expect(inlineScripts(html)).toHaveLength(1);
    expect(html.indexOf("<script>")).toBeLessThan(html.indexOf("<!--corvane:assets-->"));
  });

  it("carries the style nonce placeholder on its only style element", () => {
    expect(html.match(/<style\b[^>]*>/g)).toEqual(['<style nonce="__CORVANE_STYLE_NONCE__">']);
  });
});

describe("inline script extraction", () => {
  it.each([
    ["<script>a()</script>", ["a()"]],
    ["<script>\n  x;\n</script><script type=module src=/a.js></script>", ["\n  x;\n"]],
    ['<script type="module" crossorigin src="/assets/i.js"></script>', []],
    ["<SCRIPT>b</SCRIPT ><script data-x='1'>c</script>", ["b", "c"]],
  ])("%j gives %j", (page, expected) => {
    expect(inlineScripts(page)).toEqual(expected);
  });
});
