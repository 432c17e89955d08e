// The overlay's beautify panel "✨ 截图美化与水印": gradient presets, canvas shape, padding, corners,
// shadow, the title bar and the text watermark. Every change applies to the selection at once and
// is saved into the settings (with the record switched on).
import type { BeautifyConfig, WatermarkConfig } from "../../client/types";
import type { OverlayState } from "./overlay-state";

export const BEAUTIFY_PANEL_TITLE = "✨ 截图美化与水印";

export const GRADIENT_PRESETS: Array<{ id: string; name: string; start: string; end: string; angle: number }> = [
  { id: "glacier_blue", name: "冰川蓝", start: "#38BDF8", end: "#2563EB", angle: 135 },
  { id: "twilight_purple", name: "暮光紫", start: "#A855F7", end: "#4F46E5", angle: 135 },
  { id: "mint_teal", name: "薄荷青", start: "#2DD4BF", end: "#0D9488", angle: 135 },
  { id: "warm_sunset", name: "暖阳橙", start: "#FB923C", end: "#F43F5E", angle: 135 },
  { id: "night_frost", name: "暗夜磨砂", start: "#1E293B", end: "#0F172A", angle: 145 },
  { id: "minimal_white", name: "极简纯白", start: "#F8FAFC", end: "#E2E8F0", angle: 180 },
];

export const ASPECT_RATIOS: Array<[string, string]> = [
  ["auto", "自适应"],
  ["16:9", "16:9"],
  ["4:3", "4:3"],
  ["3:4", "3:4 竖版"],
  ["1:1", "1:1"],
];

export const WATERMARK_POSITIONS: Array<[string, string]> = [
  ["bottom_right", "右下角"],
  ["bottom_left", "左下角"],
  ["top_right", "右上角"],
  ["center_tile", "居中平铺"],
];

const two = (n: number) => String(n).padStart(2, "0");

export function timestampWatermark(current: WatermarkConfig, now = new Date()): WatermarkConfig {
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  const time = `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`;
  return {
    ...current,
    enabled: true,
    text: `珂梵 Corvane · ${date} ${time} 存证`,
    position: "bottom_right",
    opacity: Math.max(0.32, current.opacity),
  };
}

function Slider(props: { label: string; value: number; min: number; max: number; step: number; unit: string; onInput: (v: number) => void }) {
  return (
    <label class="beautify-row">
      <span class="beautify-label">{props.label}</span>
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onInput={(e) => props.onInput(Number((e.currentTarget as HTMLInputElement).value))}
      />
      <span class="beautify-value mono">
        {props.value}
        {props.unit}
      </span>
    </label>
  );
}

export function BeautifyPanel({ state: s }: { state: OverlayState }) {
  const b = s.beautify;
  const set = (patch: Partial<BeautifyConfig>) => s.updateBeautify(patch);
  const setWatermark = (patch: Partial<WatermarkConfig>) => set({ watermark: { ...b.watermark, ...patch } });
  return (
    <div class="overlay-beautify" onPointerDown={(e) => e.stopPropagation()} onContextMenu={(e) => e.stopPropagation()}>
      <div class="beautify-head">
        <strong>{BEAUTIFY_PANEL_TITLE}</strong>
        <button class="overlay-btn is-small" title="关闭" onClick={() => s.closeBeautify()}>✕</button>
      </div>
      <div class="beautify-presets">
        {GRADIENT_PRESETS.map((p) => (
          <button
            key={p.id}
            class={`beautify-preset ${!b.autoEdgeGradient && b.presetId === p.id ? "is-active" : ""}`}
            style={{ background: `linear-gradient(135deg, ${p.start}, ${p.end})`, color: p.id === "minimal_white" ? "#0F172A" : "#FFFFFF" }}
            title={p.name}
            onClick={() => set({ presetId: p.id, gradientStart: p.start, gradientEnd: p.end, angleDeg: p.angle, autoEdgeGradient: false })}
          >
            {p.name}
          </button>
        ))}
      </div>
      <div class="beautify-row">
        {ASPECT_RATIOS.map(([value, label]) => (
          <button key={value} class={`overlay-btn is-small ${b.aspectRatio === value ? "is-active" : ""}`} onClick={() => set({ aspectRatio: value })}>
            {label}
          </button>
        ))}
      </div>
      <label class="beautify-row">
        <input type="checkbox" checked={b.autoEdgeGradient} onChange={(e) => set({ autoEdgeGradient: (e.currentTarget as HTMLInputElement).checked })} />
        自动吸取截图边缘主色衬底
      </label>
      <Slider label="边距" value={b.paddingPx} min={16} max={96} step={4} unit="px" onInput={(v) => set({ paddingPx: v })} />
      <Slider label="圆角" value={b.cornerRadiusPx} min={0} max={28} step={2} unit="px" onInput={(v) => set({ cornerRadiusPx: v })} />
      <Slider label="阴影" value={b.shadowBlurPx} min={0} max={48} step={4} unit="px" onInput={(v) => set({ shadowBlurPx: v })} />
      <label class="beautify-row">
        <input type="checkbox" checked={b.showWindowChrome} onChange={(e) => set({ showWindowChrome: (e.currentTarget as HTMLInputElement).checked })} />
        显示桌面窗口标题栏
      </label>
      <label class="beautify-row">
        <input type="checkbox" checked={b.watermark.enabled} onChange={(e) => setWatermark({ enabled: (e.currentTarget as HTMLInputElement).checked })} />
        启用自定义文字水印
      </label>
      <input
        class="beautify-text"
        type="text"
        maxLength={48}
        value={b.watermark.text}
        onInput={(e) => setWatermark({ text: (e.currentTarget as HTMLInputElement).value.slice(0, 48) })}
      />
      <div class="beautify-row">
        {WATERMARK_POSITIONS.map(([value, label]) => (
          <button key={value} class={`overlay-btn is-small ${b.watermark.position === value ? "is-active" : ""}`} onClick={() => setWatermark({ position: value })}>
            {label}
          </button>
        ))}
      </div>
      <Slider
        label="不透明度"
        value={Math.round(b.watermark.opacity * 100)}
        min={10}
        max={80}
        step={2}
        unit="%"
        onInput={(v) => setWatermark({ opacity: v / 100 })}
      />
      <button class="overlay-btn" onClick={() => set({ watermark: timestampWatermark(b.watermark) })}>🕒 时间戳存证</button>
    </div>
  );
}
