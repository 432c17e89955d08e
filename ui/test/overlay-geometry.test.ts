import { describe, expect, it } from "vitest";
import type { CaptureSession } from "../src/client/commands/capture";
import {
  actionRects,
  dragNewSelection,
  placeTextEditor,
  placeToolbar,
  refitToAspect,
  resizeSelection,
  selectionToFramePixels,
  snapRectAt,
} from "../src/views/overlay/geometry";

const viewport = { width: 1000, height: 600 };

function session(windows: Array<[number, number, number, number]>, snaps: Array<[number, number, number, number]>): CaptureSession {
  const rect = ([x, y, width, height]: [number, number, number, number]) => ({ x, y, width, height });
  return {
    sessionId: "cap_1",
    frameId: "cap_f",
    displayId: 1,
    displayOriginX: 0,
    displayOriginY: 0,
    screenWidthPx: 2000,
    screenHeightPx: 1200,
    scaleFactor: 2,
    mode: "standard",
    windowRects: windows.map((w, i) => ({ windowId: i, title: "", appName: "", rect: rect(w), zOrder: i })),
    smartSnapRects: snaps.map((s) => ({ rect: rect(s), confidence: 0.9 })),
    createdAt: 1,
    availableDisplays: [],
  };
}

describe("dragging a new selection", () => {
  it.each([
    ["down-right", { x: 10, y: 20 }, { x: 110.4, y: 70.6 }, "free", { x: 10, y: 20, width: 100, height: 51 }],
    ["up-left spans from the smaller corner", { x: 200, y: 200 }, { x: 150, y: 120 }, "free", { x: 150, y: 120, width: 50, height: 80 }],
    ["clamped to the viewport", { x: 900, y: 500 }, { x: 1200, y: 900 }, "free", { x: 900, y: 500, width: 100, height: 100 }],
    ["16:9 keeps the ratio from the larger side", { x: 0, y: 0 }, { x: 160, y: 10 }, "16:9", { x: 0, y: 0, width: 160, height: 90 }],
    ["1:1 follows the taller side", { x: 100, y: 100 }, { x: 90, y: 150 }, "1:1", { x: 50, y: 100, width: 50, height: 50 }],
    ["a click is 1 × 1", { x: 5, y: 5 }, { x: 5, y: 5 }, "free", { x: 5, y: 5, width: 1, height: 1 }],
  ] as const)("%s", (_name, origin, pointer, aspect, expected) => {
    expect(dragNewSelection(origin, pointer, aspect, viewport)).toEqual(expected);
  });
});

describe("resizing the selection", () => {
  const start = { x: 100, y: 100, width: 200, height: 100 };
  it.each([
    ["se grows", "se", { x: 50, y: 20 }, { x: 100, y: 100, width: 250, height: 120 }],
    ["w shrinks never below 16", "w", { x: 500, y: 0 }, { x: 284, y: 100, width: 16, height: 100 }],
    ["n past the bottom stops at 16", "n", { x: 0, y: 400 }, { x: 100, y: 184, width: 200, height: 16 }],
    ["e is held inside the viewport", "e", { x: 2000, y: 0 }, { x: 100, y: 100, width: 900, height: 100 }],
  ] as const)("%s", (_name, handle, delta, expected) => {
    expect(resizeSelection(start, handle, delta, "free", viewport)).toEqual(expected);
  });

  it("a corner with a ratio derives the height from the width", () => {
    expect(resizeSelection(start, "se", { x: 100, y: 0 }, "4:3", viewport)).toEqual({ x: 100, y: 100, width: 300, height: 225 });
  });

  it("re-fitting to 1:1 keeps the centre", () => {
    expect(refitToAspect({ x: 100, y: 100, width: 200, height: 100 }, "1:1", viewport)).toEqual({ x: 100, y: 50, width: 200, height: 200 });
  });
});

