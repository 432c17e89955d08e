// The overlay's work with the native side: loading sessions and frames, switching displays,
// walking the history, and sending the actions of the toolbar.
import { errorText, frameUrl, listenEvent, type Unlisten } from "../../client/bridge";
import { askSavePath, copyTextToClipboard } from "../../client/shell-services";
import { getAppSettings, saveAppSettings } from "../../client/commands/settings";
import { runSmartAutoRedactBinary, runSmartAutoRedactRegion } from "../../client/commands/tools";
import {
  cancelCapture,
  completeCaptureActionBinary,
  completeCaptureRegionAction,
  completeColorPick,
  focusOverlayWindow,
  getActiveCaptureSession,
  listCaptureDisplays,
  listCaptureHistory,
  loadHistoryFrameIntoOverlay,
  startGifRecording,
  startScrollCapture,
  startScreenRecording,
  switchCaptureDisplay,
  uploadCaptureBinary,
  uploadCaptureRegion,
  type CaptureActionName,
  type CaptureActionResult,
  type CaptureSession,
} from "../../client/commands/capture";
import { scanQrOnBinary, scanQrOnRegion } from "../../client/commands/qr";
import type { AppSettings } from "../../client/types";
import { formatSample } from "./color";
import { compositeSelection } from "../../shared/annotate/draw";
import { actionRects, type Rect } from "./geometry";
import { planActionRequest, planUploadRequest, saveFileName, UPLOAD_NOT_READY_TEXT, uploadTargetReady } from "./actions";
import { BeautifySaver } from "./beautify-save";
import { findingsToAnnotations, NO_FINDINGS_TEXT, redactedText, redactFailedText } from "../../shared/annotate/redact";
import { FITTED_MODES, OverlayState } from "./overlay-state";
import { playSound } from "../../shared/sound-output";

const LOAD_TIMEOUT_MS = 5000;
const LOAD_ERROR_CANCEL_MS = 900;

export interface FrameLoader {
  // Loads the frame (its id, and its address) into the source canvas; resolves with its natural size.
  load(url: string, frameId: string): Promise<{ width: number; height: number; source: CanvasImageSource; read: () => ImageData | null }>;
  // Lets go of what the loaded frames hold (the session has ended and the overlay is hidden).
  release?(): void;
}

function playShutter(settings: AppSettings): void {
  if (!settings.playShutterSound) return;
  playSound((audio, t) => {
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.frequency.value = 1800;
    gain.gain.setValueAtTime(0.15, t);
    gain.gain.exponentialRampToValueAtTime(0.001, t + 0.06);
    osc.connect(gain).connect(audio.destination);
    osc.start(t);
    osc.stop(t + 0.07);
    return osc;
  });
}

export class OverlayController {
  private loadTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisteners: Unlisten[] = [];
  private disposed = false;
  // Settings reads can finish out of order: only the latest one issued applies.
  private settingsReads = 0;

  constructor(
    readonly state: OverlayState,
    private readonly loader: FrameLoader,
  ) {
    const saver = new BeautifySaver({
      settings: () => state.settings,
      show: (settings) => {
        state.settings = settings;
      },
      read: getAppSettings,
      save: saveAppSettings,
    });
    state.saveBeautify = (config) => void saver.push(config);
  }

  async start(): Promise<void> {
    const subscribe = async (event: string, handler: (payload: unknown) => void) => {
      const end = await listenEvent(event, handler);
      if (this.disposed) end();
      else this.unlisteners.push(end);
    };
    // Every subscription before the first reads: a save or a capture landing between a read and
    // its subscription would never reach this page. A capture key pressed while the page starts
    // (the first one after login) would leave the overlay up without its session, taking no input.
    // Session news that comes before the reads are done waits for them, so it lands after the
    // settings, in its order.
    let early: (() => void)[] | null = [];
    const inOrder = (handle: () => void) => (early ? early.push(handle) : handle());
    await Promise.all([
      subscribe("settings-updated", () => void this.rereadSettings()),
      subscribe("capture-session-updated", (payload) => inOrder(() => void this.onSessionEvent(payload))),
      subscribe("capture-session-cleared", () => inOrder(() => this.clear())),
    ]);
    const [settings, session, displays] = await Promise.all([
      this.readSettings(),
      getActiveCaptureSession().catch(() => null),
      listCaptureDisplays().catch(() => []),
    ]);
    if (this.disposed) return;
    if (settings) this.state.applySettings(settings);
    this.state.availableDisplays = displays;
    const news = early;
    early = null;
    if (news.length > 0) {
      // The events are at least as new as the read; the last of them says what is shown.
      for (const handle of news) handle();
      return;
    }
    if (session && session.frameId) await this.loadSession(session);
    else this.state.changed();
  }

