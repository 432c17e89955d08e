// The upload target and the cloud/NAS sync.
import type { ImageUploadConfig } from "../types";
import { invokeCommand } from "../bridge";
import { callOr } from "./local";

export interface UploadResult {
  url: string;
  formattedLink: string;
  format: string;
  copiedToClipboard: boolean;
  provider: string;
  fileName: string;
  byteSize: number;
}

export interface CloudSyncSummary {
  imagesUploaded: number;
  videosUploaded: number;
  clipboardEntriesSynced: number;
  clipboardImagesUploaded: number;
  bytesTransferred: number;
  syncedAt: number;
  message: string;
}

const previewSummary = (): CloudSyncSummary => ({
  imagesUploaded: 0,
  videosUploaded: 0,
  clipboardEntriesSynced: 0,
  clipboardImagesUploaded: 0,
  bytesTransferred: 0,
  syncedAt: Date.now(),
  message: "预览模式无法连接远端云盘或 NAS",
});

export const saveImageUploadConfig = (config: ImageUploadConfig, secret: string | null, clearSecret: boolean) =>
  invokeCommand<ImageUploadConfig>("save_image_upload_config", { config, secret, clearSecret });
export const testImageUploadConfig = () => invokeCommand<UploadResult>("test_image_upload_config", {});
export const syncStorageToCloudNas = (scope: string) =>
  callOr<CloudSyncSummary>("sync_storage_to_cloud_nas", { scope }, previewSummary);
export const pullClipboardFromCloudNas = () => callOr<CloudSyncSummary>("pull_clipboard_from_cloud_nas", {}, previewSummary);
