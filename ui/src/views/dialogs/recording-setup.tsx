// The recording set-up the main window opens before a screen recording: target, sound, quality,
// countdown and what happens after the stop. Starting saves the choices as the new defaults.
import { useEffect, useState } from "preact/hooks";
import type { AppSettings, DisplayInfo } from "../../client";
import { listRecordableWindows, type RecordableWindow } from "../../client/commands/capture";
import { listDisplays } from "../../client/commands/shell";
import type { AudioInputDevice } from "../../client/commands/mainui";
import { Icon } from "../../theme/icon";
import { Choice, Row, Toggle } from "../settings/controls";
import { MicrophoneSelect } from "../settings/recording-card";
import "../settings/settings-view.css";
import "./dialogs.css";

export type RecordingTargetKind = "display" | "window" | "region";

// The recording keys of the settings the dialog changes.
export type RecordingDefaults = Pick<
  AppSettings,
  | "recordingWorkflowMode"
  | "recordingAutoZoom"
  | "recordingSystemAudio"
  | "recordingMicrophone"
  | "preferredMicDeviceId"
  | "videoQualityPreset"
  | "videoCodecPreset"
  | "recordingFps"
  | "recordCountdownSeconds"
>;

export interface RecordingSetupProps {
  settings: AppSettings;
  displays: DisplayInfo[];
  audioInputDevices: AudioInputDevice[];
  initialTargetKind: string;
  onSaveDefaults(defaults: RecordingDefaults): void;
  onClose(): void;
  onStartRegionSelect(displayId: number | null): void;
  onStartRecording(config: Record<string, unknown>): void;
}

// The display the settings name; with none chosen (they follow the pointer), the display under
// the main window's centre: the pointer is on that window when its button opens the dialog, and a
// key or tray item brings the window to the pointer's monitor first. Then the primary display.
function initialDisplay(settings: AppSettings, displays: DisplayInfo[]): number | null {
  const chosen = typeof settings.selectedDisplayId === "number" ? settings.selectedDisplayId : -1;
  if (displays.some((d) => d.displayId === chosen)) return chosen;
  if (chosen < 0) {
    const x = window.screenX + window.outerWidth / 2;
    const y = window.screenY + window.outerHeight / 2;
    const under = displays.find((d) => x >= d.x && x < d.x + d.widthPx && y >= d.y && y < d.y + d.heightPx);
    if (under) return under.displayId;
  }
  return (displays.find((d) => d.isDefault) ?? displays[0])?.displayId ?? null;
}

function defaultsOf(s: AppSettings): RecordingDefaults {
  return {
    recordingWorkflowMode: s.recordingWorkflowMode,
    recordingAutoZoom: s.recordingAutoZoom,
    recordingSystemAudio: s.recordingSystemAudio,
    recordingMicrophone: s.recordingMicrophone,
    preferredMicDeviceId: s.preferredMicDeviceId,
    videoQualityPreset: s.videoQualityPreset,
    videoCodecPreset: s.videoCodecPreset,
    recordingFps: s.recordingFps,
    recordCountdownSeconds: s.recordCountdownSeconds,
  };
}

