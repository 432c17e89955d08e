// The text stamps laid over an exported film: their places on the export canvas and the size
// their text is drawn at.
import { describe, expect, it } from "vitest";
import { buildOverlayStamps, type CanvasFactory } from "../src/views/video/compositor";
import { layoutStudioCanvas } from "../src/views/video/model/layout";
import { defaultBackground, defaultProject, type Annotation, type StudioProject } from "../src/views/video/model/project";
import { captionBand, captionMetrics, captionScale, stepStampBox, textStampBox } from "../src/views/video/model/stamps";

interface Drawn {
  width: number;
  height: number;
  fonts: string[];
  texts: Array<[string, number, number]>;
  rects: number;
}

// A canvas that records what is drawn on it and measures text at 0.6 em a character.
function recordingCanvases(): { factory: CanvasFactory; drawn: Drawn[] } {
  const drawn: Drawn[] = [];
  const factory: CanvasFactory = (width, height) => {
    const record: Drawn = { width, height, fonts: [], texts: [], rects: 0 };
    drawn.push(record);
    let px = 10;
    const ctx = {
      set font(f: string) {
        record.fonts.push(f);
        px = Number(/(\d+)px/.exec(f)?.[1] ?? 10);
      },
      measureText: (t: string) => ({ width: t.length * px * 0.6 }),
      fillText: (t: string, x: number, y: number) => record.texts.push([t, x, y]),
      strokeText: () => undefined,
      beginPath: () => undefined,
      moveTo: () => undefined,
      arcTo: () => undefined,
      closePath: () => undefined,
      fill: () => (record.rects += 1),
    };
    return { width, height, getContext: () => ctx, toDataURL: () => "data:image/png;base64,AAAA" } as unknown as HTMLCanvasElement;
  };
  return { factory, drawn };
}

const annotation = (over: Partial<Annotation>): Annotation => ({
  id: "a", kind: "text", startMs: 0, endMs: 3000, x: 0.5, y: 0.5, x2: 0.5, y2: 0.5, color: "#FFFFFF", strokeWidth: 4, text: "", stepNumber: 1, ...over,
});

function project(over: Partial<StudioProject> = {}): StudioProject {
  const p = defaultProject();
  return { ...p, videoPath: "/v.mp4", durationMs: 10_000, ...over };
}

describe("caption stamps", () => {
  it.each([
    ["720p", 736, 177],
    ["1080p", 1104, 265],
    ["4k", 2208, 404],
  ])("at %s are drawn at the export canvas's own scale, in a band that holds three lines", (resolution, canvasHeight, bandHeight) => {
    const layout = layoutStudioCanvas(3840, 2160, defaultBackground(), resolution);
    expect(layout.canvasHeight).toBe(canvasHeight);
    const { factory, drawn } = recordingCanvases();
    const cues = [{ id: "c1", startMs: 1000, endMs: 3000, text: "一\n二\n三\n四\n五" }];
    const p = project({ sourceWidth: 3840, sourceHeight: 2160, captions: { ...defaultProject().captions, cues } });
    const [stamp] = buildOverlayStamps(p, resolution, factory);
    const font = captionMetrics(28, captionScale(canvasHeight)).fontPx;
    expect(drawn[0].fonts).toContain(`700 ${font}px "Noto Sans CJK SC", "PingFang SC", "Microsoft YaHei", "Noto Sans SC", system-ui, sans-serif`);
    expect(drawn[0].texts.map((t) => t[0])).toEqual(["一", "二", "三"]);
    expect([stamp.id, stamp.x, stamp.width, stamp.height]).toEqual(["cap_c1", 0, layout.canvasWidth, bandHeight]);
    // The block's centre on the film is where the preview puts it: 0.88 of the canvas height.
    const lines = drawn[0].texts.map((t) => t[2]);
    expect(stamp.y + (lines[0] + lines[2]) / 2).toBeCloseTo(0.88 * canvasHeight, 0);
  });

  it("sits where the preview shows it even when the band meets the canvas edge", () => {
    const band = captionBand(750, 0.99, 28);
    expect(band.top).toBe(750 - 180);
    expect(band.top + band.centreY).toBeCloseTo(0.94 * 750, 6);
  });

  it("gives none for switched-off captions, blank cues or empty spans", () => {
    const cues = [
      { id: "blank", startMs: 0, endMs: 1000, text: "  \n " },
      { id: "empty", startMs: 500, endMs: 500, text: "x" },
      { id: "ok", startMs: 0, endMs: 1000, text: "x" },
    ];
    const on = project({ captions: { ...defaultProject().captions, cues } });
    expect(buildOverlayStamps(on, "1080p", recordingCanvases().factory).map((s) => s.id)).toEqual(["cap_ok"]);
    const off = project({ captions: { ...on.captions, enabled: false } });
    expect(buildOverlayStamps(off, "1080p", recordingCanvases().factory)).toEqual([]);
  });
});

describe("annotation stamps", () => {
  const layout1280 = { ...layoutStudioCanvas(1280, 720, { ...defaultBackground(), kind: "none" }, "source") };

  it("sizes a short text's stamp at its lower bound and centres it on the point's line", () => {
    expect(layout1280.videoWidth).toBe(1280);
    expect(textStampBox(layout1280, 0.5, 0.5, "OK")).toEqual({ x: 640 - 11, y: 360 - 23, width: 120, height: 46, fontPx: 24, pad: 11 });
    // Width counts UTF-16 code units: a character outside the basic plane counts twice.
    expect(textStampBox(layout1280, 0, 0, "😀".repeat(4)).width).toBe(Math.round(8 * 24 * 0.9 + 33));
  });

  it("carries only a badge's digits, 1 for step 0", () => {
    const { factory, drawn } = recordingCanvases();
    const p = project({ sourceWidth: 1280, sourceHeight: 720, background: { ...defaultBackground(), kind: "none" }, annotations: [annotation({ id: "b", kind: "step_badge", stepNumber: 0 })] });
    const [stamp] = buildOverlayStamps(p, "source", factory);
    const box = stepStampBox(layout1280, 0.5, 0.5);
    expect([stamp.id, stamp.x, stamp.y, stamp.width, stamp.height]).toEqual(["step_b", 640 - box.width / 2, 360 - box.width / 2, 48, 48]);
    expect(drawn[0].texts).toEqual([["1", 24, 24.5]]);
    expect(drawn[0].rects).toBe(0);
  });

  it("lists captions first, then annotations in their order, skipping empty spans and other kinds", () => {
    const cues = [{ id: "c", startMs: 0, endMs: 1000, text: "字幕" }];
    const p = project({
      captions: { ...defaultProject().captions, cues },
      annotations: [
        annotation({ id: "t", text: "重点说明" }),
        annotation({ id: "arrow", kind: "arrow" }),
        annotation({ id: "late", kind: "step_badge", startMs: 900, endMs: 900 }),
        annotation({ id: "s", kind: "step_badge" }),
      ],
    });
    expect(buildOverlayStamps(p, "1080p", recordingCanvases().factory).map((s) => s.id)).toEqual(["cap_c", "txt_t", "step_s"]);
  });
});
