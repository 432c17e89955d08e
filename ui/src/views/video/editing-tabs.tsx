// The inspector's editing tabs: canvas, camera and cursor, annotations and captions, sound.
import { Check, Chips, ColorField, Section, SecondsField, Slider } from "./controls";
import { itemEndField, itemStartField, zoomEndField, zoomStartField } from "./model/edits";
import {
  applyPreset,
  BACKGROUND_PRESETS,
  presetSwatch,
  type Annotation,
  type AnnotationKind,
  type AspectRatio,
  type CaptionCue,
  type CaptionStyle,
  type CursorStyle,
  type StudioProject,
  type VoiceEq,
  type ZoomSegment,
} from "./model/project";
import { timelineTime } from "./model/time-text";

export type Edit = (change: (project: StudioProject) => StudioProject) => void;

const ASPECTS: ReadonlyArray<readonly [AspectRatio, string]> = [
  ["auto", "自动"],
  ["16_9", "16:9"],
  ["9_16", "9:16 竖屏"],
  ["4_3", "4:3"],
  ["1_1", "1:1 方形"],
  ["4_5", "4:5 社媒"],
];

export function CanvasTab({ project, edit }: { project: StudioProject; edit: Edit }) {
  const bg = project.background;
  const setBg = (patch: Partial<StudioProject["background"]>) => edit((p) => ({ ...p, background: { ...p.background, ...patch } }));
  return (
    <div class="cv-studio-tab">
      <Section title="精选背景预设">
        <div class="cv-studio-presets">
          {BACKGROUND_PRESETS.map((preset) => (
            <button
              type="button"
              key={preset.id}
              class={`cv-studio-preset${bg.presetId === preset.id ? " is-active" : ""}`}
              title={preset.name}
              onClick={() => edit((p) => ({ ...p, background: applyPreset(p.background, preset) }))}
            >
              <span class="cv-studio-swatch" style={{ background: presetSwatch(preset) }} />
              <span>{preset.name}</span>
            </button>
          ))}
        </div>
      </Section>
      <Section title="画幅比例">
        <Chips options={ASPECTS} value={bg.aspectRatio} onPick={(aspectRatio) => setBg({ aspectRatio })} />
      </Section>
      <Section title="卡片外观">
        <Slider label={`四周留白（${bg.paddingPx}px）`} min={0} max={160} step={4} value={bg.paddingPx} onInput={(paddingPx) => setBg({ paddingPx })} />
        <Slider label={`卡片圆角（${bg.cornerRadiusPx}px）`} min={0} max={42} step={2} value={bg.cornerRadiusPx} onInput={(cornerRadiusPx) => setBg({ cornerRadiusPx })} />
        <Slider label={`弥散阴影（${Math.round(bg.shadowStrength * 100)}%）`} min={0} max={1} step={0.05} value={bg.shadowStrength} onInput={(shadowStrength) => setBg({ shadowStrength })} />
        <Check label="显示顶部精致窗口栏装饰（红黄绿三点）" checked={bg.showWindowChrome} onChange={(showWindowChrome) => setBg({ showWindowChrome })} />
        {bg.kind !== "none" && <ColorField label="主色" value={bg.colorStart} onInput={(colorStart) => setBg({ colorStart, presetId: "custom" })} />}
        {bg.kind === "gradient" && <ColorField label="渐变尾色" value={bg.colorEnd} onInput={(colorEnd) => setBg({ colorEnd, presetId: "custom" })} />}
      </Section>
    </div>
  );
}

const CURSOR_STYLES: ReadonlyArray<readonly [CursorStyle, string]> = [
  ["arrow", "经典指针"],
  ["ring", "极简光环"],
  ["spotlight", "聚光光晕"],
];

export interface CameraTabProps {
  project: StudioProject;
  edit: Edit;
  durationMs: number;
  zoom: ZoomSegment | null;
  onAutoZooms: () => void;
  onNewZoom: () => void;
  onDeleteZoom: () => void;
}

