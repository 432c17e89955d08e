// The studio page's rules, held to the same case files as the native export where both sides
// compute the same thing (layout, time map, zoom, cursor path).
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import {
  adoptVideoMetadata,
  gifClipRange,
  itemEndField,
  itemStartField,
  newAnnotation,
  newCaption,
  newZoom,
  splitClips,
  stepGuideTimes,
  toggleClipDeleted,
  videoPointOfCanvas,
  zoomEndField,
  zoomStartField,
  SPLIT_REFUSED,
  LAST_CLIP_KEPT,
} from "../src/views/video/model/edits";
import { layoutStudioCanvas } from "../src/views/video/model/layout";
import { cursorAt, smoothedCursor, zoomAt } from "../src/views/video/model/motion";
import { defaultBackground, defaultProject, type ClipSegment, type CursorSample, type ZoomSegment } from "../src/views/video/model/project";
import { buildTimeMap, nextActiveSource, outputDurationMs, outputToSource, sourceToOutput } from "../src/views/video/model/time-map";
import { stepTime, timelineTime } from "../src/views/video/model/time-text";

const caseFile = (name: string) =>
  JSON.parse(readFileSync(path.resolve(__dirname, "../../corvane-core/tests/data", name), "utf8"));

type Case = any;
const named = (cases: Case[]) => cases.map((c): [string, Case] => [c.name, c]);

const clip = (over: Partial<ClipSegment>): ClipSegment => ({ id: "seg_0", startMs: 0, endMs: 0, speed: 1, muted: false, deleted: false, ...over });

describe("the studio canvas layout", () => {
  const data = caseFile("studio_layout_cases.json");
  it.each(named(data.cases))("%s", (_name, c) => {
    const layout = layoutStudioCanvas(c.source[0], c.source[1], { ...defaultBackground(), ...c.background }, c.resolution);
    expect([layout.canvasWidth, layout.canvasHeight]).toEqual(c.canvas);
    if (c.video) expect([layout.videoX, layout.videoY, layout.videoWidth, layout.videoHeight]).toEqual(c.video);
    if (c.window) expect([layout.cardX, layout.cardY, layout.cardWidth, layout.cardHeight]).toEqual(c.window);
    if (c.radius !== undefined) expect(layout.cornerRadius).toBe(c.radius);
    if (c.chrome !== undefined) expect(layout.chromeHeight).toBe(c.chrome);
  });
});

describe("the time map", () => {
  const data = caseFile("studio_time_map_cases.json");
  it.each(named(data.timelines))("%s", (_name, c) => {
    const segments = c.segments.map((s: Partial<ClipSegment>) => clip(s));
    const map = buildTimeMap(segments, Math.max(500, c.durationMs));
    expect(map.entries.map((e) => [e.id, e.sourceStartMs, e.sourceEndMs, e.outputStartMs, e.outputEndMs, e.speed, e.muted])).toEqual(c.entries);
    expect(outputDurationMs(map)).toBe(c.outputLengthMs);
    for (const [source, output] of c.toOutput) expect(sourceToOutput(map, source)?.outputMs ?? null, `source ${source}`).toBe(output);
    for (const [output, source] of c.toSource) expect(outputToSource(map, output), `output ${output}`).toBe(source);
  });

  it("finds the next kept time past a skipped part, and none after the last clip", () => {
    const map = buildTimeMap([clip({ id: "a", endMs: 2000 }), clip({ id: "b", startMs: 2000, endMs: 4000, deleted: true }), clip({ id: "c", startMs: 4000, endMs: 6000 })], 6000);
    expect(sourceToOutput(map, 3000)).toBeNull();
    expect(nextActiveSource(map, 3000)).toBe(4000);
    expect(nextActiveSource(map, 5000)).toBe(5000);
    expect(nextActiveSource(map, 6001)).toBeNull();
  });

  it("plays a speed read as not a number at normal speed", () => {
    expect(buildTimeMap([clip({ endMs: 1000, speed: Number.NaN })], 1000).entries[0].speed).toBe(1);
  });
});

