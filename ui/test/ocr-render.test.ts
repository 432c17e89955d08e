import { describe, expect, it } from "vitest";
import { fitTranslatedText, translatedBox, wrapTextToWidth } from "../src/views/ocr/ocr-render";

// Every character 10 px wide at size 10, scaling with the size.
const measureAt = (size: number) => (line: string) => [...line].length * size;

describe("wrapTextToWidth", () => {
  it.each([
    ["abcdef", 30, ["abc", "def"]],
    ["  ab  ", 30, ["ab"]],
    ["", 30, []],
    ["一二三四五", 20, ["一二", "三四", "五"]],
    ["😀😀😀", 20, ["😀😀", "😀"]],
    ["abc", 5, ["a", "b", "c"]],
  ])("%j at %i px", (text, width, lines) => expect(wrapTextToWidth(text, width, (l) => [...l].length * 10)).toEqual(lines));
});

describe("translated boxes", () => {
  it("grows a small block to 24 × 18 and keeps a box inside the canvas", () => {
    expect(translatedBox({ x: 100, y: 100, width: 5, height: 5 }, 400, 300)).toEqual({ x0: 98, y0: 98, w: 24, h: 18, r: 4 });
    expect(translatedBox({ x: 390, y: 295, width: 30, height: 20 }, 400, 300)).toEqual({ x0: 388, y0: 293, w: 12, h: 7, r: 1 });
    expect(translatedBox({ x: 0, y: 0, width: 200, height: 40 }, 400, 300)).toEqual({ x0: 0, y0: 0, w: 206, h: 44, r: 6 });
  });

  it("shrinks a long text down to 10 px and reports the lines of that size", () => {
    const box = translatedBox({ x: 10, y: 10, width: 60, height: 16 }, 400, 300);
    const short = fitTranslatedText("短", box, measureAt);
    // Height 16 + 4 gives 16 px of text room: round(0.72 × 16) = 12.
    expect(short).toEqual({ size: 12, lines: ["短"] });
    const long = fitTranslatedText("这是一段很长很长很长的译文文本", box, measureAt);
    expect(long.size).toBe(10);
    expect(long.lines.join("")).toBe("这是一段很长很长很长的译文文本");
    const roomy = fitTranslatedText("ab", translatedBox({ x: 0, y: 0, width: 300, height: 40 }, 400, 300), measureAt);
    expect(roomy.size).toBe(28);
  });
});
