// The overlay's colour texts on the table the native picker is tested on.
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { hslText, tailwindToken } from "../src/views/overlay/color";

const table = JSON.parse(
  readFileSync(path.join(__dirname, "..", "..", "corvane-core", "tests", "fixtures", "color_cases.json"), "utf8"),
) as { hsl: number[][]; tailwind: [string, string][] };

describe("colour table shared with the native picker", () => {
  it("gives the same hue, saturation and lightness", () => {
    for (const [r, g, b, h, s, l] of table.hsl) expect(hslText(r, g, b)).toBe(`hsl(${h}, ${s}%, ${l}%)`);
  });
  it("gives the same Tailwind names", () => {
    for (const [hex, name] of table.tailwind) expect(tailwindToken(hex)).toBe(name);
  });
});
