import { describe, expect, it } from "vitest";
import {
  AnnotationHistory,
  annotationBounds,
  constrainEnd,
  dragAnnotationHandle,
  hitTest,
  nextStepNumber,
  normalizeBackground,
  toolStyle,
  type Annotation,
} from "../src/shared/annotate/annotations";
import { rulerLabel } from "../src/shared/annotate/draw";

const ann = (over: Partial<Annotation>): Annotation => ({
  id: "a",
  tool: "rect",
  color: "#EF4444",
  strokeWidth: 3,
  startX: 0,
  startY: 0,
  endX: 0,
  endY: 0,
  points: [],
  ...over,
});

describe("tool styles", () => {
  it.each([
    ["default of a known tool", "highlight", undefined, { color: "#FACC15", strokeWidth: 16 }],
    ["unknown tool", "nope", undefined, { color: "#EF4444", strokeWidth: 4 }],
    ["preset colour trimmed and upper-cased, width rounded", "rect", { color: " #0ea5e9 ", strokeWidth: 6.6 }, { color: "#0EA5E9", strokeWidth: 7 }],
    ["bad colour keeps the default, width clamped", "arrow", { color: "red", strokeWidth: 99 }, { color: "#EF4444", strokeWidth: 32 }],
    ["width that is not a number becomes 4", "line", { color: "#111111", strokeWidth: "8" }, { color: "#111111", strokeWidth: 4 }],
    ["text gets a normalised background", "text", { color: "#FFFFFF", strokeWidth: 2, backgroundColor: "NONE" }, { color: "#FFFFFF", strokeWidth: 2, backgroundColor: "transparent" }],
  ])("%s", (_n, tool, preset, expected) => {
    expect(toolStyle(tool, preset ? { [tool]: preset } : {})).toEqual(expected);
  });

  it.each([
    [undefined, "transparent"],
    ["", "transparent"],
    ["Transparent", "transparent"],
    ["#fef3c7", "#FEF3C7"],
    ["#fff", "transparent"],
    [42, "transparent"],
  ])("background %j → %s", (value, expected) => {
    expect(normalizeBackground(value)).toBe(expected);
  });
});

describe("undo history", () => {
  it("keeps at most 80 steps back", () => {
    const h = new AnnotationHistory(80);
    for (let i = 1; i <= 81; i++) h.commit([ann({ id: `n${i}` })]);
    let steps = 0;
    while (h.undo()) steps++;
    expect(steps).toBe(80);
    expect(h.current.map((a) => a.id)).toEqual(["n1"]);
  });

  it("redo replays, a new commit drops the redo branch, and snapshots are deep copies", () => {
    const h = new AnnotationHistory();
    const pen = ann({ id: "p", tool: "pen", points: [{ x: 1, y: 1 }] });
    h.commit([pen]);
    pen.points[0].x = 99;
    expect(h.current[0].points[0].x).toBe(1);
    h.commit([]);
    h.undo();
    expect(h.current.map((a) => a.id)).toEqual(["p"]);
    h.redo();
    expect(h.current).toEqual([]);
    h.undo();
    h.commit([ann({ id: "q" })]);
    expect(h.redo()).toBe(false);
    expect(h.current.map((a) => a.id)).toEqual(["q"]);
  });

  it("never goes below a depth of 5", () => {
    const h = new AnnotationHistory(1);
    for (let i = 0; i < 10; i++) h.commit([]);
    let steps = 0;
    while (h.undo()) steps++;
    expect(steps).toBe(5);
  });
});

