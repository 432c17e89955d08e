import { describe, expect, it } from "vitest";
import { actionForKey, frameShrink, planTransform, sizeClass, snapRotation, stepOpacity, stepScale, type PinMeta } from "../src/views/pin/pin-state";

const base: PinMeta = {
  pinId: "pin_a", windowLabel: "pin-a", frameId: "pin_f", x: 0, y: 0, width: 400, height: 300, originalWidth: 400,
  originalHeight: 300, scale: 1, opacity: 1, collapsed: false, topmost: true, createdAt: 0, groupId: "default",
  clickThrough: false, rotationDeg: 0, flipHorizontal: false, flipVertical: false, grayscale: false,
  thumbnailMode: false, locked: false, isTextCard: false,
};

describe("pin page arithmetic", () => {
  it("snaps rotations as the menu does", () => {
    const cases: Array<[number, number]> = [[44, 0], [45, 90], [134, 90], [135, 180], [315, 0], [-90, 270], [44.6, 90], [NaN, 0], [Infinity, 0]];
    for (const [input, out] of cases) expect(snapRotation(input), String(input)).toBe(out);
  });

  it("classes window sizes", () => {
    expect(sizeClass(169, 200)).toBe("micro");
    expect(sizeClass(400, 63)).toBe("micro");
    expect(sizeClass(359, 200)).toBe("compact");
    expect(sizeClass(400, 109)).toBe("compact");
    expect(sizeClass(360, 110)).toBe("full");
  });

  it("loads the frame shrunk only as far as the window still gets every pixel it shows", () => {
    const cases: Array<[number, number]> = [[1, 1], [0.51, 1], [0.5, 2], [0.3, 2], [0.25, 4], [0.24, 4], [0.2, 4], [3, 1], [0, 1], [NaN, 1]];
    for (const [scale, shrink] of cases) expect(frameShrink(scale), String(scale)).toBe(shrink);
  });

  it("keeps wheel and key steps inside their ranges", () => {
    expect(stepScale(2.95, 0.1)).toBe(3);
    expect(stepScale(0.35, -0.1)).toBe(0.3);
    expect(stepScale(1, 0.1)).toBe(1.1);
    expect(stepOpacity(0.25, -0.08)).toBe(0.2);
    expect(stepOpacity(0.96, 0.08)).toBe(1);
    expect(stepOpacity(0.5, 0.08)).toBe(0.58);
  });
});

describe("pin actions", () => {
  it("turns, flips and zooms unless the pin is locked", () => {
    expect(planTransform("rotate_cw", { ...base, rotationDeg: 270 })).toEqual({ args: { rotationDeg: 0 }, note: "旋转 0°（正常）" });
    expect(planTransform("rotate_ccw", base)).toEqual({ args: { rotationDeg: 270 }, note: "旋转 270°（左转）" });
    expect(planTransform("set_rot_90", base)).toEqual({ args: { rotationDeg: 90 }, note: "方向 90°（右转）" });
    expect(planTransform("flip_h", { ...base, flipHorizontal: true })).toEqual({ args: { flipHorizontal: false }, note: "已取消水平镜像" });
    expect(planTransform("zoom_in", { ...base, scale: 1.234 })).toEqual({ args: { scale: 1.33 }, note: "133%" });
    expect(planTransform("zoom_in", { ...base, collapsed: true })).toEqual({});
    const locked = { ...base, locked: true };
    for (const action of ["rotate_cw", "rotate_ccw", "rotate_180", "set_rot_0", "flip_h", "flip_v", "zoom_in", "zoom_out"])
      expect(planTransform(action, locked), action).toEqual({ note: "贴图已锁定 (L 解锁)" });
    expect(planTransform("opacity_40", locked)).toEqual({ args: { opacity: 0.4 }, note: "透明度 40%" });
    expect(planTransform("toggle_grayscale", locked)).toEqual({ args: { grayscale: true }, note: "灰阶对比开" });
    expect(planTransform("reset", locked)?.args).toEqual({
      locked: false, scale: 1, opacity: 1, rotationDeg: 0, flipHorizontal: false, flipVertical: false, grayscale: false, thumbnailMode: false,
    });
    expect(planTransform("copy", base)).toBeNull();
    expect(planTransform("no_such_word", base)).toBeNull();
  });

  it("maps keys to action words", () => {
    const k = (key: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean }> = {}) =>
      actionForKey({ key, ctrl: false, shift: false, alt: false, ...mods });
    expect(k("Escape")).toBe("close");
    expect(k("c", { ctrl: true })).toBe("copy");
    expect(k("c")).toBe("compare_pin");
    expect(k("r")).toBe("rotate_cw");
    expect(k("R", { shift: true })).toBe("rotate_ccw");
    expect(k("ArrowRight", { alt: true })).toBe("set_rot_90");
    expect(k("ArrowUp", { ctrl: true })).toBe("opacity_up");
    expect(k("ArrowLeft", { shift: true })).toBe("nudge");
    expect(k("=")).toBe("zoom_in");
    expect(k(" ")).toBe("toggle_collapse");
    expect(k("x")).toBeNull();
  });
});
