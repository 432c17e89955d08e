// The launchpad's "屏幕色板库": the colours picked from the screen, copied in the chosen format,
// one shown in detail with its contrast and scale, exported as CSS or JSON, deleted.
import { copyText, errorText } from "../../client";
import { clearColorSwatches, deleteColorSwatch } from "../../client/commands/mainui";
import { Icon } from "../../theme/icon";
import type { MainHost, MainState } from "../main/main-state";
import { colorScale, contrastInfo, formatSwatch, swatchesCss, swatchesJson, swatchTailwind, type Swatch } from "./swatch-colors";

const FORMATS: Array<[string, string]> = [
  ["hex", "HEX"],
  ["hex_no_hash", "无#"],
  ["rgb", "RGB"],
  ["hsl", "HSL"],
  ["tailwind", "TW"],
];

function shownSwatch(state: MainState): Swatch | null {
  const list = state.swatches as Swatch[];
  return list.find((s) => s.id === state.selectedSwatchId) ?? list[0] ?? null;
}

// Every copy reports its own outcome in the status line, a failure included.
function copyWith(host: MainHost, text: string, done: string): Promise<void> {
  return copyText(text).then(
    () => host.showStatus(done),
    (e) => host.showStatus(`复制失败：${errorText(e)}`),
  );
}

async function deleteSwatch(host: MainHost, id: string): Promise<void> {
  try {
    const left = (await deleteColorSwatch(id)) as Swatch[];
    const selected = host.state().selectedSwatchId;
    host.update({ swatches: left, selectedSwatchId: selected === id ? (left[0]?.id ?? null) : selected });
    host.showStatus("已删除色板记录");
  } catch (e) {
    host.showStatus(`删除色板失败：${errorText(e)}`);
  }
}

async function clearAll(host: MainHost): Promise<void> {
  try {
    await clearColorSwatches();
    host.update({ swatches: [], selectedSwatchId: null });
    host.showStatus("色板已清空");
  } catch (e) {
    host.showStatus(`清空色板失败：${errorText(e)}`);
  }
}