  dispose(): void {
    this.disposed = true;
    if (this.loadTimer) clearTimeout(this.loadTimer);
    for (const end of this.unlisteners) end();
    this.unlisteners = [];
    this.state.dispose();
  }

  private async onSessionEvent(payload: unknown): Promise<void> {
    const session = payload as CaptureSession | null;
    if (session && typeof session === "object" && typeof session.frameId === "string" && session.frameId !== "") {
      await this.loadSession(session);
      return;
    }
    const fetched = await getActiveCaptureSession().catch(() => null);
    if (fetched && fetched.frameId) await this.loadSession(fetched);
  }

  private async readSettings(): Promise<AppSettings | null> {
    const mine = ++this.settingsReads;
    const settings = await getAppSettings().catch(() => null);
    return this.disposed || mine !== this.settingsReads ? null : settings;
  }

  private async rereadSettings(): Promise<void> {
    const settings = await this.readSettings();
    if (settings) {
      this.state.applySettings(settings, this.state.mode === "eyedropper");
      this.state.changed();
    }
  }

  clear(): void {
    if (this.loadTimer) clearTimeout(this.loadTimer);
    this.state.resetForSession(null);
    this.loader.release?.();
    this.state.changed();
  }

  async loadSession(session: CaptureSession): Promise<void> {
    const s = this.state;
    if (this.loadTimer) clearTimeout(this.loadTimer);
    s.resetForSession(session);
    s.changed();
    // The frame is on its way while the rest is asked for: fetching and decoding a large frame is
    // the longest step between the key press and the painted overlay.
    const loading = this.loader.load(`${frameUrl(session.frameId)}?t=${session.createdAt}`, session.frameId);
    loading.catch(() => {});
    if (session.availableDisplays.length === 0) {
      s.availableDisplays = await listCaptureDisplays().catch(() => s.availableDisplays);
    }
    if (session.mode === "standard" && !session.sessionId.startsWith("hist_nav_")) {
      s.historyIndex = -1;
      listCaptureHistory().then(
        (items) => {
          if (s.session !== session) return;
          s.historyList = (items ?? []).filter((i) => i.kind === "screenshot" || i.kind === "long_screenshot");
          s.changed();
        },
        () => {},
      );
    }
    this.loadTimer = setTimeout(() => {
      if (s.session === session && !s.loaded) {
        s.showNotice("载入截图画面超时，已自动退出，请重试");
        cancelCapture().catch(() => {});
      }
    }, LOAD_TIMEOUT_MS);
    try {
      const image = await loading;
      if (s.session !== session || this.disposed) {
        // A frame that came after its session ended is held by nothing else.
        if (!s.session) this.loader.release?.();
        return;
      }
      if (this.loadTimer) clearTimeout(this.loadTimer);
      s.readPixels = () => {
        const data = image.read();
        return data ? { data: data.data, width: data.width, height: data.height } : null;
      };
      s.frameLoaded(image.source, { width: image.width, height: image.height });
    } catch {
      if (s.session !== session) return;
      s.showNotice("载入截图画面失败，已自动取消，请重试");
      setTimeout(() => {
        if (s.session === session && !s.loaded) cancelCapture().catch(() => {});
      }, LOAD_ERROR_CANCEL_MS);
    }
  }

