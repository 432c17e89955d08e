// The inspector's panels of the photo editor: look, turn and crop, annotations, frame and watermark.
// Each panel reads the edit state and answers changes through `Edit`; the export panel lives in
// the view, beside the actions it starts.
import type { ToolId } from "../../shared/annotate/annotations";
import {
  ADJUSTMENTS,
  CROP_PRESETS,
  cropSize,
  FILTER_PRESETS,
  FRAME_PRESETS,
  RESIZE_PRESETS,
  signedValue,
  WATERMARK_POSITIONS,
  type AdjustmentId,
  type PhotoEditState,
  type ResizePreset,
  type Size,
} from "./edit-state";

// `record` says whether this change is a step of the undo history of its own (a click), or part
// of a slider drag whose step was recorded when the pointer went down.
export interface Edit {
  state: PhotoEditState;
  image: Size | null;
  disabled: boolean;
  change: (next: PhotoEditState, record?: boolean) => void;
  beginDrag: () => void;
  notify: (text: string) => void;
}

interface SliderProps {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  shown: string;
  edit: Edit;
  onValue: (v: number) => void;
  onReset?: () => void;
}

function Slider({ label, min, max, step, value, shown, edit, onValue, onReset }: SliderProps) {
  return (
    <label class="pe-slider">
      <span class="pe-slider-head">
        <span>{label}</span>
        {onReset ? (
          <button type="button" class="pe-value" disabled={edit.disabled} onClick={(e) => (e.preventDefault(), onReset())}>{shown}</button>
        ) : (
          <span class="pe-value">{shown}</span>
        )}
      </span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={edit.disabled}
        onPointerDown={edit.beginDrag}
        onInput={(e) => onValue(Number((e.target as HTMLInputElement).value))}
      />
    </label>
  );
}

function Chip({ active, label, disabled, onClick, title }: { active: boolean; label: string; disabled: boolean; onClick: () => void; title?: string }) {
  return (
    <button type="button" class={`pe-chip${active ? " active" : ""}`} disabled={disabled} title={title} onClick={onClick}>
      {label}
    </button>
  );
}

export function AdjustPanel({ edit, onAuto, onReset }: { edit: Edit; onAuto: () => void; onReset: () => void }) {
  const s = edit.state;
  const setAdjust = (id: AdjustmentId, v: number, record = false) => edit.change({ ...s, adjustments: { ...s.adjustments, [id]: v } }, record);
  return (
    <div class="pe-group">
      <div class="pe-panel-head">
        <h2>光影调色与滤镜</h2>
        <button type="button" class="btn" disabled={edit.disabled} onClick={onAuto}>自动增强</button>
        <button type="button" class="btn" disabled={edit.disabled} onClick={onReset}>重置</button>
      </div>
      <h3>风格滤镜预设</h3>
      <div class="pe-chips pe-filters">
        {FILTER_PRESETS.map((p) => (
          <button
            type="button"
            key={p.id}
            class={`pe-filter${s.filterId === p.id ? " active" : ""}`}
            disabled={edit.disabled}
            onClick={() => edit.change({ ...s, filterId: p.id }, true)}
          >
            <span class="pe-swatch" style={{ background: `linear-gradient(135deg, ${p.swatch[0]}, ${p.swatch[1]})` }} />
            {p.name}
          </button>
        ))}
      </div>
      {s.filterId !== "none" && (
        <Slider label="滤镜强度" min={0} max={100} step={1} value={s.filterStrength} shown={`${s.filterStrength}%`} edit={edit}
          onValue={(v) => edit.change({ ...s, filterStrength: v })} />
      )}
      <h3>精细光影参数（点击数值单项归零）</h3>
      {ADJUSTMENTS.map((a) => (
        <Slider key={a.id} label={a.label} min={a.min} max={a.max} step={a.step} value={s.adjustments[a.id]}
          shown={signedValue(s.adjustments[a.id], a.unit)} edit={edit}
          onValue={(v) => setAdjust(a.id, v)} onReset={() => setAdjust(a.id, 0, true)} />
      ))}
    </div>
  );
}

export interface CropActions {
  rotate: (by: 90 | -90) => void;
  preset: (id: string) => void;
  resizeOn: (on: boolean) => void;
  resizeTo: (axis: "width" | "height", value: number) => void;
  resizePreset: (p: ResizePreset) => void;
  reset: () => void;
}