export function CameraTab({ project, edit, durationMs, zoom, onAutoZooms, onNewZoom, onDeleteZoom }: CameraTabProps) {
  const setZoom = (change: (z: ZoomSegment) => ZoomSegment) =>
    zoom && edit((p) => ({ ...p, zoomSegments: p.zoomSegments.map((z) => (z.id === zoom.id ? change(z) : z)) }));
  const cursor = project.cursor;
  const setCursor = (patch: Partial<StudioProject["cursor"]>) => edit((p) => ({ ...p, cursor: { ...p.cursor, ...patch } }));
  const maxSeconds = durationMs / 1000;
  return (
    <div class="cv-studio-tab">
      <Section
        title={`智能聚焦缩放（${project.zoomSegments.length} 段）`}
        extra={
          <span class="cv-studio-head-buttons">
            <button type="button" onClick={onAutoZooms}>✨ 按点击自动生成</button>
            <button type="button" onClick={onNewZoom}>+ 新增</button>
          </span>
        }
      >
        {zoom ? (
          <div class="cv-studio-selected">
            <div class="cv-studio-selected-head">
              <span>当前缩放片段（点击左侧画面可定点）</span>
              <button type="button" class="is-danger" onClick={onDeleteZoom}>删除</button>
            </div>
            <Slider label={`放大倍率（${zoom.scale.toFixed(2)}×）`} min={1.15} max={3} step={0.05} value={zoom.scale} onInput={(scale) => setZoom((z) => ({ ...z, scale }))} />
            <div class="cv-studio-row">
              <SecondsField label="开始 (秒)" valueMs={zoom.startMs} min={0} max={maxSeconds} onCommit={(s) => setZoom((z) => zoomStartField(z, s))} />
              <SecondsField label="结束 (秒)" valueMs={zoom.endMs} min={0.3} max={maxSeconds} onCommit={(s) => setZoom((z) => zoomEndField(z, s, durationMs))} />
            </div>
            <Check label="镜头自动平滑跟随鼠标光标" checked={zoom.autoFollow} onChange={(autoFollow) => setZoom((z) => ({ ...z, autoFollow }))} />
          </div>
        ) : (
          <p class="cv-studio-hint">点击时间轴上的缩放条或点击「+ 新增」以微调放大倍率与聚焦中心。</p>
        )}
      </Section>
      <Section title="演播室平滑光标与点击涟漪">
        <Check label={`启用平滑高清矢量光标（${project.telemetry.cursorSamples.length} 个采样点）`} checked={cursor.enabled} onChange={(enabled) => setCursor({ enabled })} />
        {cursor.enabled && (
          <>
            <Chips options={CURSOR_STYLES} value={cursor.style} onPick={(style) => setCursor({ style })} />
            <Slider label={`光标尺寸（${cursor.scale.toFixed(1)}×）`} min={0.8} max={2.5} step={0.1} value={cursor.scale} onInput={(scale) => setCursor({ scale })} />
            <Slider label={`移动平滑度（${Math.round(cursor.smoothing * 100)}%）`} min={0} max={1} step={0.05} value={cursor.smoothing} onInput={(smoothing) => setCursor({ smoothing })} />
            <Check label="点击扩散波纹涟漪" checked={cursor.clickRipple} onChange={(clickRipple) => setCursor({ clickRipple })} />
            <Check label="静止 2 秒后自动隐去光标" checked={cursor.hideWhenIdle} onChange={(hideWhenIdle) => setCursor({ hideWhenIdle })} />
          </>
        )}
      </Section>
    </div>
  );
}

export const ANNOTATION_KINDS: ReadonlyArray<readonly [AnnotationKind, string]> = [
  ["arrow", "箭头"],
  ["rect", "方框"],
  ["ellipse", "圆圈"],
  ["highlight", "高亮"],
  ["blur", "马赛克打码"],
  ["step_badge", "步骤序号"],
  ["text", "文字说明"],
];

export const kindName = (kind: AnnotationKind) => ANNOTATION_KINDS.find(([k]) => k === kind)?.[1] ?? kind;

const CAPTION_STYLES: ReadonlyArray<readonly [CaptionStyle, string]> = [
  ["pill", "深色胶囊"],
  ["bold_outline", "粗描边"],
  ["minimal", "极简透明"],
  ["karaoke", "高亮蓝底"],
];

export interface AnnotateTabProps {
  project: StudioProject;
  edit: Edit;
  durationMs: number;
  playheadMs: number;
  annotation: Annotation | null;
  cue: CaptionCue | null;
  onNewAnnotation: (kind: AnnotationKind) => void;
  onDeleteAnnotation: () => void;
  onNewCaption: () => void;
  onDeleteCaption: () => void;
  onImportSrt: () => void;
  onExportSrt: () => void;
}

function pointSliders(a: Annotation, set: (patch: Partial<Annotation>) => void) {
  const pct = (v: number) => Math.round(v * 100);
  const slider = (label: string, key: "x" | "y" | "x2" | "y2") => (
    <Slider label={`${label} (${pct(a[key])}%)`} min={0.02} max={0.98} step={0.01} value={a[key]} onInput={(v) => set({ [key]: v } as Partial<Annotation>)} />
  );
  return (
    <>
      {slider("X1", "x")}
      {slider("Y1", "y")}
      {a.kind !== "step_badge" && a.kind !== "text" && (
        <>
          {slider("X2", "x2")}
          {slider("Y2", "y2")}
        </>
      )}
    </>
  );
}

