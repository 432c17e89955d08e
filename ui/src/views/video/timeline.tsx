// The timeline dock: a ruler with the recording's markers and the playhead, and the clip, zoom
// and annotation/caption tracks. Blocks are placed as fractions of the source duration.
import { formatClock } from "../../client";
import { kindName } from "./editing-tabs";
import { clamp, type Annotation, type ClipSegment, type StudioProject } from "./model/project";
import { timelineTime } from "./model/time-text";

export function blockStyle(startMs: number, endMs: number, durationMs: number) {
  const left = clamp((startMs / durationMs) * 100, 0, 100);
  const width = clamp(((endMs - startMs) / durationMs) * 100, 1.2, 100);
  return { left: `${left}%`, width: `${width}%` };
}

export function clipLabel(clip: ClipSegment, index: number): string {
  if (clip.deleted) return `#${index + 1} 已删减`;
  const speed = clip.speed !== 1 ? `${clip.speed}×` : "";
  return `#${index + 1} ${speed}${clip.muted ? " 🔇" : ""}`;
}

export function annotationLabel(a: Annotation): string {
  if (a.kind === "blur") return "打码";
  if (a.kind === "text") return a.text || "文字";
  if (a.kind === "step_badge") return `①${a.stepNumber}`;
  return kindName(a.kind);
}

export interface Selection {
  clip: string;
  zoom: string;
  annotation: string;
  caption: string;
}

export interface TimelineProps {
  project: StudioProject;
  durationMs: number;
  playheadMs: number;
  selection: Selection;
  onSeek: (ms: number) => void;
  onPickClip: (clip: ClipSegment) => void;
  onPickZoom: (id: string) => void;
  onPickAnnotation: (id: string) => void;
  onPickCaption: (id: string) => void;
  onClipSpeed: (speed: number) => void;
  onClipMute: () => void;
  onClipSkip: () => void;
}

const SPEEDS = [0.5, 1, 1.5, 2, 4, 8];

export function Timeline(props: TimelineProps) {
  const { project, durationMs: D, selection } = props;
  const seekAt = (e: MouseEvent) => {
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    if (rect.width <= 0) return;
    props.onSeek(clamp((e.clientX - rect.left) / rect.width, 0, 1) * D);
  };
  const rulerKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    props.onSeek(props.playheadMs + (e.key === "ArrowLeft" ? -500 : 500));
  };
  const clip = project.segments.find((s) => s.id === selection.clip) ?? null;
  const playheadLeft = `${clamp((props.playheadMs / D) * 100, 0, 100)}%`;
  return (
    <div class="cv-studio-timeline">
      <div
        class="cv-studio-ruler"
        role="slider"
        tabIndex={0}
        aria-label="时间轴"
        aria-valuemin={0}
        aria-valuemax={D}
        aria-valuenow={Math.round(props.playheadMs)}
        onClick={seekAt}
        onKeyDown={rulerKey}
      >
        {[0, 0.25, 0.5, 0.75, 1].map((f) => (
          <span key={f} class="cv-studio-tick" style={{ left: `${f * 100}%` }}>
            {formatClock((D * f) / 1000)}
          </span>
        ))}
        {project.markers.map((m) => (
          <button
            type="button"
            key={`${m.id}-${m.tMs}`}
            class="cv-studio-marker"
            style={{ left: `${clamp((m.tMs / D) * 100, 0, 100)}%` }}
            title={`${m.label} (${timelineTime(m.tMs)}) · 点击跳转`}
            onClick={(e) => {
              e.stopPropagation();
              props.onSeek(m.tMs);
            }}
          >
            ★
          </button>
        ))}
        <span class="cv-studio-playhead" style={{ left: playheadLeft }} />
      </div>
      <div class="cv-studio-track">
        <span class="cv-studio-track-label">视频片段</span>
        <div class="cv-studio-lane">
          {project.segments.map((s, i) => (
            <button
              type="button"
              key={s.id}
              class={`cv-studio-block is-clip${s.deleted ? " is-deleted" : ""}${s.id === selection.clip ? " is-selected" : ""}`}
              style={blockStyle(s.startMs, s.endMs, D)}
              onClick={() => props.onPickClip(s)}
            >
              {clipLabel(s, i)}
            </button>
          ))}
          <span class="cv-studio-playhead" style={{ left: playheadLeft }} />
        </div>
      </div>
      {clip && (
        <div class="cv-studio-cliptools">
          <span>{`选中片段：${timelineTime(clip.startMs)} – ${timelineTime(clip.endMs)}`}</span>
          {SPEEDS.map((s) => (
            <button type="button" key={s} class={`cv-studio-chip${Math.abs(clip.speed - s) <= 0.05 ? " is-active" : ""}`} onClick={() => props.onClipSpeed(s)}>
              {`${s}×`}
            </button>
          ))}
          <button type="button" class={`cv-studio-chip${clip.muted ? " is-active" : ""}`} onClick={props.onClipMute}>
            {clip.muted ? "已静音" : "静音"}
          </button>
          <button type="button" class={`cv-studio-chip${clip.deleted ? " is-active" : ""}`} onClick={props.onClipSkip}>
            {clip.deleted ? "恢复片段" : "删减该段"}
          </button>
        </div>
      )}
      <div class="cv-studio-track">
        <span class="cv-studio-track-label">智能缩放</span>
        <div class="cv-studio-lane">
          {project.zoomSegments.map((z) => (
            <button
              type="button"
              key={z.id}
              class={`cv-studio-block is-zoom${z.id === selection.zoom ? " is-selected" : ""}`}
              style={blockStyle(z.startMs, z.endMs, D)}
              onClick={() => props.onPickZoom(z.id)}
            >
              {`${z.scale.toFixed(1)}×`}
            </button>
          ))}
          <span class="cv-studio-playhead" style={{ left: playheadLeft }} />
        </div>
      </div>
      <div class="cv-studio-track">
        <span class="cv-studio-track-label">标注/字幕</span>
        <div class="cv-studio-lane">
          {project.annotations.map((a) => (
            <button
              type="button"
              key={a.id}
              class={`cv-studio-block is-annotation${a.id === selection.annotation ? " is-selected" : ""}`}
              style={blockStyle(a.startMs, a.endMs, D)}
              onClick={() => props.onPickAnnotation(a.id)}
            >
              {annotationLabel(a)}
            </button>
          ))}
          {project.captions.cues.map((c) => (
            <button
              type="button"
              key={c.id}
              class={`cv-studio-block is-caption${c.id === selection.caption ? " is-selected" : ""}`}
              style={blockStyle(c.startMs, c.endMs, D)}
              onClick={() => props.onPickCaption(c.id)}
            >
              {c.text}
            </button>
          ))}
          <span class="cv-studio-playhead" style={{ left: playheadLeft }} />
        </div>
      </div>
    </div>
  );
}