  async switchDisplay(displayId: number): Promise<void> {
    const s = this.state;
    if (s.switchingDisplay || s.busy || !s.session || s.session.displayId === displayId) return;
    s.switchingDisplay = true;
    s.textEditor = null;
    s.dropSelectionAndAnnotations();
    s.changed();
    try {
      const next = await switchCaptureDisplay(displayId);
      if (next && next.sessionId !== s.session?.sessionId) await this.loadSession(next);
    } catch (e) {
      s.showNotice(`切换显示器失败：${errorText(e)}`);
    } finally {
      s.switchingDisplay = false;
      s.changed();
    }
  }

  nextDisplay(): void {
    const s = this.state;
    const list = s.availableDisplays;
    if (!s.session || list.length < 2) return;
    const at = list.findIndex((d) => d.displayId === s.session!.displayId);
    void this.switchDisplay(list[(at + 1) % list.length].displayId);
  }

  async navigateHistory(step: -1 | 1): Promise<void> {
    const s = this.state;
    if (s.loadingHistory || s.busy) return;
    if (s.historyList.length === 0) return s.showNotice("暂无可回溯的历史截图记录");
    const target = s.historyIndex === -1 ? (step === -1 ? 0 : -1) : s.historyIndex - step;
    if (s.historyIndex === -1 && step === 1) return;
    if (target < 0) return s.showNotice("已是最新一张截图");
    if (target >= s.historyList.length) return s.showNotice("已到达最早一条历史截图");
    const item = s.historyList[target];
    s.loadingHistory = true;
    try {
      const next = await loadHistoryFrameIntoOverlay(item.id);
      const list = s.historyList;
      if (next && next.sessionId !== s.session?.sessionId) await this.loadSession(next);
      s.historyList = list;
      s.historyIndex = target;
      s.showNotice(`历史回溯 ${target + 1}/${list.length} · ${item.title}`);
    } catch (e) {
      s.showNotice(`载入历史截图失败：${errorText(e)}`);
    } finally {
      s.loadingHistory = false;
      s.changed();
    }
  }

  cancel(): void {
    cancelCapture().catch(() => {});
  }

  focusWindow(): void {
    focusOverlayWindow().catch(() => {});
  }

  private rectsFor(sel: Rect) {
    const s = this.state;
    return actionRects(sel, s.loaded ? s.natural : null, s.dpr, s.stage);
  }

  async runAction(action: CaptureActionName): Promise<void> {
    if (action === "qr") return this.scanQr();
    const s = this.state;
    if (!s.selection || s.busy || !s.session) return;
    if (s.textEditor) s.commitText();
    const { cropRect, rect } = this.rectsFor(s.selection);
    let targetPath: string | null = null;
    if (action === "save") {
      const name = saveFileName(s.settings.filenameTemplate, s.beautifyActive, s.settings.exportFormat);
      const chosen = await askSavePath(s.settings.autoSaveToDownloadDir, name.baseName, name.extension, name.filterName).catch(() => null);
      if (chosen === null) return;
      targetPath = chosen ?? null;
    }
    const plan = planActionRequest({
      action,
      frameId: s.session.frameId,
      cropRect,
      rect,
      annotationCount: s.annotations.length,
      beautifyActive: s.beautifyActive,
      beautify: s.beautify,
      targetPath,
    });
    s.busy = true;
    s.changed();
    try {
      let result: CaptureActionResult;
      if (plan.kind === "region") result = await completeCaptureRegionAction(plan.request);
      else {
        if (!s.source) throw new Error("截图画面尚未载入");
        const pixels = compositeSelection(s.source, cropRect, s.stage, s.natural, s.annotations, plan.watermark);
        result = await completeCaptureActionBinary({ ...plan.meta, width: pixels.width, height: pixels.height }, pixels.rgba);
      }
      if (result && result.success === false) {
        if (result.message) s.showNotice(String(result.message));
      } else if (action === "copy" || action === "save") playShutter(s.settings);
    } catch (e) {
      s.showNotice(errorText(e));
    } finally {
      s.busy = false;
      s.changed();
    }
  }

