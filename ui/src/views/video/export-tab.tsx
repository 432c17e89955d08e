// The inspector's export tab: the composed film with its progress, the source-file tools and the
// step guide.
import { Check, Chips, Section } from "./controls";
import { gifClipRange } from "./model/edits";
import type { ExportChoices, GuideFormat, TranscodeAction } from "./studio-actions";
import { TRANSCODE_ACTIONS } from "./studio-actions";
import type { ExportFormat, ExportProgress } from "./studio-commands";

export const STUDIO_EXPORT_TITLE = "演播室高清成片导出（内置编码，无需 FFmpeg 程序）";

const FORMATS: ReadonlyArray<readonly [ExportFormat, string]> = [
  ["mp4_h264", "MP4 H.264"],
  ["mp4_h265", "MP4 H.265"],
  ["gif", "优化 GIF"],
];

const RESOLUTIONS: ReadonlyArray<readonly [string, string]> = [
  ["source", "原画"],
  ["720p", "720p"],
  ["1080p", "1080p"],
  ["4k", "4K 超清"],
];

const RATES: ReadonlyArray<readonly [number, string]> = [
  [30, "30 FPS"],
  [60, "60 FPS"],
];

const GUIDE_FORMATS: ReadonlyArray<readonly [GuideFormat, string]> = [
  ["html", "网页 HTML"],
  ["markdown", "Markdown 文档"],
  ["pdf", "分页 PDF"],
  ["long_image", "竖版长图 PNG"],
];

export interface ExportTabProps {
  durationMs: number;
  busyText: string;
  progress: ExportProgress | null;
  uploadedUrl: string;
  choices: ExportChoices;
  onChoices: (patch: Partial<ExportChoices>) => void;
  gifRange: [number, number];
  onGifRange: (range: [number, number]) => void;
  ffmpegReady: boolean;
  guideTitle: string;
  onGuideTitle: (title: string) => void;
  guideFormat: GuideFormat;
  onGuideFormat: (format: GuideFormat) => void;
  onExport: () => void;
  onCopyLink: () => void;
  onRawExport: () => void;
  onTranscode: (action: TranscodeAction) => void;
  onQuickGif: () => void;
  onShelf: () => void;
  onStepGuide: () => void;
}

export function ExportTab(props: ExportTabProps) {
  const { choices, busyText, progress } = props;
  const busy = busyText !== "";
  const set = props.onChoices;
  const fieldMax = Math.max(1, props.durationMs / 1000);
  const [gifStart, gifEnd] = props.gifRange;
  const field = (label: string, value: number, min: number, onValue: (v: number) => void) => (
    <label class="cv-studio-field">
      <span>{label}</span>
      <input type="number" step={0.1} min={min} max={fieldMax} value={value.toFixed(1)} onChange={(e) => onValue(Number((e.currentTarget as HTMLInputElement).value))} />
    </label>
  );
  const tools = TRANSCODE_ACTIONS.filter((a) => !a.needsFfmpeg || props.ffmpegReady);
  return (
    <div class="cv-studio-tab">
      <Section title={STUDIO_EXPORT_TITLE}>
        <Chips options={FORMATS} value={choices.format} onPick={(format) => set({ format })} disabled={busy} />
        <Chips options={RESOLUTIONS} value={choices.resolution} onPick={(resolution) => set({ resolution })} disabled={busy} />
        {choices.format !== "gif" && <Chips options={RATES} value={choices.fps} onPick={(fps) => set({ fps })} disabled={busy} />}
        <Check label="导出后自动上传云盘 / NAS 并复制分享链接" checked={choices.uploadAfter} onChange={(uploadAfter) => set({ uploadAfter })} />
        {progress && (
          <div class="cv-studio-progress" role="status">
            <div class="cv-studio-progress-head">
              <span>{progress.stage}</span>
              <span>{`${Math.round(progress.percent)}%`}</span>
            </div>
            <div class="cv-studio-progress-track">
              <div class="cv-studio-progress-bar" style={{ width: `${Math.min(100, Math.max(0, progress.percent))}%` }} />
            </div>
          </div>
        )}
        <button type="button" class="cv-studio-primary" disabled={busy} onClick={props.onExport}>
          {busyText || "渲染导出演播室成片"}
        </button>
        {props.uploadedUrl && (
          <button type="button" class="cv-studio-wide" onClick={props.onCopyLink}>
            复制云端链接
          </button>
        )}
      </Section>
      <Section title="原片快捷工具与体积压缩">
        <div class="cv-studio-row">
          {field("GIF 起点 (秒)", gifStart, 0, (v) => props.onGifRange(gifClipRange(v, gifEnd, fieldMax)))}
          {field("GIF 终点 (秒)", gifEnd, 0.5, (v) => props.onGifRange(gifClipRange(gifStart, v, fieldMax)))}
        </div>
        <div class="cv-studio-tools">
          <button type="button" disabled={busy} onClick={props.onRawExport}>导出原始 MP4</button>
          {tools.map((action) => (
            <button type="button" key={action.profile} disabled={busy} onClick={() => props.onTranscode(action)}>
              {action.button}
            </button>
          ))}
          <button type="button" disabled={busy} onClick={props.onQuickGif}>快捷片段转 GIF</button>
          <button type="button" disabled={busy} onClick={props.onShelf}>加入中转暂存篮</button>
        </div>
      </Section>
      <Section title="录屏一键转图文 SOP 步骤手册">
        <input
          type="text"
          class="cv-studio-text"
          placeholder="SOP 指南标题"
          value={props.guideTitle}
          onInput={(e) => props.onGuideTitle((e.currentTarget as HTMLInputElement).value)}
        />
        <select class="cv-studio-select" value={props.guideFormat} onChange={(e) => props.onGuideFormat((e.currentTarget as HTMLSelectElement).value as GuideFormat)}>
          {GUIDE_FORMATS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <button type="button" class="cv-studio-wide" disabled={busy} onClick={props.onStepGuide}>
          生成 SOP 手册
        </button>
      </Section>
    </div>
  );
}