export function RecordingSetupDialog(props: RecordingSetupProps) {
  const { settings, audioInputDevices, onClose } = props;
  // Read again on opening: a monitor may have come or gone since the window started.
  const [displays, setDisplays] = useState<DisplayInfo[]>(props.displays);
  const kind0: RecordingTargetKind = props.initialTargetKind === "window" || props.initialTargetKind === "region" ? props.initialTargetKind : "display";
  const [kind, setKind] = useState<RecordingTargetKind>(kind0);
  const [displayId, setDisplayId] = useState<number | null>(initialDisplay(settings, displays));
  const [windows, setWindows] = useState<RecordableWindow[]>([]);
  const [windowId, setWindowId] = useState<number | null>(null);
  const [loadingWindows, setLoadingWindows] = useState(false);
  const [choices, setChoices] = useState<RecordingDefaults>(defaultsOf(settings));
  const set = <K extends keyof RecordingDefaults>(key: K, value: RecordingDefaults[K]) => setChoices((c) => ({ ...c, [key]: value }));

  const loadWindows = async () => {
    setLoadingWindows(true);
    try {
      const list = await listRecordableWindows();
      setWindows(list);
      setWindowId((id) => (list.some((w) => w.windowId === id) ? id : list[0]?.windowId ?? null));
    } catch {
      setWindows([]);
    } finally {
      setLoadingWindows(false);
    }
  };
  useEffect(() => {
    if (kind === "window" && windows.length === 0) void loadWindows();
  }, [kind]);
  useEffect(() => {
    void listDisplays()
      .then((list) => {
        if (!Array.isArray(list) || list.length === 0) return;
        setDisplays(list);
        setDisplayId((id) => (list.some((d) => d.displayId === id) ? id : initialDisplay(settings, list)));
      })
      .catch(() => undefined);
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const chosenWindow = windows.find((w) => w.windowId === windowId) ?? null;
  const canStart = kind !== "window" || chosenWindow !== null;
  const start = () => {
    if (!canStart) return;
    props.onSaveDefaults(choices);
    onClose();
    if (kind === "region") return props.onStartRegionSelect(displayId);
    props.onStartRecording({
      frameRate: choices.recordingFps,
      recordSystemAudio: choices.recordingSystemAudio,
      recordMicrophone: choices.recordingMicrophone,
      microphoneDeviceId: choices.preferredMicDeviceId,
      showRecordingBorder: settings.showRecordingBorder,
      excludeSelfFromRecording: settings.excludeSelfFromRecording,
      displayId: kind === "window" ? chosenWindow?.displayId ?? 0 : displayId ?? 0,
      codecPreset: choices.videoCodecPreset,
      qualityPreset: choices.videoQualityPreset,
      countdownSeconds: choices.recordCountdownSeconds,
      workflowMode: choices.recordingWorkflowMode,
      targetKind: kind,
      targetWindowId: kind === "window" ? chosenWindow?.windowId ?? null : null,
      targetWindowTitle: kind === "window" ? chosenWindow?.title ?? "" : "",
      autoZoomEnabled: choices.recordingAutoZoom,
    });
  };

  return (
    <div class="studio-modal-scrim dlg-recording-scrim">
      <div class="studio-modal-card dlg-recording" role="dialog" aria-modal="true" aria-label="录屏设置">
        <div class="dlg-hotkeys-head">
          <span class="dlg-title-inline">
            <Icon name="video" size={16} />
            录屏设置
          </span>
          <button type="button" class="btn-icon" aria-label="关闭录屏设置" onClick={onClose}>
            <Icon name="x" size={15} />
          </button>
        </div>
        <div class="dlg-recording-body">
          <Row label="录制目标" hint="整个显示器、单个应用窗口，或先框选屏幕区域">
            <Choice<RecordingTargetKind>
              group="选择录制目标"
              current={kind}
              onPick={(v) => setKind(v)}
              options={[
                { value: "display", label: "整个显示器", aria: "录制整个显示器" },
                { value: "window", label: "应用窗口", aria: "录制单个应用窗口" },
                { value: "region", label: "框选区域", aria: "框选区域后录制" },
              ]}
            />
          </Row>
          {kind !== "window" ? (
            <Row label="显示器">
              <select
                class="set-select"
                aria-label="选择要录制的显示器"
                // As text: a number never matched an option's value, so the first display showed.
                value={displayId === null ? "" : String(displayId)}
                onChange={(e) => setDisplayId(Number((e.currentTarget as HTMLSelectElement).value))}
              >
                {displays.map((d) => (
                  <option key={d.displayId} value={d.displayId}>
                    {d.name}
                  </option>
                ))}
              </select>
            </Row>
          ) : (
            <Row label="应用窗口">
              <div class="set-inline">
                <select
                  class="set-select"
                  aria-label="选择要录制的应用窗口"
                  value={windowId ?? ""}
                  onChange={(e) => setWindowId(Number((e.currentTarget as HTMLSelectElement).value))}
                >
                  {windows.length === 0 && <option value="">{loadingWindows ? "扫描中…" : "没有可录制的窗口"}</option>}
                  {windows.map((w) => (
                    <option key={w.windowId} value={w.windowId}>
                      {w.appName && w.appName !== w.title ? `${w.title} — ${w.appName}` : w.title}
                    </option>
                  ))}
                </select>
                <button type="button" class="btn btn-secondary btn-sm" aria-label="刷新可录制窗口列表" disabled={loadingWindows} onClick={() => void loadWindows()}>
                  {loadingWindows ? "扫描中…" : "🔄 刷新"}
                </button>
              </div>
            </Row>
          )}
          <Row label="声音">
            <div class="set-inline">
              <Toggle checked={choices.recordingSystemAudio} text="系统声音" aria="录屏采集系统声音" onChange={(v) => set("recordingSystemAudio", v)} />
              <Toggle checked={choices.recordingMicrophone} text="麦克风" aria="录屏开启麦克风收音" onChange={(v) => set("recordingMicrophone", v)} />
            </div>
          </Row>
          {choices.recordingMicrophone && (
            <Row label="麦克风输入设备">
              <MicrophoneSelect value={choices.preferredMicDeviceId} devices={audioInputDevices} onChange={(v) => set("preferredMicDeviceId", v)} />
            </Row>
          )}
          <Row label="画质与帧率">
            <div class="set-inline">
              <Choice
                group="选择录屏分辨率"
                current={choices.videoQualityPreset}
                onPick={(v) => set("videoQualityPreset", v)}
                options={[
                  { value: "720p", label: "720p 流畅", aria: "选择录屏分辨率 720p 流畅" },
                  { value: "1080p", label: "1080p 高清", aria: "选择录屏分辨率 1080p 高清" },
                  { value: "2k", label: "2K 超清", aria: "选择录屏分辨率 2K 超清" },
                ]}
              />
              <Choice
                group="选择 MP4 录屏帧率"
                current={choices.recordingFps}
                onPick={(v) => set("recordingFps", v)}
                options={[30, 60].map((n) => ({ value: n, label: `${n} FPS`, aria: `设置 MP4 录屏帧率为 ${n} FPS` }))}
              />
            </div>
          </Row>
          <Row label="编码器">
            <Choice
              group="选择录屏编码器"
              current={choices.videoCodecPreset}
              onPick={(v) => set("videoCodecPreset", v)}
              options={[
                { value: "h264_mp4", label: "H.264 (兼容性最佳)", aria: "选择录屏编码器 H.264 (兼容性最佳)" },
                { value: "h265_mp4", label: "H.265 / HEVC (省体积 35%)", aria: "选择录屏编码器 H.265 / HEVC (省体积 35%)" },
              ]}
            />
          </Row>
          <Row label="倒计时">
            <Choice
              group="选择录屏倒计时"
              current={choices.recordCountdownSeconds}
              onPick={(v) => set("recordCountdownSeconds", v)}
              options={[
                { value: 0, label: "无倒计时", aria: "关闭录屏倒计时" },
                { value: 3, label: "3秒", aria: "录屏倒计时 3 秒" },
                { value: 5, label: "5秒", aria: "录屏倒计时 5 秒" },
              ]}
            />
          </Row>
          <Row label="录制完成后" hint="演播室模式进入剪辑台；极速分享停止后直接复制文件路径">
            <div class="set-inline">
              <Choice
                group="选择录屏工作流"
                current={choices.recordingWorkflowMode}
                onPick={(v) => set("recordingWorkflowMode", v)}
                options={[
                  { value: "studio", label: "演播室精编", aria: "设置录屏工作流为 演播室精编" },
                  { value: "instant", label: "极速分享", aria: "设置录屏工作流为 极速分享" },
                ]}
              />
              {choices.recordingWorkflowMode === "studio" && (
                <Toggle checked={choices.recordingAutoZoom} text="点击自动缩放" aria="演播室按点击自动生成缩放" onChange={(v) => set("recordingAutoZoom", v)} />
              )}
            </div>
          </Row>
        </div>
        <div class="dlg-foot">
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            取消
          </button>
          <button type="button" class="btn btn-primary" disabled={!canStart} aria-label="保存为默认设置并开始录屏" onClick={start}>
            <Icon name="video" size={14} />
            {kind === "region" ? "框选区域开始录制" : "开始录制"}
          </button>
        </div>
      </div>
    </div>
  );
}