describe("snapping", () => {
  const s = session(
    [
      [0, 0, 2000, 1200],
      [200, 200, 600, 400],
      [300, 300, 30, 300],
    ],
    [[310, 310, 20, 20]],
  );

  it("takes the smallest window of at least 40 × 40 under the cursor, in CSS pixels", () => {
    // cursor (160, 160) css = (320, 320) device: inside the full-screen window and the 600 × 400 one;
    // the 30-wide window is too narrow to be offered.
    expect(snapRectAt(s, { x: 160, y: 160 }, 2, true)).toEqual({ x: 100, y: 100, width: 300, height: 200 });
  });

  it("falls back to detected regions of any size when no window holds the point", () => {
    const only = session([], [[310, 310, 20, 20], [0, 0, 1000, 1000]]);
    expect(snapRectAt(only, { x: 160, y: 160 }, 2, true)).toEqual({ x: 155, y: 155, width: 10, height: 10 });
  });

  it("includes the edges and offers nothing with snapping off", () => {
    expect(snapRectAt(s, { x: 400, y: 300 }, 2, true)).toEqual({ x: 100, y: 100, width: 300, height: 200 });
    expect(snapRectAt(s, { x: 160, y: 160 }, 2, false)).toBeNull();
  });
});

describe("frame pixels of a selection", () => {
  const frame = { width: 2000, height: 1200 };
  const stage = { x: 0, y: 0, width: 1000, height: 600 };

  it.each([
    ["scales by the frame's pixels per CSS pixel", { x: 10, y: 20, width: 30, height: 40 }, { x: 20, y: 40, width: 60, height: 80 }],
    ["clamps to the frame", { x: 990, y: 590, width: 50, height: 50 }, { x: 1980, y: 1180, width: 20, height: 20 }],
    ["never empty at the far edge", { x: 1000, y: 600, width: 5, height: 5 }, { x: 1999, y: 1199, width: 1, height: 1 }],
  ])("%s", (_name, sel, expected) => {
    expect(selectionToFramePixels(sel, frame, 2, stage)).toEqual(expected);
  });

  it("uses a fitted stage's origin and scale", () => {
    const fitted = { x: 100, y: 50, width: 500, height: 300 };
    expect(selectionToFramePixels({ x: 100, y: 50, width: 250, height: 150 }, frame, 2, fitted)).toEqual({ x: 0, y: 0, width: 1000, height: 600 });
  });

  it("the display rect shares the crop's size and, before a frame, follows the dpr", () => {
    expect(actionRects({ x: 10.4, y: 5, width: 20, height: 10 }, frame, 2, stage)).toEqual({
      cropRect: { x: 21, y: 10, width: 40, height: 20 },
      rect: { x: 21, y: 10, width: 40, height: 20 },
    });
    expect(actionRects({ x: 1, y: 1, width: 0.2, height: 3 }, null, 1.5, stage).cropRect).toEqual({ x: 2, y: 2, width: 1, height: 5 });
  });
});

describe("toolbar placement", () => {
  const size = { width: 400, height: 80 };
  it.each([
    ["below, right-aligned", { x: 300, y: 100, width: 300, height: 200 }, { x: 200, y: 310 }],
    ["above when no room below", { x: 300, y: 300, width: 300, height: 250 }, { x: 200, y: 210 }],
    ["left-aligned when it would leave the left margin", { x: 20, y: 100, width: 100, height: 100 }, { x: 20, y: 210 }],
    ["docked at the bottom for a near full-screen selection", { x: 0, y: 0, width: 1000, height: 600 }, { x: 300, y: 500 }],
    ["bottom centre when neither side fits", { x: 300, y: 50, width: 300, height: 500 }, { x: 300, y: 502 }],
  ])("%s", (_name, sel, expected) => {
    expect(placeToolbar(sel, size, viewport)).toEqual(expected);
  });
});

describe("text editor placement", () => {
  it.each([
    // origin, panel, text: the text starts at the origin unless the panel must stay on screen
    [{ x: 300, y: 200 }, { x: 286, y: 188 }, { x: 300, y: 200 }],
    [{ x: 10, y: 5 }, { x: 8, y: 8 }, { x: 22, y: 20 }],
    [{ x: 990, y: 590 }, { x: 712, y: 484 }, { x: 726, y: 496 }],
  ])("a text at %j has its panel at %j and its text at %j", (origin, panel, text) => {
    expect(placeTextEditor(origin, viewport)).toEqual({ panel, text });
  });
});