describe("drawing rules", () => {
  it("numbers steps after the largest one", () => {
    expect(nextStepNumber([])).toBe(1);
    expect(nextStepNumber([ann({ tool: "stepNumber", stepNumber: 4 }), ann({ tool: "stepNumber", stepNumber: 2 }), ann({ stepNumber: 9 })])).toBe(5);
  });

  it.each([
    ["rect becomes a square of the larger side", "rect", { x: 30, y: -10 }, { x: 30, y: -30 }],
    ["arrow snaps to 45° keeping the length", "arrow", { x: 10, y: 9 }, { x: Math.hypot(10, 9) / Math.SQRT2, y: Math.hypot(10, 9) / Math.SQRT2 }],
    ["ruler snaps near-horizontal to horizontal", "ruler", { x: 100, y: 3 }, { x: Math.hypot(100, 3), y: 0 }],
    ["pen is not constrained", "pen", { x: 7, y: 3 }, { x: 7, y: 3 }],
  ])("%s", (_n, tool, pointer, expected) => {
    const end = constrainEnd(tool, { x: 0, y: 0 }, pointer);
    expect(end.x).toBeCloseTo(expected.x, 6);
    expect(end.y).toBeCloseTo(expected.y, 6);
  });

  it.each([
    ["box at least 2 × 2", ann({ startX: 5, startY: 5, endX: 5, endY: 6 }), { x: 5, y: 5, width: 2, height: 2 }],
    ["pen padded by its width", ann({ tool: "pen", strokeWidth: 6, points: [{ x: 10, y: 10 }, { x: 30, y: 12 }] }), { x: 4, y: 4, width: 32, height: 14 }],
    ["step badge around the start", ann({ tool: "stepNumber", strokeWidth: 4, startX: 100, startY: 100 }), { x: 80.4, y: 80.4, width: 39.2, height: 39.2 }],
    ["text counts wide characters as 1 and others as 0.62", ann({ tool: "text", text: "ab中", fontSize: 20, startX: 50, startY: 50 }), { x: 40, y: 44, width: 65, height: 39 }],
  ])("bounds: %s", (_n, a, expected) => {
    const b = annotationBounds(a);
    for (const k of ["x", "y", "width", "height"] as const) expect(b[k]).toBeCloseTo(expected[k], 6);
  });

  it("a corner handle normalises the box", () => {
    const r = dragAnnotationHandle(ann({ startX: 10, startY: 10, endX: 50, endY: 50 }), "nw", { x: 80, y: 70 });
    expect([r.startX, r.startY, r.endX, r.endY]).toEqual([50, 50, 80, 70]);
  });

  it("the ruler label leaves out the sides of a nearly straight line", () => {
    expect(rulerLabel(ann({ tool: "ruler", endX: 100, endY: 1 }), 2)).toBe("200 px");
    expect(rulerLabel(ann({ tool: "ruler", endX: 30, endY: 40 }), 2)).toBe("100 px (60×80)");
  });
});

describe("hit testing", () => {
  const hollow = ann({ id: "hollow", startX: 100, startY: 100, endX: 300, endY: 300 });
  const filled = ann({ id: "filled", startX: 100, startY: 100, endX: 300, endY: 300, filled: true });

  it.each([
    ["hollow rect near its border", [hollow], { x: 104, y: 200 }, "hollow"],
    ["hollow rect not in its middle", [hollow], { x: 200, y: 200 }, null],
    ["filled rect anywhere inside", [filled], { x: 200, y: 200 }, "filled"],
    ["topmost wins", [filled, ann({ id: "top", tool: "line", startX: 150, startY: 200, endX: 250, endY: 200 })], { x: 200, y: 203 }, "top"],
    ["ellipse ring", [ann({ id: "e", tool: "ellipse", startX: 0, startY: 0, endX: 200, endY: 100 })], { x: 100, y: 2 }, "e"],
    ["ellipse centre is not the ring", [ann({ id: "e", tool: "ellipse", startX: 0, startY: 0, endX: 200, endY: 100 })], { x: 100, y: 50 }, null],
  ] as const)("%s", (_n, list, p, expected) => {
    expect(hitTest([...list], p, null)?.id ?? null).toBe(expected);
  });

  it("a handle of the selected annotation wins over the shape", () => {
    expect(hitTest([hollow], { x: 297, y: 302 }, "hollow")).toEqual({ id: "hollow", handle: "se" });
    expect(hitTest([hollow], { x: 297, y: 302 }, null)).toEqual({ id: "hollow", handle: null });
  });
});