export function AnnotateTab(props: AnnotateTabProps) {
  const { project, edit, durationMs, annotation, cue } = props;
  const setAnnotation = (change: (a: Annotation) => Annotation) =>
    annotation && edit((p) => ({ ...p, annotations: p.annotations.map((a) => (a.id === annotation.id ? change(a) : a)) }));
  const captions = project.captions;
  const setCaptions = (patch: Partial<StudioProject["captions"]>) => edit((p) => ({ ...p, captions: { ...p.captions, ...patch } }));
  const setCue = (change: (c: CaptionCue) => CaptionCue) =>
    cue && edit((p) => ({ ...p, captions: { ...p.captions, cues: p.captions.cues.map((c) => (c.id === cue.id ? change(c) : c)) } }));
  return (
    <div class="cv-studio-tab">
      <Section title="时间轴标注与隐私打码">
        <div class="cv-studio-chips">
          {ANNOTATION_KINDS.map(([kind, name]) => (
            <button type="button" key={kind} class="cv-studio-chip" onClick={() => props.onNewAnnotation(kind)}>
              {`+ ${name}`}
            </button>
          ))}
        </div>
        {annotation && (
          <div class="cv-studio-selected">
            <div class="cv-studio-selected-head">
              <span>{`编辑选中标注（${kindName(annotation.kind)}）`}</span>
              <button type="button" class="is-danger" onClick={props.onDeleteAnnotation}>删除</button>
            </div>
            {annotation.kind === "text" && (
              <input
                type="text"
                class="cv-studio-text"
                placeholder="输入标注文字"
                value={annotation.text}
                onInput={(e) => {
                  const text = (e.currentTarget as HTMLInputElement).value;
                  setAnnotation((a) => ({ ...a, text }));
                }}
              />
            )}
            <div class="cv-studio-row">
              <SecondsField label="出现 (秒)" valueMs={annotation.startMs} min={0} onCommit={(s) => setAnnotation((a) => itemStartField(a, s))} />
              <SecondsField label="消失 (秒)" valueMs={annotation.endMs} min={0} onCommit={(s) => setAnnotation((a) => itemEndField(a, s, durationMs))} />
            </div>
            {pointSliders(annotation, (patch) => setAnnotation((a) => ({ ...a, ...patch })))}
            <ColorField label="颜色" value={annotation.color} onInput={(color) => setAnnotation((a) => ({ ...a, color }))} />
          </div>
        )}
      </Section>
      <Section
        title="字幕与 SRT / VTT 导入导出"
        extra={
          <span class="cv-studio-head-buttons">
            <button type="button" onClick={props.onImportSrt}>导入 SRT</button>
            <button type="button" onClick={props.onExportSrt}>导出 SRT</button>
          </span>
        }
      >
        <Check label={`显示字幕层（共 ${captions.cues.length} 条）`} checked={captions.enabled} onChange={(enabled) => setCaptions({ enabled })} />
        <Chips options={CAPTION_STYLES} value={captions.style} onPick={(style) => setCaptions({ style })} />
        <Slider label={`字幕字号（${captions.fontSizePx}px）`} min={18} max={56} step={2} value={captions.fontSizePx} onInput={(fontSizePx) => setCaptions({ fontSizePx })} />
        <button type="button" class="cv-studio-wide" onClick={props.onNewCaption}>
          {`+ 在 ${timelineTime(props.playheadMs)} 添加字幕`}
        </button>
        {cue && (
          <div class="cv-studio-selected">
            <div class="cv-studio-selected-head">
              <span>编辑选中字幕</span>
              <button type="button" class="is-danger" onClick={props.onDeleteCaption}>删除</button>
            </div>
            <textarea
              rows={2}
              class="cv-studio-text"
              value={cue.text}
              onInput={(e) => {
                const text = (e.currentTarget as HTMLTextAreaElement).value;
                setCue((c) => ({ ...c, text }));
              }}
            />
            <div class="cv-studio-row">
              <SecondsField label="开始 (秒)" valueMs={cue.startMs} min={0} onCommit={(s) => setCue((c) => itemStartField(c, s))} />
              <SecondsField label="结束 (秒)" valueMs={cue.endMs} min={0} onCommit={(s) => setCue((c) => itemEndField(c, s, durationMs))} />
            </div>
          </div>
        )}
      </Section>
    </div>
  );
}

const VOICES: ReadonlyArray<readonly [VoiceEq, string]> = [
  ["natural", "自然原声"],
  ["clear_voice", "清晰人声"],
  ["warm_broadcast", "播音暖声"],
  ["bright", "清亮通透"],
];

export function AudioTab({ project, edit, hasAudio }: { project: StudioProject; edit: Edit; hasAudio: boolean }) {
  const audio = project.audio;
  const setAudio = (patch: Partial<StudioProject["audio"]>) => edit((p) => ({ ...p, audio: { ...p.audio, ...patch } }));
  return (
    <div class="cv-studio-tab">
      <Section title="音频增益与人声均衡器（零依赖内置 DSP）">
        {!hasAudio && <p class="cv-studio-hint">当前源视频未包含音轨，以下设置仅对含系统音/麦克风录屏生效。</p>}
        <Check label="全局静音（导出无声演示视频）" checked={audio.muted} onChange={(muted) => setAudio({ muted })} />
        <Slider label={`主音量增益（${Math.round(audio.gain * 100)}%）`} min={0} max={2} step={0.05} value={audio.gain} onInput={(gain) => setAudio({ gain })} />
        <p class="cv-studio-label">人声均衡预设（导出实时处理）</p>
        <Chips options={VOICES} value={audio.voiceEq} onPick={(voiceEq) => setAudio({ voiceEq })} />
        <Check label="自动响度提升 + 软限幅防破音（适合解说教程）" checked={audio.normalize} onChange={(normalize) => setAudio({ normalize })} />
      </Section>
    </div>
  );
}
