// Commands of the recognition workbench and of the translation service.
import { buildBinaryBody, invokeCommand } from "../bridge";
import type { TranslationConfig } from "../types";
import type { OcrResult, OcrTextBlock } from "./ocr";
import type { OcrEngineStatus } from "./mainui";

export interface TranslateResultItem {
  id: string;
  sourceText: string;
  translatedText: string;
}

export interface TranslateResult {
  targetLang: string;
  providerLabel: string;
  items: TranslateResultItem[];
  elapsedMs: number;
}

export interface OcrEngineProgress {
  stage: string;
  downloadedBytes: number;
  totalBytes: number;
  percent: number;
  message: string;
}

export const rerunOcrOnActiveFrame = (engineMode: string, language: string, enhancePreprocessing: boolean) =>
  invokeCommand<OcrResult>("rerun_ocr_on_active_frame", { engineMode, language, enhancePreprocessing });
export const downloadPpocrEngine = () => invokeCommand<OcrEngineStatus>("download_ppocr_engine", {});
export const translateOcrBlocks = (blocks: OcrTextBlock[], targetLang: string) =>
  invokeCommand<TranslateResult>("translate_ocr_blocks", { blocks, targetLang });
export const storeRenderedPngFrame = (png: Uint8Array) => invokeCommand<string>("store_rendered_png_frame", png);
export const copyRenderedPng = (png: Uint8Array) => invokeCommand<null>("copy_rendered_png", png);
export const saveRenderedPng = (png: Uint8Array, targetPath: string | null, tag: string) =>
  invokeCommand<string>("save_rendered_png", buildBinaryBody({ targetPath, tag }, png));
export const pinFrame = (frameId: string) => invokeCommand<unknown>("pin_frame", { frameId, rect: null, isTextCard: null });
export const saveTextFile = (content: string, targetPath: string | null, prefix: string) =>
  invokeCommand<string>("save_text_file", { content, targetPath, prefix });

export const saveTranslationConfig = (config: TranslationConfig, secret: string | null, clearSecret: boolean) =>
  invokeCommand<TranslationConfig>("save_translation_config", { config, secret, clearSecret });
export const testTranslationConfig = (config: TranslationConfig, secretOverride: string | null) =>
  invokeCommand<string>("test_translation_config", { config, secretOverride });