describe("zoom and cursor", () => {
  // A case file's sample: [tMs, x, y] or [tMs, x, y, outside].
  const caseSample = (s: [number, number, number, boolean?]): CursorSample => ({ tMs: s[0], x: s[1], y: s[2], pressed: false, outside: s[3] === true });
  it.each(named(caseFile("studio_zoom_cases.json").cases))("zoom %s", (_name, c) => {
    const zooms: ZoomSegment[] = c.zooms.map((z: number[]) => ({
      id: "z", startMs: z[0], endMs: z[1], scale: z[2], easingMs: z[3], focusX: z[4], focusY: z[5], autoFollow: Boolean(c.cursorSamples),
    }));
    const samples: CursorSample[] = (c.cursorSamples ?? []).map(caseSample);
    const st = zoomAt(zooms, samples, c.tMs);
    expect(st.zoom).toBeCloseTo(c.z, 5);
    expect(st.left).toBeCloseTo(c.ox, 5);
    expect(st.top).toBeCloseTo(c.oy, 5);
  });

  it.each(named(caseFile("studio_cursor_cases.json").cases))("cursor %s", (_name, c) => {
    const samples: CursorSample[] = c.samples.map(caseSample);
    const p = smoothedCursor(samples, c.tMs, c.smoothing);
    if (c.x === null) {
      expect(p).toBeNull();
      return;
    }
    expect(p!.x).toBeCloseTo(c.x, 5);
    expect(p!.y).toBeCloseTo(c.y, 5);
  });

  it("averages only the window around the time: 90 ms before to 30 ms after at smoothing 0.5", () => {
    const samples = [0, 905, 1000, 1030, 1031, 1200].map((tMs, i) => ({ tMs, x: [0.9, 0.2, 0.2, 0.2, 0.9, 0.9][i], y: 0.5, pressed: false }));
    expect(smoothedCursor(samples, 1000, 0.5)!.x).toBeCloseTo(0.2, 6);
  });

  const still: CursorSample[] = [
    { tMs: 0, x: 0.4, y: 0.4, pressed: false },
    { tMs: 500, x: 0.5, y: 0.5, pressed: false },
    { tMs: 6000, x: 0.5, y: 0.5, pressed: false },
  ];
  const cursor = { ...defaultProject().cursor, enabled: true, hideWhenIdle: true };
  it.each([
    ["hidden after resting 2.5 s without a click", [], 3000, false],
    ["shown with a click a second ago", [{ tMs: 2000, x: 0.5, y: 0.5, button: "left" }], 3000, true],
    ["shown while it still moves", [], 600, true],
  ] as const)("the idle cursor is %s", (_name, clicks, t, visible) => {
    expect(cursorAt(cursor, still, [...clicks], t).visible).toBe(visible);
  });

  it("spreads a ripple for 420 ms after the last click", () => {
    const clicks = [{ tMs: 1000, x: 0, y: 0, button: "" }, { tMs: 1100, x: 0, y: 0, button: "" }];
    const c = { ...cursor, hideWhenIdle: false };
    expect(cursorAt(c, still, clicks, 1310).ripple).toBeCloseTo(0.5, 6);
    expect(cursorAt(c, still, clicks, 1521).ripple).toBe(-1);
    expect(cursorAt({ ...c, clickRipple: false }, still, clicks, 1310).ripple).toBe(-1);
  });
});

describe("time texts", () => {
  it.each([
    [0, "00:00.0"],
    [65_300, "01:05.3"],
    [59_960, "01:00.0"],
    [6_000_000, "100:00.0"],
  ])("timeline time of %i ms is %s", (ms, text) => expect(timelineTime(ms)).toBe(text));

  it.each([
    [12.38, "00:12.3"],
    [0.7, "00:00.7"],
    [61.05, "01:01.0"],
  ])("step time of %f s is %s", (s, text) => expect(stepTime(s)).toBe(text));
});

