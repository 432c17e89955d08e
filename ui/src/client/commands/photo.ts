// The photo editor's commands.
import { buildBinaryBody, invokeCommand } from "../bridge";

export interface PhotoSibling {
  path: string;
  fileName: string;
  formatLabel: string;
}

export interface PhotoEditorSession {
  sessionId: string;
  frameId: string;
  sourcePath: string | null;
  fileName: string;
  formatLabel: string;
  width: number;
  height: number;
  originalWidth: number;
  originalHeight: number;
  fileSizeBytes: number;
  exifOrientation: number;
  canOverwriteOriginal: boolean;
  siblings: PhotoSibling[];
  currentSiblingIndex: number;
  openedAt: number;
}

export const PHOTO_EXPORT_FORMATS = ["png", "jpeg", "webp", "bmp", "tiff", "ico", "pdf"] as const;
export type PhotoExportFormat = (typeof PHOTO_EXPORT_FORMATS)[number];

export interface PhotoSaveMeta {
  title: string;
  sourcePath: string | null;
  format: PhotoExportFormat;
  targetPath: string | null;
  width: number;
  height: number;
  pixelFormat: "rgba8";
  quality: number;
  overwriteOriginal: boolean;
  saveToHistory: boolean;
}

export interface RenderedPixels {
  width: number;
  height: number;
  rgba: Uint8Array;
}

const actionMeta = (p: RenderedPixels, title?: string) => ({
  ...(title === undefined ? {} : { title }),
  width: p.width,
  height: p.height,
  pixelFormat: "rgba8",
});

export const openPhotoInEditor = (filePath: string) => invokeCommand<PhotoEditorSession>("open_photo_in_editor", { filePath });
export const getActivePhotoEditorSession = () => invokeCommand<PhotoEditorSession | null>("get_active_photo_editor_session", {});
export const closePhotoEditor = () => invokeCommand<null>("close_photo_editor", {});
export const saveEditedPhoto = (meta: PhotoSaveMeta, pixels: RenderedPixels) =>
  invokeCommand<string>("save_edited_photo_binary", buildBinaryBody(meta, pixels.rgba));
export const copyEditedPhoto = (pixels: RenderedPixels) =>
  invokeCommand<string>("copy_edited_photo_binary", buildBinaryBody(actionMeta(pixels), pixels.rgba));
export const uploadEditedPhoto = (pixels: RenderedPixels, title: string) =>
  invokeCommand<{ url: string; formattedLink: string }>("upload_edited_photo_binary", buildBinaryBody(actionMeta(pixels, title), pixels.rgba));
export const pinEditedPhoto = (pixels: RenderedPixels) =>
  invokeCommand<unknown>("pin_edited_photo_binary", buildBinaryBody(actionMeta(pixels), pixels.rgba));
export const saveTextFile = (content: string, targetPath: string | null, prefix: string | null) =>
  invokeCommand<string>("save_text_file", { content, targetPath, prefix });
export const openLocalImageForAnnotation = (filePath: string) => invokeCommand<unknown>("open_local_image_for_annotation", { filePath });