export function CropPanel({ edit, act }: { edit: Edit; act: CropActions }) {
  const s = edit.state;
  const t = s.transform;
  const crop = edit.image ? cropSize(edit.image, s) : null;
  const flip = (axis: "flipH" | "flipV") => edit.change({ ...s, transform: { ...t, [axis]: !t[axis] } }, true);
  return (
    <div class="pe-group">
      <div class="pe-panel-head">
        <h2>裁剪、旋转与尺寸</h2>
        <button type="button" class="btn" disabled={edit.disabled} onClick={act.reset}>重置变换</button>
      </div>
      <h3>方向旋转与镜像</h3>
      <div class="pe-grid2">
        <button type="button" class="btn" disabled={edit.disabled} onClick={() => act.rotate(-90)}>↺ 左旋 90°</button>
        <button type="button" class="btn" disabled={edit.disabled} onClick={() => act.rotate(90)}>↻ 右旋 90°</button>
        <button type="button" class="btn" disabled={edit.disabled} onClick={() => flip("flipH")}>⇄ 水平翻转</button>
        <button type="button" class="btn" disabled={edit.disabled} onClick={() => flip("flipV")}>⇅ 垂直翻转</button>
      </div>
      <Slider label="水平微调拉直" min={-45} max={45} step={0.5} value={t.straightenDeg} shown={`${t.straightenDeg.toFixed(1)}°`} edit={edit}
        onValue={(v) => edit.change({ ...s, transform: { ...t, straightenDeg: v } })}
        onReset={() => edit.change({ ...s, transform: { ...t, straightenDeg: 0 } }, true)} />
      <h3>裁剪比例（在左侧画布拖动 8 个控制点）</h3>
      <div class="pe-chips">
        {CROP_PRESETS.map((p) => (
          <Chip key={p.id} active={t.aspectPreset === p.id} label={p.label} disabled={edit.disabled} onClick={() => act.preset(p.id)} />
        ))}
      </div>
      {crop && <p class="pe-hint">裁剪区域：{crop.width} × {crop.height} px</p>}
      <label class="pe-check">
        <input type="checkbox" checked={t.resizeEnabled} disabled={edit.disabled} onChange={(e) => act.resizeOn((e.target as HTMLInputElement).checked)} />
        自定义输出尺寸（缩放分辨率）
      </label>
      {t.resizeEnabled && (
        <>
          <div class="pe-size-row">
            <label class="pe-field">
              宽度 px
              <input type="number" min={1} max={8192} value={t.resizeWidth} disabled={edit.disabled}
                onChange={(e) => act.resizeTo("width", Number((e.target as HTMLInputElement).value))} />
            </label>
            <button type="button" class={`pe-lock${t.lockAspect ? " active" : ""}`} disabled={edit.disabled}
              title={t.lockAspect ? "已锁定宽高比" : "自由宽高比"} aria-label={t.lockAspect ? "已锁定宽高比" : "自由宽高比"}
              onClick={() => edit.change({ ...s, transform: { ...t, lockAspect: !t.lockAspect } }, true)}>
              {t.lockAspect ? "🔒" : "🔓"}
            </button>
            <label class="pe-field">
              高度 px
              <input type="number" min={1} max={8192} value={t.resizeHeight} disabled={edit.disabled}
                onChange={(e) => act.resizeTo("height", Number((e.target as HTMLInputElement).value))} />
            </label>
          </div>
          <div class="pe-chips">
            {RESIZE_PRESETS.map((p) => (
              <Chip key={p} active={false} label={p.toUpperCase()} disabled={edit.disabled} onClick={() => act.resizePreset(p)} />
            ))}
          </div>
        </>
      )}
    </div>
  );
}

export const ANNOTATION_TOOLS: ReadonlyArray<{ id: ToolId; label: string; short: string }> = [
  { id: "select", label: "选择与移动标注", short: "选择" },
  { id: "rect", label: "矩形框选", short: "矩形" },
  { id: "ellipse", label: "圆形椭圆", short: "椭圆" },
  { id: "arrow", label: "指示箭头", short: "箭头" },
  { id: "line", label: "直线段", short: "直线" },
  { id: "pen", label: "自由画笔", short: "画笔" },
  { id: "highlight", label: "荧光笔高亮", short: "荧光" },
  { id: "stepNumber", label: "自增步骤序号", short: "序号" },
  { id: "text", label: "文字标注", short: "文字" },
  { id: "mosaic", label: "像素马赛克（免费）", short: "马赛克" },
  { id: "blur", label: "高斯模糊打码（免费）", short: "模糊" },
  { id: "spotlight", label: "聚光灯聚焦", short: "聚光" },
  { id: "ruler", label: "像素测距标尺", short: "标尺" },
  { id: "loupe", label: "局部放大镜", short: "放大镜" },
  { id: "eraser", label: "智能背景擦除", short: "擦除" },
];

