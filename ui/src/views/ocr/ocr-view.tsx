// The "ocr-result" window: a workbench for the active recognition result. The engine bar re-runs
// recognition or installs the offline pack, the left pane shows the image with a box per block or
// the translation bubbles, and the right pane edits the text, rebuilds a table or lists the
// translations. All work is done by native commands; the page keeps only view state.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { copyText, errorText, formatFileName, getAppSettings, listenEvent, askSavePath, type Unlisten } from "../../client";
import { closeOcrResultWindow, getActiveOcrResult, type OcrResult, type OcrTextBlock } from "../../client/commands/ocr";
import { defaultOcrEngineStatus } from "../../client/defaults";
import { getOcrEngineStatus, type OcrEngineStatus } from "../../client/commands/mainui";
import {
  copyRenderedPng,
  downloadPpocrEngine,
  pinFrame,
  rerunOcrOnActiveFrame,
  saveRenderedPng,
  saveTextFile,
  storeRenderedPngFrame,
  translateOcrBlocks,
  type OcrEngineProgress,
  type TranslateResult,
} from "../../client/commands/ocr-workbench";
import { Icon } from "../../theme/icon";
import { buildIndentedText, buildOcrTable, EMPTY_OCR_TABLE, mergeLineBreaks } from "./ocr-layout";
import { ImagePane, TableTab, TextTab, TranslateTab, type WorkbenchTab } from "./ocr-panes";
import { drawTranslatedImage } from "./ocr-render";
import "./ocr-view.css";

export const TARGET_LANGUAGES: ReadonlyArray<[string, string]> = [
  ["zh-CN", "简体中文"],
  ["zh-TW", "繁體中文"],
  ["en", "English"],
  ["ja", "日本語"],
  ["ko", "한국어"],
];

const TOAST_MS = 3200;
const prefix = (text: string, n: number) => [...text].slice(0, n).join("");

export function ocrHeaderLine(result: OcrResult): string {
  const engine = result.engineName || "系统原生离线 OCR";
  return `${engine} · ${result.charCount} 字 · ${result.lineCount} 行 · ${result.elapsedMs}ms · 默认 100% 本地识字`;
}

export function fullTranslatedText(result: OcrResult | null, translations: Record<string, string>): string {
  if (!result) return "";
  return result.blocks
    .map((b) => translations[b.id] ?? b.text)
    .filter((t) => t.trim() !== "")
    .join("\n");
}

interface Busy {
  rerun: boolean;
  install: boolean;
  translate: boolean;
  render: boolean;
}

function useToast(): [string, (text: string) => void] {
  const [toast, setToast] = useState("");
  const serial = useRef(0);
  const show = (text: string) => {
    const mine = ++serial.current;
    setToast(text);
    setTimeout(() => mine === serial.current && setToast(""), TOAST_MS);
  };
  return [toast, show];
}