  // Uploads the selection to the configured target; the program copies the link and closes the
  // overlay, so only a failure is reported here.
  async runUpload(): Promise<void> {
    const s = this.state;
    if (!s.selection || s.busy || s.uploading || !s.session) return;
    if (!uploadTargetReady(s.settings.imageUpload)) {
      s.showNotice(UPLOAD_NOT_READY_TEXT);
      return;
    }
    if (s.textEditor) s.commitText();
    const { cropRect } = this.rectsFor(s.selection);
    const plan = planUploadRequest({
      frameId: s.session.frameId,
      cropRect,
      annotationCount: s.annotations.length,
      beautifyActive: s.beautifyActive,
      beautify: s.beautify,
    });
    s.uploading = true;
    s.changed();
    try {
      if (plan.kind === "region") await uploadCaptureRegion(plan.frameId, plan.cropRect);
      else {
        if (!s.source) throw new Error("截图画面尚未载入");
        const pixels = compositeSelection(s.source, cropRect, s.stage, s.natural, s.annotations, plan.watermark);
        await uploadCaptureBinary({ pixelFormat: "rgba", width: pixels.width, height: pixels.height, beautify: plan.beautify }, pixels.rgba);
      }
      playShutter(s.settings);
    } catch (e) {
      s.showNotice(`上传图床失败：${errorText(e)}`);
    } finally {
      s.uploading = false;
      s.changed();
    }
  }

  // Scans the selection (with its annotations when there are any) and opens the result card.
  async scanQr(): Promise<void> {
    const s = this.state;
    if (!s.selection || s.busy || !s.session) return;
    if (s.textEditor) s.commitText();
    const { cropRect } = this.rectsFor(s.selection);
    s.busy = true;
    s.scanningQr = true;
    s.changed();
    try {
      let result;
      if (s.annotations.length === 0) result = await scanQrOnRegion(s.session.frameId, cropRect);
      else {
        if (!s.source) throw new Error("截图画面尚未载入");
        const pixels = compositeSelection(s.source, cropRect, s.stage, s.natural, s.annotations, null);
        result = await scanQrOnBinary(pixels.width, pixels.height, pixels.rgba);
      }
      const items = (result?.items ?? []).map((item) => ({
        raw: item.rawValue,
        title: item.displayTitle || undefined,
        wifiPassword: item.wifiPassword || null,
        url: item.safeHttpUrl || null,
      }));
      if (items.length > 0) s.qrResult = items;
      else s.showNotice("选区内未检测到可解码的二维码");
    } catch (e) {
      s.showNotice(`扫码失败：${errorText(e)}`);
    } finally {
      s.busy = false;
      s.scanningQr = false;
      s.changed();
    }
  }

  // Scans the selection (with its annotations burnt in, when there are any) and covers every
  // finding with a mosaic, all in one undo step.
  async runSmartRedact(): Promise<void> {
    const s = this.state;
    if (!s.selection || s.busy || s.redacting || !s.session) return;
    if (s.textEditor) s.commitText();
    const { cropRect } = this.rectsFor(s.selection);
    s.redacting = true;
    s.changed();
    try {
      let findings;
      if (s.annotations.length === 0) findings = await runSmartAutoRedactRegion(s.session.frameId, cropRect);
      else {
        if (!s.source) throw new Error("截图画面尚未载入");
        const pixels = compositeSelection(s.source, cropRect, s.stage, s.natural, s.annotations, null);
        findings = await runSmartAutoRedactBinary(pixels.width, pixels.height, pixels.rgba);
      }
      if (!findings || findings.length === 0) s.showNotice(NO_FINDINGS_TEXT);
      else {
        s.addAnnotations(findingsToAnnotations(findings, cropRect, s.natural, s.stage));
        s.showNotice(redactedText(findings.length));
      }
    } catch (e) {
      s.showNotice(redactFailedText(errorText(e)));
    } finally {
      s.redacting = false;
      s.changed();
    }
  }