describe("editing rules", () => {
  const ids = { now: () => 1700000000000, random: () => 7 };

  it("splits 300 ms inside a clip and refuses 200 ms from its edge", () => {
    const segments = [clip({ id: "seg_1", endMs: 10_000 })];
    const ok = splitClips(segments, 5000);
    expect(ok).toEqual({
      value: [clip({ id: "seg_1_a_5000", endMs: 5000 }), clip({ id: "seg_1_b_5000", startMs: 5000, endMs: 10_000 })],
      message: "已在 00:05.0 处分割片段（共 2 段）",
    });
    expect("value" in splitClips(segments, 300)).toBe(true);
    expect(splitClips(segments, 200)).toEqual({ refused: SPLIT_REFUSED });
    expect(splitClips([clip({ id: "x", endMs: 10_000, deleted: true })], 5000)).toEqual({ refused: SPLIT_REFUSED });
  });

  it("keeps at least one clip, and restores a skipped one at any time", () => {
    const segments = [clip({ id: "a", endMs: 1000 }), clip({ id: "b", startMs: 1000, endMs: 2000, deleted: true })];
    expect(toggleClipDeleted(segments, "a")).toEqual({ refused: LAST_CLIP_KEPT });
    const restored = toggleClipDeleted(segments, "b");
    expect("value" in restored && restored.value[1].deleted).toBe(false);
  });

  it.each([
    ["in the middle", 1000, 10_000, 1000, 3200],
    ["100 ms before the end of a 5 s video runs past it", 4900, 5000, 4900, 5500],
    ["1 s before the end of a 10 s video ends with it", 9000, 10_000, 9000, 10_000],
  ])("a new zoom %s", (_name, playhead, duration, start, end) => {
    expect(newZoom(playhead, duration, ids)).toEqual({
      id: "zoom_1700000000000_7", startMs: start, endMs: end, scale: 1.85, focusX: 0.5, focusY: 0.5, autoFollow: true, easingMs: 360,
    });
  });

  it("numbers step badges and places point kinds at one point", () => {
    const first = newAnnotation("step_badge", [], 1000, 10_000, ids);
    const second = newAnnotation("step_badge", [first], 1000, 10_000, ids);
    expect([second.stepNumber, second.x2, second.y2]).toEqual([2, 0.32, 0.34]);
    const text = newAnnotation("text", [], 9000, 10_000, ids);
    expect([text.text, text.color, text.startMs, text.endMs]).toEqual(["重点说明", "#FFFFFF", 9000, 10_000]);
    const box = newAnnotation("highlight", [], 0, 10_000, ids);
    expect([box.color, box.x2, box.y2, box.endMs]).toEqual(["#FACC15", 0.62, 0.56, 2500]);
  });

  it("gives a new caption at least 400 ms", () => {
    expect(newCaption(9900, 10_000, ids)).toEqual({ id: "cap_1700000000000", startMs: 9900, endMs: 10_300, text: "输入字幕内容" });
    expect(newCaption(1000, 10_000, ids).endMs).toBe(3500);
  });

  it("keeps zooms 300 ms and annotations 200 ms long whatever is typed", () => {
    const span = { startMs: 2000, endMs: 4000 };
    expect(zoomEndField(span, 1, 10_000)).toEqual({ startMs: 2000, endMs: 2300 });
    expect(zoomEndField(span, 99, 10_000).endMs).toBe(10_000);
    expect(zoomStartField(span, 3.9)).toEqual({ startMs: 3700, endMs: 4000 });
    expect(zoomStartField({ startMs: 0, endMs: 200 }, 1).startMs).toBe(0);
    expect(itemEndField(span, 1, 10_000)).toEqual({ startMs: 2000, endMs: 2200 });
    expect(itemStartField(span, 5)).toEqual({ startMs: 5000, endMs: 5200 });
    expect(itemStartField(span, -3)).toEqual({ startMs: 0, endMs: 4000 });
  });

  it.each([
    [10, 3, 12, [3, 10]],
    [0, 20, 12, [0, 12]],
    [0, 20, 30, [0, 15]],
    [3, 40, 60, [3, 18]],
    [5, 5, 60, [5, 5.5]],
    [0, 8, 0, [0, 0]],
    [Number.NaN, Number.NaN, 4, [0, 4]],
  ])("the GIF clip range %f..%f in %f s is %j", (start, end, duration, want) => {
    expect(gifClipRange(start, end, duration)).toEqual(want);
  });

  it("takes guide frames from the markers, else spreads 3 to 6 of them", () => {
    const markers = Array.from({ length: 14 }, (_, i) => ({ id: `m${i}`, tMs: i * 1000, label: "" }));
    expect(stepGuideTimes(markers, 20_000)).toHaveLength(12);
    expect(stepGuideTimes([], 10_000)).toEqual([10 / 6, 5, 50 / 6]);
    expect(stepGuideTimes([], 60_000)).toHaveLength(6);
  });

  it("maps a preview click into the video area, kept off the edges", () => {
    const layout = layoutStudioCanvas(1920, 1080, defaultBackground(), "720p");
    expect(videoPointOfCanvas(layout, layout.videoX + layout.videoWidth / 4, layout.videoY + layout.videoHeight / 2)).toEqual([0.25, 0.5]);
    expect(videoPointOfCanvas(layout, 0, 0)).toEqual([0.05, 0.05]);
  });
});

describe("what the video element reports", () => {
  it("raises a shorter duration and takes a differing size; a project that agrees stays the same object", () => {
    const stale = { ...defaultProject(), durationMs: 8000, sourceWidth: 1920, sourceHeight: 1080 };
    const fixed = adoptVideoMetadata(stale, { durationMs: 10_000.4, width: 1280, height: 720 });
    expect([fixed.durationMs, fixed.sourceWidth, fixed.sourceHeight]).toEqual([10_000, 1280, 720]);
    expect(adoptVideoMetadata(fixed, { durationMs: 9000, width: 1280, height: 720 })).toBe(fixed);
    expect(adoptVideoMetadata(fixed, { durationMs: Number.NaN, width: 0, height: 0 })).toBe(fixed);
  });
});