export function OcrView() {
  const [result, setResult] = useState<OcrResult | null>(null);
  const [fullText, setFullText] = useState("");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [toast, showToast] = useToast();
  const [mode, setMode] = useState("auto");
  const [language, setLanguage] = useState("auto");
  const [enhance, setEnhance] = useState(true);
  const [busy, setBusy] = useState<Busy>({ rerun: false, install: false, translate: false, render: false });
  const busyRef = useRef(busy);
  const [tab, setTab] = useState<WorkbenchTab>("text");
  const [cleanNumbers, setCleanNumbers] = useState(true);
  const [targetLang, setTargetLang] = useState("zh-CN");
  const [lastTranslation, setLastTranslation] = useState<TranslateResult | null>(null);
  const [translations, setTranslations] = useState<Record<string, string>>({});
  const [layerShown, setLayerShown] = useState(false);
  const [engine, setEngine] = useState<OcrEngineStatus>(defaultOcrEngineStatus);
  const [progress, setProgress] = useState<OcrEngineProgress | null>(null);
  const imageRef = useRef<HTMLImageElement>(null);
  const resultRef = useRef<OcrResult | null>(null);
  resultRef.current = result;

  const setBusyFlag = (key: keyof Busy, on: boolean) => {
    busyRef.current = { ...busyRef.current, [key]: on };
    setBusy(busyRef.current);
  };

  const takeResult = (next: OcrResult | null) => {
    setResult(next);
    setFullText(next?.fullText ?? "");
    setLastTranslation(null);
    setTranslations({});
    setLayerShown(false);
  };

  // Each read on its own: a build without the engine status still takes the stored target. A
  // failed read keeps the previous values.
  const loadStatus = async () => {
    const [status, settings] = await Promise.allSettled([getOcrEngineStatus(), getAppSettings()]);
    if (status.status === "fulfilled") {
      setEngine(status.value);
      setMode(status.value.activeMode);
      setLanguage(status.value.preferredLanguage || "auto");
      setEnhance(status.value.enhancePreprocessing);
    }
    if (settings.status === "fulfilled") {
      const stored = settings.value.translationConfig?.targetLang ?? "";
      if (stored.trim() !== "") setTargetLang(stored);
    }
  };

  useEffect(() => {
    let alive = true;
    const stops: Unlisten[] = [];
    const loadResult = () =>
      getActiveOcrResult().then(
        (r) => alive && takeResult(r),
        () => undefined,
      );
    void loadResult();
    void loadStatus();
    const subscribe = <T,>(event: string, handler: (payload: T) => void) =>
      listenEvent<T>(event, handler).then(
        (stop) => (alive ? stops.push(stop) : stop()),
        () => undefined,
      );
    void subscribe("ocr-result-updated", () => void loadResult());
    void subscribe("settings-updated", () => void loadStatus());
    void subscribe<OcrEngineStatus>("ocr-engine-updated", (status) => setEngine(status));
    void subscribe<OcrEngineProgress>("ocr-engine-progress", (payload) => setProgress(payload));
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  const table = useMemo(() => (result ? buildOcrTable(result.blocks, cleanNumbers) : EMPTY_OCR_TABLE), [result, cleanNumbers]);
  const translatedCount = Object.keys(translations).length;
  const highAccuracy = !!result && result.engineName.includes("PP-OCRv5");
  const showNativeOptions = mode === "native" || (mode === "auto" && !engine.ppocrInstalled);

  const copy = async (text: string, done: string) => {
    try {
      await copyText(text);
      showToast(done);
    } catch (e) {
      showToast(`复制失败：${errorText(e)}`);
    }
  };

  // `installed` overrides the pack state held by this render (just installed, not yet re-rendered).
  const rerun = async (options: { mode?: string; language?: string; enhance?: boolean; installed?: boolean } = {}) => {
    if (busyRef.current.rerun || !resultRef.current) return;
    const m = options.mode ?? mode;
    const l = options.language ?? language;
    const e = options.enhance ?? enhance;
    if (m === "ppocr_v5" && !(options.installed ?? engine.ppocrInstalled)) {
      showToast("请先点击上方按钮一键安装 PP-OCRv5 高精度离线引擎");
      return;
    }
    setMode(m);
    setLanguage(l);
    setEnhance(e);
    setBusyFlag("rerun", true);
    try {
      const next = await rerunOcrOnActiveFrame(m, l, e);
      takeResult(next);
      showToast(`已使用 ${next.engineName} 重新识别（${next.charCount} 字 · ${next.elapsedMs}ms）`);
    } catch (err) {
      showToast(`重新识别失败：${errorText(err)}`);
    } finally {
      setBusyFlag("rerun", false);
    }
  };

  const install = async () => {
    if (busyRef.current.install) return;
    setBusyFlag("install", true);
    setProgress({ stage: "manifest", downloadedBytes: 0, totalBytes: 0, percent: 2, message: "正在连接下载 PaddleOCR PP-OCRv5 离线引擎..." });
    try {
      const status = await downloadPpocrEngine();
      setEngine(status);
      showToast("PP-OCRv5 高精度离线引擎已安装完成，正在用新引擎重新识别...");
      if (resultRef.current) await rerun({ mode: "ppocr_v5", installed: status.ppocrInstalled });
    } catch (err) {
      showToast(`安装失败：${errorText(err)}`);
    } finally {
      setBusyFlag("install", false);
      setProgress(null);
    }
  };

  const translate = async () => {
    const current = resultRef.current;
    if (!current || current.blocks.length === 0 || busyRef.current.translate) return;
    setBusyFlag("translate", true);
    try {
      const answer = await translateOcrBlocks(current.blocks, targetLang);
      const map: Record<string, string> = {};
      for (const item of answer.items) map[item.id] = item.translatedText;
      setLastTranslation(answer);
      setTranslations(map);
      setLayerShown(true);
      setTab("translate");
      showToast(`原位翻译完成（${answer.providerLabel} · ${answer.items.length} 块 · ${answer.elapsedMs}ms）`);
    } catch (err) {
      showToast(`翻译失败：${errorText(err)}`);
    } finally {
      setBusyFlag("translate", false);
    }
  };

  const renderTranslatedImage = async (): Promise<Uint8Array | null> => {
    const current = resultRef.current;
    if (!current || Object.keys(translations).length === 0) return null;
    const image = imageRef.current;
    if (!image || !image.complete || image.naturalWidth <= 0) {
      showToast("原图仍在加载中，请稍候重试");
      return null;
    }
    return drawTranslatedImage(image, current, translations);
  };

  const withRendered = async (use: (png: Uint8Array) => Promise<string | null>, failure: string) => {
    if (busyRef.current.render) return;
    setBusyFlag("render", true);
    try {
      const png = await renderTranslatedImage();
      if (!png) return;
      const done = await use(png);
      if (done) showToast(done);
    } catch (err) {
      showToast(`${failure}${errorText(err)}`);
    } finally {
      setBusyFlag("render", false);
    }
  };

  const pinRendered = () =>
    withRendered(async (png) => {
      const frameId = await storeRenderedPngFrame(png);
      await pinFrame(frameId);
      return "已将原位译文图置顶贴图到桌面";
    }, "贴图译文失败：");
  const copyRendered = () =>
    withRendered(async (png) => {
      await copyRenderedPng(png);
      return "已复制原位译文图片到剪贴板";
    }, "复制译文图片失败：");
  const saveRendered = () =>
    withRendered(async (png) => {
      const settings = await getAppSettings();
      const name = formatFileName(settings.filenameTemplate, "translated");
      const path = await askSavePath(settings.autoSaveToDownloadDir, name, "png", "PNG 图片");
      if (path === null) return null;
      const saved = await saveRenderedPng(png, path ?? null, "Translated");
      return saved ? "原位译文图片已保存" : null;
    }, "保存译文图片失败：");

  const pinSource = async () => {
    if (!result) return;
    try {
      await pinFrame(result.sourceFrameId);
      showToast("已将原图置顶贴图");
    } catch (err) {
      showToast(`贴图失败：${errorText(err)}`);
    }
  };

  const exportText = async (content: string, extension: string, filterLabel: string, typeWord: string) => {
    if (content.trim() === "") {
      showToast("当前没有可导出的内容");
      return;
    }
    try {
      const settings = await getAppSettings();
      const name = formatFileName(settings.filenameTemplate, typeWord);
      const path = await askSavePath(settings.autoSaveToDownloadDir, name, extension, filterLabel);
      if (path === null) return;
      const saved = await saveTextFile(content, path ?? null, typeWord);
      showToast(saved ? `已保存文件：${saved}` : `已导出 .${extension} 文件`);
    } catch (err) {
      showToast(`导出失败：${errorText(err)}`);
    }
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      const active = document.activeElement;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement || active instanceof HTMLSelectElement) {
        active.blur();
        return;
      }
      void closeOcrResultWindow().catch(() => undefined);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const rc = `${table.rows.length}×${table.colCount}`;
  const progressPercent = progress ? Math.min(100, Math.max(4, progress.percent)) : 0;

  return (
    <main class="ocr-view" aria-label="离线 OCR 识字结果">
      <header class="ocr-header">
        <Icon name="scan-text" size={22} />
        <div class="ocr-title">
          <div class="ocr-title-line">
            <h1>离线 OCR 识字 · 表格与原位翻译工作台</h1>
            {result ? <span class={`ocr-pill${highAccuracy ? " success" : ""}`}>{highAccuracy ? "PP-OCRv5 高精度" : "系统原生增强"}</span> : null}
          </div>
          {result ? (
            <div class="ocr-muted" data-testid="ocr-header">
              {ocrHeaderLine(result)}
            </div>
          ) : null}
        </div>
        <button class="ocr-btn" aria-label="关闭离线 OCR 识字窗口" onClick={() => void closeOcrResultWindow().catch(() => undefined)}>
          <Icon name="x" size={14} />
          关闭
        </button>
      </header>

      {result ? (
        <div class="ocr-engine-bar">
          <span class="ocr-label">识字引擎</span>
          <div class="ocr-segmented" role="group" aria-label="切换离线 OCR 识字引擎">
            {(
              [
                ["auto", "自动优先", "自动优先高精度离线引擎", undefined],
                [
                  "ppocr_v5",
                  "PP-OCRv5 高精度",
                  "使用本地 PaddleOCR PP-OCRv5 高精度引擎",
                  engine.ppocrInstalled ? "使用本地 PaddleOCR PP-OCRv5 神经网络引擎" : "请先一键安装 PP-OCRv5 离线引擎包",
                ],
                ["native", "系统原生 0-MB", "使用系统原生 0-MB 离线 OCR 引擎", undefined],
              ] as const
            ).map(([value, label, aria, tip]) => (
              <button
                key={value}
                class={mode === value ? "active" : ""}
                aria-pressed={mode === value}
                aria-label={aria}
                title={tip}
                disabled={busy.rerun || (value === "ppocr_v5" && !engine.ppocrInstalled)}
                onClick={() => void rerun({ mode: value })}
              >
                {label}
              </button>
            ))}
          </div>
          {showNativeOptions ? (
            <>
              <select
                aria-label="选择系统 OCR 识别语言"
                value={language}
                disabled={busy.rerun}
                onChange={(e) => void rerun({ language: (e.currentTarget as HTMLSelectElement).value })}
              >
                {engine.nativeLanguages.map((l) => (
                  <option key={l.code} value={l.code}>
                    {l.label}
                  </option>
                ))}
              </select>
              <label class="ocr-check" title="自动加边防裁切、小图 2x-3x 锐化放大与深色代码反色双通道对比">
                <input
                  type="checkbox"
                  aria-label="开启图像增强与暗底反色预处理"
                  checked={enhance}
                  disabled={busy.rerun}
                  onChange={(e) => void rerun({ enhance: (e.currentTarget as HTMLInputElement).checked })}
                />
                图像增强 · 暗底反色
              </label>
            </>
          ) : null}
          <div class="ocr-spacer" />
          <select
            aria-label="选择原位覆盖翻译的目标语言"
            value={targetLang}
            disabled={busy.translate}
            onChange={(e) => setTargetLang((e.currentTarget as HTMLSelectElement).value)}
          >
            {TARGET_LANGUAGES.map(([value, label]) => (
              <option key={value} value={value}>{`译为 ${label}`}</option>
            ))}
          </select>
          <button
            class="ocr-btn primary"
            aria-label="在原画面位置执行外语气泡覆盖翻译"
            title="使用自带本地 Ollama / OpenAI 兼容 / DeepL 接口在原图位置覆盖译文"
            disabled={busy.translate || result.blocks.length === 0}
            onClick={() => void translate()}
          >
            <Icon name={busy.translate ? "loader" : "sparkles"} size={14} />
            {busy.translate ? "原位翻译中…" : "原位覆盖翻译"}
          </button>
          <button class="ocr-btn" aria-label="使用当前引擎选项重新识别原图" disabled={busy.rerun} onClick={() => void rerun()}>
            <Icon name={busy.rerun ? "loader" : "refresh"} size={14} />
            {busy.rerun ? "识别中…" : "重新识别"}
          </button>
        </div>
      ) : null}

      {result && !engine.ppocrInstalled ? (
        <div class="ocr-banner">
          <div class="ocr-banner-text">
            <div class="ocr-banner-title">
              升级至 PaddleOCR PP-OCRv5 高精度离线引擎
              <span class="ocr-tag">{`仅 ${engine.ppocrPackSizeLabel} · 永久离线`}</span>
            </div>
            {busy.install && progress ? (
              <div class="ocr-progress">
                <div class="ocr-progress-bar">
                  <div class="ocr-progress-fill" style={{ width: `${progressPercent}%` }} />
                </div>
                <span>{`${progress.message} (${Math.round(progress.percent)}%)`}</span>
              </div>
            ) : (
              <div class="ocr-muted">大幅提升小字截图、深色 IDE 代码块、多栏表格与中英标点混排识别率；经 SHA-256 校验，不上传任何图片。</div>
            )}
          </div>
          <button class="ocr-btn primary" aria-label="一键下载并安装 PP-OCRv5 高精度离线引擎" disabled={busy.install} onClick={() => void install()}>
            <Icon name={busy.install ? "loader" : "download"} size={14} />
            {busy.install ? "安装中…" : "一键安装并重识别"}
          </button>
        </div>
      ) : null}

      {!result ? (
        <div class="ocr-empty">暂无 OCR 识别结果，请先框选需要识别的屏幕区域。</div>
      ) : (
        <div class="ocr-columns">
          <ImagePane
            result={result}
            imageRef={imageRef}
            translations={translations}
            layerShown={layerShown}
            selectedId={selectedId}
            rendering={busy.render}
            onToggleLayer={() => setLayerShown(!layerShown)}
            onPinSource={() => void pinSource()}
            onCopyImage={() => void copyRendered()}
            onPinImage={() => void pinRendered()}
            onBoxClick={(block: OcrTextBlock) => {
              setSelectedId(block.id);
              void copy(block.text, `已复制单行：${prefix(block.text, 24)}`);
            }}
            onBubbleClick={(block: OcrTextBlock, translation: string) => {
              setSelectedId(block.id);
              void copy(translation, `已复制译文：${prefix(translation, 26)}`);
            }}
          />
          <section class="ocr-pane ocr-right">
            <div class="ocr-segmented ocr-tabs" role="group" aria-label="切换右侧工作区视图">
              <button class={tab === "text" ? "active" : ""} aria-label="切换到识别文本编辑视图" onClick={() => setTab("text")}>
                文本编辑
              </button>
              <button class={tab === "table" ? "active" : ""} aria-label="切换到智能表格工作台 Excel 与 JSON 视图" onClick={() => setTab("table")}>
                表格 Excel / JSON
                {table.rows.length > 0 ? <span class="ocr-badge">{rc}</span> : null}
              </button>
              <button class={tab === "translate" ? "active" : ""} aria-label="切换到双语原位译文对照视图" onClick={() => setTab("translate")}>
                译文对照
                {translatedCount > 0 ? <span class="ocr-badge">{translatedCount}</span> : null}
              </button>
            </div>
            {tab === "text" ? (
              <TextTab
                fullText={fullText}
                onEdit={setFullText}
                onIndented={() => void copy(buildIndentedText(result.blocks) || fullText, "已保留代码缩进并复制")}
                onToExcel={() =>
                  table.tsv === ""
                    ? showToast("未检测到可还原的表格单元格")
                    : void copy(table.tsv, `已复制 ${rc} Excel 表格（已去除货币符号与千分位）`)
                }
                onMerged={() => void copy(mergeLineBreaks(fullText), "已智能合并段落并复制")}
                onExportTxt={() => void exportText(fullText, "txt", "文本文档", "ocr")}
                onCopyAll={() => void copy(fullText, "已复制全部识别文本")}
              />
            ) : tab === "table" ? (
              <TableTab
                table={table}
                cleanNumbers={cleanNumbers}
                onCleanNumbers={setCleanNumbers}
                onCopyTsv={() => void copy(table.tsv, `已复制 Excel 表格（${rc}），直接 Ctrl+V 粘贴即可分列求和`)}
                onCopyJson={() => void copy(table.json, `已复制 ${table.jsonObjects.length} 条结构化 JSON 对象`)}
                onExportCsv={() => void exportText(table.csv, "csv", "CSV 表格文件", "table")}
                onExportJson={() => void exportText(table.json, "json", "JSON 数据文件", "table")}
                onCopyMarkdown={() => void copy(table.markdown, "已复制 Markdown 表格")}
              />
            ) : (
              <TranslateTab
                result={result}
                translations={translations}
                lastResult={lastTranslation}
                translating={busy.translate}
                rendering={busy.render}
                selectedId={selectedId}
                onTranslate={() => void translate()}
                onCopyAll={() => void copy(fullTranslatedText(result, translations), "已复制全部译文文本")}
                onSaveImage={() => void saveRendered()}
                onPinImage={() => void pinRendered()}
                onSelect={setSelectedId}
                onEdit={(id, text) => setTranslations({ ...translations, [id]: text })}
              />
            )}
          </section>
        </div>
      )}
      {toast !== "" ? (
        <div class="ocr-toast" role="status">
          {toast}
        </div>
      ) : null}
    </main>
  );
}
