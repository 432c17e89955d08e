import { describe, expect, it } from "vitest";
import { curtainClips, cutMiddle, firstDifference, paintCurtain, type CurtainPainter } from "../src/views/split/split-types";

// A width model of a label's font: CJK characters two units, everything else one.
const units = (text: string) => Array.from(text).reduce((w, c) => w + (c.codePointAt(0)! > 0x2e7f ? 2 : 1), 0);

describe("cutting a file name in the middle", () => {
  const a = "二〇二六年十二月二十九日 下午3.15.22 截图.png";
  const b = "二〇二六年十二月二十九日 下午3.15.22 截图 (2).png";
  const cases: Array<{ name: string; other?: string; room: number; want: string }> = [
    { name: "短名.png", room: 40, want: "短名.png" },
    { name: a, other: b, room: 30, want: "二〇二六年十二….15.22 截图.png" },
    { name: b, other: a, room: 30, want: "二〇二六年十二…22 截图 (2).png" },
    // Names that part in the middle and agree at both ends keep the place where they part.
    { name: "设计稿-首页改版-第三轮评审-最终确认版本-高清导出.png", other: "设计稿-首页改版-第四轮评审-最终确认版本-高清导出.png", room: 30, want: "设计稿-首页改版-第三轮…出.png" },
    // Nothing shared: an even cut.
    { name: "abcdefghijklmnopqrstuvwxyz", other: "0123", room: 9, want: "abcd…wxyz" },
    { name: "abcdefghij", room: 1, want: "…" },
  ];
  it.each(cases)("$name in $room", ({ name, other, room, want }) => {
    const shown = cutMiddle(name, units, room, firstDifference(name, other));
    expect(shown).toBe(want);
    expect(units(shown)).toBeLessThanOrEqual(room);
  });

  it("tells two long names that share their start apart at every width", () => {
    for (let room = 10; room <= 60; room += 1) {
      const sa = cutMiddle(a, units, room, firstDifference(a, b));
      const sb = cutMiddle(b, units, room, firstDifference(b, a));
      expect(sa, `room ${room}`).not.toBe(sb);
      expect(units(sa)).toBeLessThanOrEqual(room);
      expect(units(sb)).toBeLessThanOrEqual(room);
    }
  });

  it("finds where a name leaves the other", () => {
    expect(firstDifference("截图1.png", "截图2.png")).toBe(2);
    expect(firstDifference("同名.png", "同名.png")).toBeUndefined();
    expect(firstDifference("同名.png", undefined)).toBeUndefined();
  });
});

// A canvas of one-letter pixels that honours the rectangle clip: pictures are filled rectangles of
// one letter, the ground and the divider letters of their own.
class Grid implements CurtainPainter {
  cells: string[][];
  fillStyle: string | CanvasGradient | CanvasPattern = "";
  private clipRect: [number, number, number, number] | null = null;
  private saved: Array<[number, number, number, number] | null> = [];
  private path: [number, number, number, number] | null = null;
  constructor(readonly width: number, readonly height: number) {
    this.cells = Array.from({ length: height }, () => Array(width).fill("?"));
  }
  save() { this.saved.push(this.clipRect); }
  restore() { this.clipRect = this.saved.pop() ?? null; }
  beginPath() { this.path = null; }
  rect(x: number, y: number, w: number, h: number) { this.path = [x, y, w, h]; }
  clip() { this.clipRect = this.path; }
  private fill(x: number, y: number, w: number, h: number, letter: string) {
    for (let j = Math.max(0, y); j < Math.min(this.height, y + h); j += 1)
      for (let i = Math.max(0, x); i < Math.min(this.width, x + w); i += 1) {
        const c = this.clipRect;
        if (c && (i < c[0] || i >= c[0] + c[2] || j < c[1] || j >= c[1] + c[3])) continue;
        this.cells[j][i] = letter;
      }
  }
  fillRect(x: number, y: number, w: number, h: number) { this.fill(x, y, w, h, String(this.fillStyle) === "#38BDF8" ? "|" : "."); }
  drawImage(image: CanvasImageSource, x: number, y: number, w?: number, h?: number) {
    const pic = image as unknown as { letter: string; width: number; height: number };
    this.fill(x, y, w ?? pic.width, h ?? pic.height, pic.letter);
  }
  row(y: number) { return this.cells[y].join(""); }
}
const picture = (letter: string, width: number, height: number) => ({ letter, width, height }) as unknown as CanvasImageSource;

describe("the curtain over a B smaller than A", () => {
  it("shows B past the divider on the ground, not on A, in the saved picture", () => {
    const g = new Grid(10, 6);
    paintCurtain(g, 10, 6, { a: picture("A", 10, 6), b: picture("B", 7, 3), bWidth: 7, bHeight: 3 }, { x: 0, y: 0 }, 50, true, "#0F172A");
    expect(g.row(0)).toBe("AAAA||B...");
    expect(g.row(4)).toBe("AAAA||....");
    const tb = new Grid(4, 8);
    paintCurtain(tb, 4, 8, { a: picture("A", 4, 8), b: picture("B", 2, 6), bWidth: 2, bHeight: 6 }, { x: 1, y: 0 }, 50, false, "#0F172A");
    expect(tb.cells.map((r) => r.join(""))).toEqual(["AAAA", "AAAA", "AAAA", "||||", "||||", ".BB.", "....", "...."]);
  });

  it("cuts A and B on the screen where the saved picture cuts them", () => {
    const content = { width: 800, height: 600 };
    expect(curtainClips(content, { width: 800, height: 600 }, { x: 0, y: 0 }, 50, true)).toEqual({ a: "inset(0 400px 0 0)", b: "inset(0 0 0 400px)" });
    // A narrower than the stack: nothing of it is cut before its own edge.
    expect(curtainClips(content, { width: 300, height: 600 }, { x: 0, y: 0 }, 50, true).a).toBe("inset(0 0px 0 0)");
    // B nudged down: its cut follows it in its own pixels.
    expect(curtainClips(content, { width: 800, height: 600 }, { x: 0, y: 20 }, 25, false)).toEqual({ a: "inset(0 0 450px 0)", b: "inset(130px 0 0 0)" });
  });
});
