// The native commands the studio page calls, with the records they exchange.
import { invokeCommand } from "../../client";
import type { OverlayStamp } from "./compositor";
import type { CaptionCue, StudioProject, ZoomSegment } from "./model/project";

export interface VideoSession {
  videoPath: string;
  coverPath: string;
  coverFrameId: string;
  mediaId: string;
  hasAudio: boolean;
  width: number;
  height: number;
  durationMs: number;
  fileSizeBytes: number;
  createdAt: number;
  hasTelemetry: boolean;
  markerCount: number;
}

export interface ExportProgress {
  percent: number;
  stage: string;
  currentFrame: number;
  totalFrames: number;
}

export interface StudioExportResult {
  outputPath: string;
  width: number;
  height: number;
  durationMs: number;
  fileSizeBytes: number;
  uploadedUrl: string;
}

export type ExportFormat = "mp4_h264" | "mp4_h265" | "gif";

export interface StudioExportRequest {
  project: StudioProject;
  format: ExportFormat;
  resolution: string;
  fps: number;
  targetPath: string | null;
  uploadAfter: boolean;
  overlayStamps: OverlayStamp[];
}

export interface HistoryItemRef {
  id: string;
}

export const getActiveVideoExport = () => invokeCommand<VideoSession | null>("get_active_video_export");
export const loadStudioProject = (videoPath: string) => invokeCommand<StudioProject>("load_video_studio_project", { videoPath });
export const saveStudioProject = (project: StudioProject) => invokeCommand<string>("save_video_studio_project", { project });
export const closeStudio = () => invokeCommand<null>("close_video_export_studio");
export const generateAutoZooms = (project: StudioProject) =>
  invokeCommand<ZoomSegment[]>("generate_studio_auto_zooms", { project, defaultScale: 1.85 });
export const importSrtCaptions = (srtText: string) => invokeCommand<CaptionCue[]>("import_srt_captions", { srtText });
export const exportSrtCaptions = (cues: CaptionCue[]) => invokeCommand<string>("export_srt_captions", { cues });
export const exportStudioVideo = (request: StudioExportRequest) => invokeCommand<StudioExportResult>("export_studio_video", { request });
export const exportActiveVideoRaw = (targetPath: string | null) => invokeCommand<string>("export_active_video_raw", { targetPath });
export const extractVideoCoverAt = (videoPath: string, timeMs: number, pinAfter: boolean, targetPath: string | null) =>
  invokeCommand<string>("extract_video_cover_at", { videoPath, timeMs, pinAfter, targetPath });
export const transcodeActiveVideo = (profile: string, targetPath: string | null) =>
  invokeCommand<string>("transcode_active_video", { profile, targetPath });
export const convertSegmentToGif = (videoPath: string, startSec: number, endSec: number, fps: number, targetPath: string | null) =>
  invokeCommand<string>("convert_video_segment_to_gif", { request: { videoPath, startSec, endSec, fps, maxWidthPx: 960 }, targetPath });
export const extractSopFrames = (videoPath: string, timestampsMs: number[]) =>
  invokeCommand<HistoryItemRef[]>("extract_video_sop_frames", { videoPath, timestampsMs });
export const exportOperationGuide = (request: Record<string, unknown>) =>
  invokeCommand<{ outputPath?: string; stepCount?: number } | string>("export_operation_guide", { request });
export const addToStagingShelf = (item: Record<string, unknown>) => invokeCommand<unknown>("add_to_staging_shelf", { item });
export const saveTextFile = (content: string, targetPath: string | null, prefix: string) =>
  invokeCommand<string>("save_text_file", { content, targetPath, prefix });
