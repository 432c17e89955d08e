// The studio document as the page edits it: the same records and keys the native side reads and
// writes, so a project travels whole between the two without conversion.

export type BackgroundKind = "gradient" | "solid" | "none";
export type AspectRatio = "auto" | "16_9" | "9_16" | "4_3" | "1_1" | "4_5";
export type CursorStyle = "arrow" | "ring" | "spotlight";
export type AnnotationKind = "arrow" | "rect" | "ellipse" | "highlight" | "blur" | "step_badge" | "text";
export type CaptionStyle = "pill" | "bold_outline" | "minimal" | "karaoke";
export type VoiceEq = "natural" | "clear_voice" | "warm_broadcast" | "bright";

export interface StudioBackground {
  kind: BackgroundKind;
  presetId: string;
  colorStart: string;
  colorEnd: string;
  angleDeg: number;
  paddingPx: number;
  cornerRadiusPx: number;
  shadowStrength: number;
  aspectRatio: AspectRatio;
  showWindowChrome: boolean;
}

export interface StudioCursor {
  enabled: boolean;
  scale: number;
  style: CursorStyle;
  smoothing: number;
  clickRipple: boolean;
  rippleColor: string;
  hideWhenIdle: boolean;
}

export interface ClipSegment {
  id: string;
  startMs: number;
  endMs: number;
  speed: number;
  muted: boolean;
  deleted: boolean;
}

export interface ZoomSegment {
  id: string;
  startMs: number;
  endMs: number;
  scale: number;
  focusX: number;
  focusY: number;
  autoFollow: boolean;
  easingMs: number;
}

export interface Annotation {
  id: string;
  kind: AnnotationKind;
  startMs: number;
  endMs: number;
  x: number;
  y: number;
  x2: number;
  y2: number;
  color: string;
  strokeWidth: number;
  text: string;
  stepNumber: number;
}

export interface CaptionCue {
  id: string;
  startMs: number;
  endMs: number;
  text: string;
}

export interface StudioCaptions {
  enabled: boolean;
  style: CaptionStyle;
  fontSizePx: number;
  textColor: string;
  bgColor: string;
  positionY: number;
  cues: CaptionCue[];
}

export interface StudioAudio {
  muted: boolean;
  gain: number;
  voiceEq: VoiceEq;
  normalize: boolean;
}

export interface CursorSample {
  tMs: number;
  x: number;
  y: number;
  pressed: boolean;
  // Beyond the recorded area (x and y then hold its nearest edge); absent in older sidecars.
  outside?: boolean;
}

export interface ClickEvent {
  tMs: number;
  x: number;
  y: number;
  button: string;
}

export interface RecordingMarker {
  id: string;
  tMs: number;
  label: string;
}

export interface RecordingTelemetry {
  version: number;
  videoWidth: number;
  videoHeight: number;
  durationMs: number;
  fps: number;
  cursorSamples: CursorSample[];
  clicks: ClickEvent[];
  markers: RecordingMarker[];
}

export interface StudioProject {
  version: number;
  videoPath: string;
  sourceWidth: number;
  sourceHeight: number;
  durationMs: number;
  background: StudioBackground;
  cursor: StudioCursor;
  segments: ClipSegment[];
  zoomSegments: ZoomSegment[];
  annotations: Annotation[];
  captions: StudioCaptions;
  audio: StudioAudio;
  markers: RecordingMarker[];
  telemetry: RecordingTelemetry;
}

export function defaultBackground(): StudioBackground {
  return {
    kind: "gradient",
    presetId: "ocean_dusk",
    colorStart: "#1E3A8A",
    colorEnd: "#0EA5E9",
    angleDeg: 135,
    paddingPx: 56,
    cornerRadiusPx: 18,
    shadowStrength: 0.45,
    aspectRatio: "auto",
    showWindowChrome: false,
  };
}

export function defaultProject(): StudioProject {
  return {
    version: 1,
    videoPath: "",
    sourceWidth: 1920,
    sourceHeight: 1080,
    durationMs: 0,
    background: defaultBackground(),
    cursor: { enabled: false, scale: 1.35, style: "arrow", smoothing: 0.55, clickRipple: true, rippleColor: "#38BDF8", hideWhenIdle: false },
    segments: [],
    zoomSegments: [],
    annotations: [],
    captions: { enabled: true, style: "pill", fontSizePx: 28, textColor: "#FFFFFF", bgColor: "#0F172A", positionY: 0.88, cues: [] },
    audio: { muted: false, gain: 1, voiceEq: "natural", normalize: false },
    markers: [],
    telemetry: { version: 1, videoWidth: 0, videoHeight: 0, durationMs: 0, fps: 30, cursorSamples: [], clicks: [], markers: [] },
  };
}

export interface BackgroundPreset {
  id: string;
  name: string;
  kind: BackgroundKind;
  colorStart: string;
  colorEnd: string;
  angleDeg: number;
}

export const BACKGROUND_PRESETS: readonly BackgroundPreset[] = [
  { id: "ocean_dusk", name: "海洋暮光", kind: "gradient", colorStart: "#1E3A8A", colorEnd: "#0EA5E9", angleDeg: 135 },
  { id: "aurora_violet", name: "极光紫蓝", kind: "gradient", colorStart: "#6366F1", colorEnd: "#A855F7", angleDeg: 135 },
  { id: "warm_sunset", name: "暖阳落日", kind: "gradient", colorStart: "#F97316", colorEnd: "#EC4899", angleDeg: 130 },
  { id: "emerald_mist", name: "森林翡翠", kind: "gradient", colorStart: "#0F766E", colorEnd: "#22C55E", angleDeg: 140 },
  { id: "obsidian_slate", name: "曜石暗夜", kind: "gradient", colorStart: "#1E293B", colorEnd: "#0F172A", angleDeg: 150 },
  { id: "sakura_glow", name: "樱花朝霞", kind: "gradient", colorStart: "#F472B6", colorEnd: "#FB923C", angleDeg: 125 },
  { id: "glacier_silver", name: "冰川极简", kind: "gradient", colorStart: "#E2E8F0", colorEnd: "#94A3B8", angleDeg: 160 },
  { id: "warm_paper", name: "暖米宣纸", kind: "gradient", colorStart: "#FEF3C7", colorEnd: "#FDE68A", angleDeg: 145 },
  { id: "deep_indigo", name: "深空靛蓝", kind: "gradient", colorStart: "#0F172A", colorEnd: "#312E81", angleDeg: 135 },
  { id: "coral_pulse", name: "珊瑚流光", kind: "gradient", colorStart: "#EF4444", colorEnd: "#F59E0B", angleDeg: 135 },
  { id: "pure_cinema", name: "纯黑剧场", kind: "solid", colorStart: "#0B1120", colorEnd: "#0B1120", angleDeg: 135 },
  { id: "clean_none", name: "无背景原画", kind: "none", colorStart: "#0F172A", colorEnd: "#0F172A", angleDeg: 135 },
];

// What a swatch shows: the card colour for no backdrop, the fill for a solid one, else the gradient.
export function presetSwatch(preset: BackgroundPreset): string {
  if (preset.kind === "none") return "#1E293B";
  if (preset.kind === "solid") return preset.colorStart;
  return `linear-gradient(${preset.angleDeg}deg, ${preset.colorStart}, ${preset.colorEnd})`;
}

export function applyPreset(background: StudioBackground, preset: BackgroundPreset): StudioBackground {
  return {
    ...background,
    kind: preset.kind,
    presetId: preset.id,
    colorStart: preset.colorStart,
    colorEnd: preset.colorEnd,
    angleDeg: preset.angleDeg,
  };
}

export const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));
