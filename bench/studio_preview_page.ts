// The page the studio preview bench loads in WebKitGTK: draws 600 frames of 20 s of playback
// (a zoom with the cursor followed, the cursor with ripples, five annotations and captions) with
// the page's own compositor, times each draw and posts the figures back to the runner.
import { StudioCompositor } from "../ui/src/views/video/compositor";
import { defaultProject, type StudioProject } from "../ui/src/views/video/model/project";

function benchProject(): StudioProject {
  const p = defaultProject();
  const cursorSamples = Array.from({ length: 20 * 60 }, (_, i) => ({
    tMs: Math.round((i * 1000) / 60),
    x: 0.5 + 0.3 * Math.sin(i / 40),
    y: 0.5 + 0.25 * Math.cos(i / 55),
    pressed: i % 90 < 4,
  }));
  const clicks = Array.from({ length: 20 }, (_, i) => ({ tMs: i * 1000 + 300, x: 0.5, y: 0.5, button: "left" }));
  const span = { startMs: 0, endMs: 20_000 };
  const base = { x: 0.2, y: 0.25, x2: 0.45, y2: 0.5, color: "#EF4444", strokeWidth: 4, text: "", stepNumber: 1, ...span };
  return {
    ...p,
    videoPath: "/bench.mp4",
    durationMs: 20_000,
    background: { ...p.background, showWindowChrome: true },
    cursor: { ...p.cursor, enabled: true, style: "spotlight" },
    segments: [{ id: "seg_1", startMs: 0, endMs: 20_000, speed: 1, muted: false, deleted: false }],
    zoomSegments: [{ id: "z", startMs: 2000, endMs: 16_000, scale: 1.85, focusX: 0.5, focusY: 0.5, autoFollow: true, easingMs: 360 }],
    annotations: [
      { ...base, id: "a1", kind: "arrow" },
      { ...base, id: "a2", kind: "rect", x: 0.55, x2: 0.8 },
      { ...base, id: "a3", kind: "blur", y: 0.6, y2: 0.75 },
      { ...base, id: "a4", kind: "step_badge", x: 0.7, y: 0.2 },
      { ...base, id: "a5", kind: "text", x: 0.1, y: 0.85, color: "#FFFFFF", text: "点击这里保存设置" },
    ],
    captions: {
      ...p.captions,
      cues: Array.from({ length: 10 }, (_, i) => ({ id: `c${i}`, startMs: i * 2000, endMs: i * 2000 + 1800, text: `第 ${i + 1} 条字幕：演播室实时合成\n第二行说明文字` })),
    },
    telemetry: { ...p.telemetry, videoWidth: 1920, videoHeight: 1080, durationMs: 20_000, cursorSamples, clicks },
  };
}

// A 1920 × 1080 picture with detail everywhere, standing in for the decoded video frame.
function picture(): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = 1920;
  c.height = 1080;
  const ctx = c.getContext("2d")!;
  for (let y = 0; y < 1080; y += 60)
    for (let x = 0; x < 1920; x += 60) {
      ctx.fillStyle = `hsl(${(x + y) % 360}, 60%, ${30 + ((x * y) % 40)}%)`;
      ctx.fillRect(x, y, 60, 60);
    }
  ctx.fillStyle = "#fff";
  ctx.font = "32px sans-serif";
  for (let y = 40; y < 1080; y += 80) ctx.fillText("Corvane 演播室 bench frame ".repeat(4), 10, y);
  return c;
}

const quantile = (sorted: number[], q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function run() {
  const canvas = document.createElement("canvas");
  document.body.append(canvas);
  const source = picture();
  const project = benchProject();
  const compositor = new StudioCompositor();
  // A few frames first, as the page has drawn before the user plays.
  for (let i = 0; i < 10; ++i) compositor.draw(canvas, source, 1920, 1080, project, i * 33);
  const times: number[] = [];
  for (let frame = 0; frame < 600; ++frame) {
    const t = Math.round((frame * 1000) / 30);
    const start = performance.now();
    compositor.draw(canvas, source, 1920, 1080, project, t);
    // Reading one pixel makes the draw finish inside the timed span instead of at the next paint.
    canvas.getContext("2d")!.getImageData(0, 0, 1, 1);
    times.push(performance.now() - start);
    if (frame % 30 === 29) await new Promise((r) => requestAnimationFrame(r));
  }
  const sorted = times.slice().sort((a, b) => a - b);
  const result = { frames: times.length, canvas: [canvas.width, canvas.height], median: quantile(sorted, 0.5), p95: quantile(sorted, 0.95), max: sorted[sorted.length - 1] };
  await fetch("/result", { method: "POST", body: JSON.stringify(result) });
}

run().catch((e) => fetch("/result", { method: "POST", body: JSON.stringify({ error: String(e) }) }));
