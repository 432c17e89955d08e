// The studio page's frame around the stage: the header with the video's facts, the empty stage
// before a session, and the transport bar.
import { formatByteSize } from "../../client";
import type { StudioProject } from "./model/project";
import { timelineTime } from "./model/time-text";
import type { VideoSession } from "./studio-commands";

// "1920×1080 · 成片 00:10.0（原片 00:10.0）· 18.60 MB · 采集 3 次点击 · 1 个打点"
export function headerMeta(session: VideoSession, project: StudioProject | null, outputMs: number, durationMs: number): string {
  const base = `${session.width}×${session.height} · 成片 ${timelineTime(outputMs)}（原片 ${timelineTime(durationMs)}）· ${formatByteSize(session.fileSizeBytes)}`;
  const clicks = project?.telemetry.clicks.length ?? 0;
  const markers = project ? project.markers.length : session.markerCount;
  const extra: string[] = [];
  if (clicks > 0) extra.push(`· 采集 ${clicks} 次点击`);
  if (markers > 0) extra.push(`· ${markers} 个打点`);
  return [base, ...extra].join(" ");
}

export function EmptyStage({ loading, loadError, onReload }: { loading: boolean; loadError: string; onReload: () => void }) {
  return (
    <div class="cv-studio-page" data-view="video">
      <div class="cv-studio-empty">
        {loading ? (
          <p>正在载入录屏视频与演播室工程…</p>
        ) : loadError ? (
          <>
            <p class="cv-studio-error">{loadError}</p>
            <button type="button" class="cv-studio-primary" onClick={onReload}>
              重新加载
            </button>
          </>
        ) : (
          <p>当前没有打开的视频会话，请先完成一次录屏或在历史记录中选择视频进入演播室。</p>
        )}
      </div>
    </div>
  );
}

export interface StudioHeaderProps {
  meta: string;
  studioPreview: boolean;
  onStudioPreview: (on: boolean) => void;
  canSave: boolean;
  saving: boolean;
  canExport: boolean;
  onSave: () => void;
  onExport: () => void;
  onClose: () => void;
}

export function StudioHeader(props: StudioHeaderProps) {
  const { studioPreview } = props;
  return (
    <header class="cv-studio-header">
      <span class="cv-studio-badge" aria-hidden="true">🎬</span>
      <div class="cv-studio-titles">
        <h1>演播室多轨视频工作台</h1>
        <p class="cv-studio-meta">{props.meta}</p>
      </div>
      <div class="cv-studio-switch" role="group" aria-label="预览方式">
        <button type="button" class={studioPreview ? "is-active" : ""} aria-pressed={studioPreview} onClick={() => props.onStudioPreview(true)}>
          演播室合成
        </button>
        <button type="button" class={!studioPreview ? "is-active" : ""} aria-pressed={!studioPreview} onClick={() => props.onStudioPreview(false)}>
          原始视频
        </button>
      </div>
      <button type="button" disabled={!props.canSave} onClick={props.onSave}>
        {props.saving ? "保存中…" : "保存工程"}
      </button>
      <button type="button" class="cv-studio-primary" disabled={!props.canExport} onClick={props.onExport}>
        导出成片
      </button>
      <button type="button" class="cv-studio-close" title="关闭演播室" aria-label="关闭演播室" onClick={props.onClose}>
        ✕
      </button>
    </header>
  );
}

export interface TransportProps {
  playing: boolean;
  playheadMs: number;
  durationMs: number;
  outputMs: number;
  outputTotalMs: number;
  busy: boolean;
  fullScreen: boolean;
  onPlay: () => void;
  onSplit: () => void;
  onZoom: () => void;
  onAnnotation: () => void;
  onCaption: () => void;
  onFrame: (pin: boolean) => void;
  onFullScreen: () => void;
}

export function Transport(props: TransportProps) {
  return (
    <div class="cv-studio-transport">
      <button type="button" class="cv-studio-play" aria-label={props.playing ? "暂停" : "播放"} onClick={props.onPlay}>
        {props.playing ? "⏸" : "▶"}
      </button>
      <span class="cv-studio-time" title={`成片进度 ${timelineTime(props.outputMs)} / ${timelineTime(props.outputTotalMs)}`}>
        {`${timelineTime(props.playheadMs)} / ${timelineTime(props.durationMs)}`}
      </span>
      <span class="cv-studio-transport-tools">
        <button type="button" title="在播放头位置分割视频片段（快捷键 S）" onClick={props.onSplit}>分割</button>
        <button type="button" title="在当前播放头添加平滑缩放聚焦片段（快捷键 Z）" onClick={props.onZoom}>+ 缩放</button>
        <button type="button" onClick={props.onAnnotation}>+ 标注</button>
        <button type="button" onClick={props.onCaption}>+ 字幕</button>
        <button type="button" disabled={props.busy} onClick={() => props.onFrame(false)}>截帧</button>
        <button type="button" disabled={props.busy} onClick={() => props.onFrame(true)}>贴图</button>
        <button type="button" aria-pressed={props.fullScreen} onClick={props.onFullScreen}>{props.fullScreen ? "退出全屏" : "全屏"}</button>
      </span>
    </div>
  );
}
