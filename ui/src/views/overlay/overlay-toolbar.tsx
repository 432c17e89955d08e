// The floating toolbar of the overlay and the inline text editor.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { getAppSettings, saveAppSettings } from "../../client/commands/settings";
import type { AppSettings } from "../../client/types";
import { TEXT_LINE_HEIGHT, type ToolId } from "../../shared/annotate/annotations";
import { SANS } from "../../shared/annotate/draw";
import { placeTextEditor, placeToolbar } from "./geometry";
import type { OverlayController } from "./overlay-controller";
import type { OverlayState } from "./overlay-state";
import { REDACTING_LABEL } from "../../shared/annotate/redact";

export const TOOLS: Array<{ id: ToolId; icon: string; label: string; key: string }> = [
  { id: "select", icon: "↖", label: "选择与调整标注", key: "V" },
  { id: "rect", icon: "▭", label: "矩形框", key: "1" },
  { id: "ellipse", icon: "◯", label: "椭圆框", key: "2" },
  { id: "arrow", icon: "↗", label: "箭头", key: "3" },
  { id: "line", icon: "╱", label: "直线", key: "4" },
  { id: "pen", icon: "✎", label: "画笔", key: "5" },
  { id: "highlight", icon: "🖍", label: "荧光笔", key: "6" },
  { id: "stepNumber", icon: "①", label: "步骤序号", key: "7" },
  { id: "text", icon: "T", label: "文字标注", key: "8" },
  { id: "ruler", icon: "📏", label: "像素标尺", key: "9" },
  { id: "mosaic", icon: "▦", label: "免费马赛克打码", key: "M" },
  { id: "blur", icon: "◌", label: "免费高斯模糊", key: "B" },
  { id: "eraser", icon: "◫", label: "智能擦除改字（自动吸取背景色）", key: "E" },
  { id: "loupe", icon: "🔍", label: "2× 局部圆形放大镜", key: "L" },
  { id: "spotlight", icon: "✦", label: "聚光灯高亮", key: "S" },
];

export const PALETTE = ["#EF4444", "#F97316", "#F59E0B", "#10B981", "#0EA5E9", "#2563EB", "#8B5CF6", "#111827", "#FFFFFF"];
export const STROKE_WIDTHS = [2, 4, 6, 10];
export const TEXT_BACKGROUNDS: Array<[string, string]> = [
  ["transparent", "透明背景（默认）"],
  ["#FFFFFF", "白色背景"],
  ["#0F172A", "深色背景"],
  ["#FEF3C7", "浅黄高亮底"],
  ["#FEE2E2", "浅红提示底"],
  ["#DBEAFE", "浅蓝标注底"],
];

const fontSizeFor = (width: number) => Math.max(15, width * 3 + 10);

// Remembers the tool's style in the settings; of overlapping saves only the latest is kept.
let styleSaveSeq = 0;
async function rememberToolStyle(s: OverlayState): Promise<void> {
  if (s.tool === "select") return;
  const preset: AppSettings["toolStyles"][string] = { color: s.color, strokeWidth: s.strokeWidth };
  if (s.tool === "text") preset.backgroundColor = s.textBackground;
  const tool = s.tool;
  s.settings = { ...s.settings, toolStyles: { ...s.settings.toolStyles, [tool]: preset } };
  const seq = ++styleSaveSeq;
  try {
    const fresh = await getAppSettings();
    const saved = await saveAppSettings({ ...fresh, toolStyles: { ...fresh.toolStyles, [tool]: preset } });
    if (seq === styleSaveSeq && saved) s.settings = saved;
  } catch {
    // The page keeps its own copy; the next change tries again.
  }
}

function StyleRow({ state: s }: { state: OverlayState }) {
  const selected = s.annotations.find((a) => a.id === s.selectedId);
  const textish = s.tool === "text" || !!s.textEditor || (s.tool === "select" && selected?.tool === "text");
  const setColor = (color: string) => {
    s.color = color;
    s.restyleSelected({ color });
    void rememberToolStyle(s);
    s.changed();
  };
  const setWidth = (strokeWidth: number) => {
    s.strokeWidth = strokeWidth;
    s.restyleSelected({ strokeWidth });
    void rememberToolStyle(s);
    s.changed();
  };
  const setBackground = (bg: string) => {
    s.textBackground = bg;
    s.restyleSelected({ backgroundColor: bg });
    void rememberToolStyle(s);
    s.changed();
  };
  return (
    <>
      {PALETTE.map((c) => (
        <button
          key={c}
          class={`overlay-color ${s.color.toUpperCase() === c ? "is-active" : ""}`}
          style={{ background: c }}
          title={c}
          aria-label={c}
          onClick={() => setColor(c)}
        />
      ))}
      <span class="overlay-sep" />
      {STROKE_WIDTHS.map((w) =>
        s.tool === "text" ? (
          <button key={w} class={`overlay-btn is-small ${s.strokeWidth === w ? "is-active" : ""}`} title={`字号 ${fontSizeFor(w)}px`} onClick={() => setWidth(w)}>
            {fontSizeFor(w)}
          </button>
        ) : (
          <button key={w} class={`overlay-btn is-small ${s.strokeWidth === w ? "is-active" : ""}`} title={`线条粗细 ${w}px`} onClick={() => setWidth(w)}>
            <span class="overlay-dot" style={{ width: `${Math.min(12, w + 3)}px`, height: `${Math.min(12, w + 3)}px` }} />
          </button>
        ),
      )}
      {(s.tool === "rect" || s.tool === "ellipse") && (
        <button class="overlay-btn" onClick={() => s.toggleFilled()}>{s.shapesFilled ? "■ 实心" : "□ 空心"}</button>
      )}
      {textish &&
        TEXT_BACKGROUNDS.map(([bg, label]) => (
          <button
            key={bg}
            class={`overlay-color is-bg ${s.textBackground === bg ? "is-active" : ""}`}
            style={bg === "transparent" ? {} : { background: bg }}
            title={label}
            aria-label={label}
            onClick={() => setBackground(bg)}
          />
        ))}
    </>
  );
}