export const ANNOTATION_COLORS = ["#EF4444", "#F97316", "#F59E0B", "#10B981", "#0EA5E9", "#2563EB", "#8B5CF6", "#111827", "#FFFFFF"];
export const STROKE_WIDTHS = [2, 4, 6, 10];
export const TEXT_BACKGROUNDS: ReadonlyArray<{ label: string; value: string }> = [
  { label: "透明背景", value: "transparent" },
  { label: "白色背景", value: "#FFFFFF" },
  { label: "深色背景", value: "#0F172A" },
  { label: "浅黄高亮底", value: "#FEF3C7" },
  { label: "浅红提示底", value: "#FEE2E2" },
  { label: "浅蓝标注底", value: "#DBEAFE" },
];

export interface ToolSettings {
  tool: ToolId;
  color: string;
  strokeWidth: number;
  textBackground: string;
  filled: boolean;
  mosaicBlockSize: number;
  blurRadius: number;
}

export const DEFAULT_TOOL_SETTINGS: ToolSettings = {
  tool: "rect", color: "#EF4444", strokeWidth: 4, textBackground: "transparent", filled: false, mosaicBlockSize: 14, blurRadius: 10,
};

export interface AnnotateProps {
  edit: Edit;
  tools: ToolSettings;
  setTools: (t: ToolSettings) => void;
  selectedId: string | null;
  onDeleteSelected: () => void;
  onClear: () => void;
  onOcr: () => void;
  onQr: () => void;
  onRedact: () => void;
}

export function AnnotatePanel({ edit, tools, setTools, selectedId, onDeleteSelected, onClear, onOcr, onQr, onRedact }: AnnotateProps) {
  const set = (over: Partial<ToolSettings>) => setTools({ ...tools, ...over });
  const count = edit.state.annotations.length;
  return (
    <div class="pe-group">
      <div class="pe-panel-head">
        <h2>标注、打码与智能识字</h2>
        <button type="button" class="btn" disabled={edit.disabled || count === 0} onClick={onClear}>清空 ({count})</button>
      </div>
      <h3>15 种高分标注与免费打码工具（按住 Shift 约束正圆/水平）</h3>
      <div class="pe-tools">
        {ANNOTATION_TOOLS.map((t) => (
          <Chip key={t.id} active={tools.tool === t.id} label={t.short} title={t.label} disabled={edit.disabled} onClick={() => set({ tool: t.id })} />
        ))}
      </div>
      <h3>颜色与线宽</h3>
      <div class="pe-colors">
        {ANNOTATION_COLORS.map((c) => (
          <button type="button" key={c} class={`pe-color${tools.color === c ? " active" : ""}`} style={{ background: c }}
            aria-label={c} title={c} disabled={edit.disabled} onClick={() => set({ color: c })} />
        ))}
      </div>
      <div class="pe-chips">
        {STROKE_WIDTHS.map((w) => (
          <Chip key={w} active={tools.strokeWidth === w} label={`${w}px`} disabled={edit.disabled} onClick={() => set({ strokeWidth: w })} />
        ))}
      </div>
      {(tools.tool === "rect" || tools.tool === "ellipse") && (
        <div class="pe-chips">
          <Chip active={tools.filled} label={tools.filled ? "实心填充" : "描边"} disabled={edit.disabled} onClick={() => set({ filled: !tools.filled })} />
        </div>
      )}
      {tools.tool === "text" && (
        <>
          <h3>文字底色卡片</h3>
          <div class="pe-chips">
            {TEXT_BACKGROUNDS.map((b) => (
              <Chip key={b.value} active={tools.textBackground === b.value} label={b.label} disabled={edit.disabled} onClick={() => set({ textBackground: b.value })} />
            ))}
          </div>
        </>
      )}
      {tools.tool === "mosaic" && (
        <Slider label="马赛克像素块大小" min={4} max={40} step={2} value={tools.mosaicBlockSize} shown={`${tools.mosaicBlockSize}px`}
          edit={{ ...edit, beginDrag: () => undefined }} onValue={(v) => set({ mosaicBlockSize: v })} />
      )}
      {tools.tool === "blur" && (
        <Slider label="模糊半径" min={2} max={28} step={1} value={tools.blurRadius} shown={`${tools.blurRadius}px`}
          edit={{ ...edit, beginDrag: () => undefined }} onValue={(v) => set({ blurRadius: v })} />
      )}
      {selectedId && (
        <button type="button" class="btn btn-danger" disabled={edit.disabled} onClick={onDeleteSelected}>删除选中标注 (Delete)</button>
      )}
      <h3>离线视觉辅助</h3>
      <button type="button" class="btn" onClick={onOcr}>离线 OCR 提取文字 / 表格 / 翻译</button>
      <button type="button" class="btn" onClick={onQr}>离线识别图中二维码</button>
      <button type="button" class="btn" onClick={onRedact}>敏感隐私一键智能打码</button>
    </div>
  );
}