  async runWholeDisplay(action: "copy" | "pin"): Promise<void> {
    const s = this.state;
    if (s.busy || !s.session) return;
    const whole = s.frameRect;
    s.busy = true;
    s.changed();
    try {
      const result = await completeCaptureRegionAction({
        frameId: s.session.frameId,
        cropRect: whole,
        action,
        rect: whole,
        beautify: null,
        targetPath: null,
      });
      if (result && result.success === false) {
        if (result.message) s.showNotice(String(result.message));
      } else if (action === "copy") playShutter(s.settings);
    } catch (e) {
      s.showNotice(errorText(e));
    } finally {
      s.busy = false;
      s.changed();
    }
  }

  async startScroll(fromSelection: boolean): Promise<void> {
    const s = this.state;
    if (!s.session) return;
    const region = fromSelection && s.selection ? this.rectsFor(s.selection).cropRect : s.frameRect;
    const displayId = s.session.displayId;
    try {
      await cancelCapture();
      await startScrollCapture(region, displayId);
    } catch (e) {
      s.showNotice(`${fromSelection ? "启动滚动长截图失败：" : "启动全屏滚动长截图失败："}${errorText(e)}`);
    }
  }

  async startGif(): Promise<void> {
    const s = this.state;
    if (!s.session || !s.selection) return;
    const region = this.rectsFor(s.selection).cropRect;
    // Ending the capture clears the session: its display is read first.
    const displayId = s.session.displayId;
    try {
      await cancelCapture();
      await startGifRecording(region, displayId);
    } catch (e) {
      s.showNotice(`启动区域 GIF 录制失败：${errorText(e)}`);
    }
  }

  async startRecording(full: boolean): Promise<void> {
    const s = this.state;
    const session = s.session;
    if (!session) return;
    let region = full || !s.selection ? { x: 0, y: 0, width: session.screenWidthPx, height: session.screenHeightPx } : this.rectsFor(s.selection).cropRect;
    const isFull =
      full || !s.selection || (region.x <= 4 && region.y <= 4 && region.width + 8 >= session.screenWidthPx && region.height + 8 >= session.screenHeightPx);
    if (isFull && !s.selection) region = { x: 0, y: 0, width: session.screenWidthPx, height: session.screenHeightPx };
    const st = s.settings;
    const config = {
      isRegion: !isFull,
      region,
      videoWidth: isFull ? st.recordingWidth : region.width,
      videoHeight: isFull ? st.recordingHeight : region.height,
      frameRate: st.recordingFps,
      videoBitrate: 8_000_000,
      recordSystemAudio: st.recordingSystemAudio,
      recordMicrophone: st.recordingMicrophone,
      microphoneDeviceId: st.preferredMicDeviceId,
      showRecordingBorder: st.showRecordingBorder,
      excludeSelfFromRecording: st.excludeSelfFromRecording,
      displayId: session.displayId,
      codecPreset: st.videoCodecPreset,
      qualityPreset: st.videoQualityPreset,
      countdownSeconds: st.recordCountdownSeconds,
    };
    try {
      await cancelCapture();
      await startScreenRecording(config);
    } catch (e) {
      s.showNotice(`${isFull ? "启动全屏录屏失败：" : "启动区域录屏失败："}${errorText(e)}`);
    }
  }

  async pickColor(keepOpen: boolean): Promise<void> {
    const s = this.state;
    s.resample();
    const sample = s.sample;
    try {
      await completeColorPick(
        { r: sample.r, g: sample.g, b: sample.b, a: 255, hex: sample.hex, rgbText: sample.rgb, hslText: sample.hsl },
        s.colorFormat,
        keepOpen,
      );
      if (keepOpen) s.showNotice(`✓ 已复制并入库 ${formatSample(sample, s.colorFormat)}`);
    } catch (e) {
      s.showNotice(`取色失败：${errorText(e)}`);
    }
  }

  async copyColor(): Promise<void> {
    const s = this.state;
    const value = formatSample(s.sample, s.colorFormat);
    try {
      await copyTextToClipboard(value);
      s.showNotice(`已复制色值 ${value}`);
    } catch (e) {
      s.showNotice(errorText(e));
    }
  }

  static fitted(mode: string): boolean {
    return FITTED_MODES.has(mode);
  }
}