export function Toolbar({ state: s, controller: c }: { state: OverlayState; controller: OverlayController }) {
  const ref = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState({ width: 970, height: 82 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    if (w > 0 && h > 0 && (w !== measured.width || h !== measured.height)) setMeasured({ width: w, height: h });
  });
  const at = placeToolbar(s.selection!, measured, s.viewport);
  const reannotate = s.mode === "re_annotate";
  const none = s.annotations.length === 0;
  return (
    <div ref={ref} class="overlay-toolbar" style={{ left: `${at.x}px`, top: `${at.y}px` }} onPointerDown={(e) => e.stopPropagation()}>
      <div class="overlay-toolbar-row">
        {TOOLS.map((t) => (
          <button
            key={t.id}
            class={`overlay-tool ${s.tool === t.id ? "is-active" : ""}`}
            title={`${t.label} (${t.key})`}
            aria-label={`${t.label}（快捷键 ${t.key}）`}
            onClick={() => s.chooseTool(t.id)}
          >
            {t.icon}
          </button>
        ))}
        <span class="overlay-sep" />
        <button class="overlay-tool" title="撤销 (Ctrl+Z)" onClick={() => s.undo()}>↶</button>
        <button class="overlay-tool" title="重做 (Ctrl+Y)" onClick={() => s.redo()}>↷</button>
        <button class="overlay-tool" title="清空全部标注 (Ctrl+Shift+Delete，可撤销)" disabled={none} onClick={() => s.clearAnnotations()}>⌫</button>
        <span class="overlay-sep" />
        <button class="overlay-btn" disabled={s.busy || s.redacting} onClick={() => void c.runSmartRedact()}>{s.redacting ? REDACTING_LABEL : "智能脱敏"}</button>
        <button class="overlay-btn" disabled={s.busy} onClick={() => void c.runAction("qr")}>{s.scanningQr ? "识别中…" : "扫二维码"}</button>
        <button class={`overlay-btn ${s.beautifyActive ? "is-active" : ""}`} onClick={() => s.toggleBeautify()}>美化</button>
        <button class="overlay-btn" disabled={s.busy} onClick={() => void c.runAction("ocr")}>OCR</button>
        {!reannotate && (
          <>
            <button class="overlay-btn" disabled={s.busy} onClick={() => void c.startScroll(true)}>长截图</button>
            <button class="overlay-btn" disabled={s.busy} onClick={() => void c.startGif()}>GIF</button>
            <button class="overlay-btn" disabled={s.busy} onClick={() => void c.startRecording(false)}>录屏</button>
          </>
        )}
      </div>
      <div class="overlay-toolbar-row">
        <StyleRow state={s} />
        <span class="overlay-grow" />
        <button class="overlay-btn" onClick={() => c.cancel()}>✕ 取消</button>
        <button class="overlay-btn" disabled={s.busy} onClick={() => void c.runAction("save")}>💾 保存</button>
        <button class="overlay-btn" disabled={s.busy || s.uploading} onClick={() => void c.runUpload()}>{s.uploading ? "上传中…" : "☁ 上传"}</button>
        <button class="overlay-btn" disabled={s.busy} onClick={() => void c.runAction("dock")}>◫ 分屏栏</button>
        <button class="overlay-btn" disabled={s.busy} onClick={() => void c.runAction("pin")}>📌 贴图</button>
        <button class="overlay-btn is-primary" disabled={s.busy} onClick={() => void c.runAction("copy")}>{s.busy ? "处理中…" : "✓ 复制"}</button>
      </div>
    </div>
  );
}

export function TextEditor({ state: s }: { state: OverlayState }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const editor = s.textEditor!;
  useEffect(() => {
    ref.current?.focus();
  }, [editor.editingId, editor.x, editor.y]);
  const { panel } = placeTextEditor(editor, s.viewport);
  return (
    <div class="overlay-text-editor" style={{ left: `${panel.x}px`, top: `${panel.y}px` }} onPointerDown={(e) => e.stopPropagation()}>
      <textarea
        ref={ref}
        rows={2}
        value={editor.value}
        style={{ color: s.color, fontSize: `${fontSizeFor(s.strokeWidth)}px`, fontFamily: SANS, lineHeight: TEXT_LINE_HEIGHT }}
        onInput={(e) => {
          editor.value = (e.currentTarget as HTMLTextAreaElement).value;
        }}
      />
      <div class="overlay-text-editor-row">
        {TEXT_BACKGROUNDS.map(([bg, label]) => (
          <button
            key={bg}
            class={`overlay-color is-bg ${s.textBackground === bg ? "is-active" : ""}`}
            style={bg === "transparent" ? {} : { background: bg }}
            title={label}
            aria-label={label}
            onClick={() => ((s.textBackground = bg), s.changed())}
          />
        ))}
        <span class="overlay-hint">Enter 确认 · Shift+Enter 换行</span>
        <span class="overlay-grow" />
        <button class="overlay-btn" onClick={() => s.cancelText()}>✕ 取消</button>
        <button class="overlay-btn is-primary" onClick={() => s.commitText()}>✓ 确认</button>
      </div>
    </div>
  );
}