export function FramePanel({ edit }: { edit: Edit }) {
  const s = edit.state;
  const f = s.frame;
  const wm = f.watermark;
  const setFrame = (over: Partial<PhotoEditState["frame"]>, record = false) => edit.change({ ...s, frame: { ...f, ...over } }, record);
  const setMark = (over: Partial<PhotoEditState["frame"]["watermark"]>, record = false) => setFrame({ watermark: { ...wm, ...over } }, record);
  return (
    <div class="pe-group">
      <h2>美化画框与防伪水印</h2>
      <label class="pe-check">
        <input type="checkbox" checked={f.enabled} disabled={edit.disabled} onChange={(e) => setFrame({ enabled: (e.target as HTMLInputElement).checked }, true)} />
        启用渐变背景与圆角阴影套壳
      </label>
      {f.enabled && (
        <>
          <div class="pe-chips pe-filters">
            {FRAME_PRESETS.map((p) => (
              <button type="button" key={p.id} class={`pe-filter${f.presetId === p.id ? " active" : ""}`} disabled={edit.disabled}
                onClick={() => setFrame({ presetId: p.id }, true)}>
                <span class="pe-swatch" style={{ background: `linear-gradient(${p.angle}deg, ${p.from}, ${p.to})` }} />
                {p.name}
              </button>
            ))}
          </div>
          <Slider label="外留白边距" min={0} max={160} step={4} value={f.paddingPx} shown={`${f.paddingPx}px`} edit={edit} onValue={(v) => setFrame({ paddingPx: v })} />
          <Slider label="照片圆角" min={0} max={64} step={2} value={f.borderRadiusPx} shown={`${f.borderRadiusPx}px`} edit={edit} onValue={(v) => setFrame({ borderRadiusPx: v })} />
          <Slider label="弥散阴影强度" min={0} max={100} step={5} value={f.shadowStrength} shown={`${f.shadowStrength}%`} edit={edit} onValue={(v) => setFrame({ shadowStrength: v })} />
        </>
      )}
      <label class="pe-check">
        <input type="checkbox" checked={wm.enabled} disabled={edit.disabled} onChange={(e) => setMark({ enabled: (e.target as HTMLInputElement).checked }, true)} />
        启用防伪 / 版权文字水印
      </label>
      {wm.enabled && (
        <>
          <label class="pe-field">
            水印内容
            <input type="text" value={wm.text} placeholder="例如：仅供内部审阅 · 珂梵 Corvane" disabled={edit.disabled}
              onFocus={edit.beginDrag} onInput={(e) => setMark({ text: (e.target as HTMLInputElement).value })} />
          </label>
          <label class="pe-field">
            水印位置
            <select value={wm.position} disabled={edit.disabled} onChange={(e) => setMark({ position: (e.target as HTMLSelectElement).value }, true)}>
              {WATERMARK_POSITIONS.map((p) => (
                <option key={p.value} value={p.value}>{p.label}</option>
              ))}
            </select>
          </label>
          <Slider label="透明度" min={0.08} max={0.9} step={0.02} value={wm.opacity} shown={`${Math.round(wm.opacity * 100)}%`} edit={edit} onValue={(v) => setMark({ opacity: v })} />
          <Slider label="字号大小" min={12} max={64} step={2} value={wm.fontSizePx} shown={`${wm.fontSizePx}px`} edit={edit} onValue={(v) => setMark({ fontSizePx: v })} />
        </>
      )}
    </div>
  );
}