function SwatchDetail({ swatch, host }: { swatch: Swatch; host: MainHost }) {
  const c = contrastInfo(swatch.hex);
  const chips: Array<[string, string]> = [
    ["HEX", swatch.hex],
    ["无#", swatch.hex.replace(/^#/, "")],
    ["RGB", swatch.rgb],
    ["HSL", swatch.hsl],
    ["Tailwind", swatchTailwind(swatch.hex)],
    ["CSS 变量", `--color-accent: ${swatch.hex};`],
  ];
  return (
    <div class="lp-swatch-detail">
      <div class="lp-swatch-preview" style={{ background: swatch.hex, color: c.preferredText }}>
        <span class="mono">{swatch.hex}</span>
      </div>
      <div class="lp-swatch-info">
        <div class="lp-swatch-chips">
          <span class={`lp-contrast ${c.whiteLevel === "FAIL" ? "fail" : "pass"}`}>白字 {c.onWhite}:1 ({c.whiteLevel})</span>
          <span class={`lp-contrast ${c.blackLevel === "FAIL" ? "fail" : "pass"}`}>黑字 {c.onBlack}:1 ({c.blackLevel})</span>
        </div>
        <div class="lp-swatch-chips">
          {chips.map(([label, value]) => (
            <button
              key={label}
              type="button"
              class="lp-swatch-chip mono"
              aria-label={`复制 ${label} 格式：${value}`}
              onClick={() => void copyWith(host, value, `已复制 ${label}：${value}`)}
            >
              {label}: {value}
            </button>
          ))}
          <button type="button" class="btn btn-danger btn-sm" aria-label={`删除当前选中的色值 ${swatch.hex}`} onClick={() => void deleteSwatch(host, swatch.id)}>
            <Icon name="trash" size={13} />
            删除
          </button>
        </div>
        <div class="lp-swatch-chips">
          <span class="lp-swatch-scale-title">5 阶明暗配色：</span>
          {colorScale(swatch.hex).map((step) => (
            <button
              key={step.label}
              type="button"
              class="lp-swatch-chip mono"
              aria-label={`复制配色阶 ${step.label} (${step.hex})`}
              onClick={() => void copyWith(host, step.hex, `已复制 ${step.label} 色值 ${step.hex}`)}
            >
              <span class="lp-swatch-dot" style={{ background: step.hex }} />
              {step.label} · {step.hex}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

export function SwatchPanel({ state, host, startPicker }: { state: MainState; host: MainHost; startPicker: () => void }) {
  const swatches = state.swatches as Swatch[];
  const shown = shownSwatch(state);
  const copySwatch = (s: Swatch) => {
    host.update({ selectedSwatchId: s.id });
    const value = formatSwatch(s, state.swatchCopyFormat);
    void copyWith(host, value, `已复制色值 ${value}`);
  };
  return (
    <section class="card lp-panel lp-swatches">
      <div class="studio-section-head">
        <h2 class="studio-section-title">
          <span class="sec-icon">
            <Icon name="palette" size={14} />
          </span>
          屏幕色板库
          <span class="studio-count-pill">{swatches.length}/16</span>
        </h2>
        <div class="lp-swatch-actions">
          <button type="button" class="btn btn-primary btn-sm" aria-label="立即启动屏幕像素取色器" onClick={startPicker}>
            <Icon name="palette" size={13} />
            立即屏幕取色
          </button>
          <div class="segmented">
            {FORMATS.map(([format, label]) => (
              <button
                key={format}
                type="button"
                class={`btn btn-sm ${state.swatchCopyFormat === format ? "active" : "btn-ghost"}`}
                aria-label={`切换色值复制格式为 ${label}`}
                aria-pressed={state.swatchCopyFormat === format}
                onClick={() => host.update({ swatchCopyFormat: format })}
              >
                {label}
              </button>
            ))}
          </div>
          {swatches.length > 0 && (
            <>
              <button type="button" class="btn btn-secondary btn-sm" aria-label="将全部色板复制为 CSS 自定义变量" onClick={() => void copyWith(host, swatchesCss(swatches), "已复制 CSS 色板变量到剪贴板")}>
                复制 CSS
              </button>
              <button type="button" class="btn btn-secondary btn-sm" aria-label="将全部色板复制为 JSON 数组" onClick={() => void copyWith(host, swatchesJson(swatches), "已复制 JSON 色板到剪贴板")}>
                复制 JSON
              </button>
              <button type="button" class="btn btn-ghost btn-sm" aria-label="清空全部色板记录" onClick={() => void clearAll(host)}>
                清空
              </button>
            </>
          )}
        </div>
      </div>
      {swatches.length === 0 ? (
        <p class="lp-swatch-empty">
          按 <kbd class="kbd">Ctrl+Shift+C</kbd> 或点击右上角「立即屏幕取色」，支持连续取色、1px 方向键微调与 WCAG 对比度分析。
        </p>
      ) : (
        <>
          <div class="lp-swatch-tiles">
            {swatches.map((s) => (
              <span key={s.id} class={`lp-swatch-tile ${shown?.id === s.id ? "active" : ""}`}>
                <button type="button" class="lp-swatch-copy" aria-label={`复制并查看色值 ${s.hex}`} onClick={() => copySwatch(s)}>
                  <span class="lp-swatch-dot" style={{ background: s.hex }} />
                  <span class="mono">{formatSwatch(s, state.swatchCopyFormat)}</span>
                </button>
                <button type="button" class="btn-icon" aria-label={`删除色板 ${s.hex}`} onClick={() => void deleteSwatch(host, s.id)}>
                  <Icon name="x" size={12} />
                </button>
              </span>
            ))}
          </div>
          {shown && <SwatchDetail swatch={shown} host={host} />}
        </>
      )}
    </section>
  );
}
