// The text-recognition card and the recording card.
import { formatByteSize, type AppSettings } from "../../client";
import type { AudioInputDevice, OcrEngineStatus } from "../../client/commands/mainui";
import { Card, Choice, Row, Toggle } from "./controls";
import { downloadProgressView, EnginePackPanel } from "./engine-pack-panel";
import { toggleChecked, type SettingsViewProps, type UpdateSetting } from "./settings-cards";

type OcrCardProps = Pick<SettingsViewProps, "downloadingPpocr" | "ocrDownloadProgress" | "onDownloadPpocr" | "onImportPpocrZip" | "onUninstallPpocr">;

export function OcrCard({ settings, update, engine, ...pack }: { settings: AppSettings; update: UpdateSetting; engine: OcrEngineStatus } & OcrCardProps) {
  const installed = engine.ppocrInstalled;
  const languages = engine.nativeLanguages ?? [];
  const preferred = settings.ocrPreferredLanguage || "auto";
  const badge = installed ? (
    <span class="badge-free">PP-OCRv5 已就绪 · {formatByteSize(engine.ppocrDiskBytes)}</span>
  ) : (
    <span class="tag-optional">系统原生增强版（0-MB）</span>
  );
  return (
    <Card
      icon="scan-text"
      title="离线 OCR 识字引擎（100% 本地推理）"
      badge={badge}
      sub="支持 0-MB 系统原生增强引擎（加边防裁切、小图锐化放大、深色代码反色、中文去空格），以及按需下载的 PaddleOCR PP-OCRv5 高精度神经网络引擎。"
    >
      <Row
        label="默认识别引擎策略"
        hint="推荐「自动优先」：已安装 PP-OCRv5 时自动启用高精度模型，未安装或异常时无缝回退至系统原生增强引擎"
      >
        <Choice
          group="选择默认离线 OCR 引擎模式"
          options={[
            { value: "auto", label: "自动优先" },
            { value: "ppocr_v5", label: "PP-OCRv5 高精度", disabled: !installed },
            { value: "native", label: "系统原生 0-MB" },
          ].map((o) => ({ ...o, aria: `设置默认 OCR 引擎为 ${o.label}` }))}
          current={settings.ocrEngineMode || "auto"}
          onPick={(v) => update("ocrEngineMode", v)}
        />
      </Row>
      <Row label="系统原生 OCR 识别语言" hint="使用系统原生引擎时生效；截取纯英文代码/日志时选 English 可避免汉字误判">
        <select
          class="set-select"
          aria-label="选择系统原生 OCR 默认识别语言"
          value={preferred}
          onChange={(e) => update("ocrPreferredLanguage", (e.currentTarget as HTMLSelectElement).value)}
        >
          {languages.map((l) => (
            <option key={l.code} value={l.code}>
              {l.label}
            </option>
          ))}
        </select>
      </Row>
      <Toggle
        checked={toggleChecked(settings, "ocrEnhancePreprocessing")}
        aria="启用系统原生 OCR 图像预处理增强与深色反色"
        text="启用图像预处理增强与暗底自动反色（推荐）"
        wide="自动为紧贴边缘的文字补白防裁切、对小字号截图做 2×/3× 锐化放大、自动检测深色 IDE/终端并启用高对比反色双通道择优，并智能清理中文字间多余空格。"
        onChange={(v) => update("ocrEnhancePreprocessing", v)}
      />
      <EnginePackPanel
        engine={engine}
        downloading={pack.downloadingPpocr ?? false}
        progress={downloadProgressView(pack.ocrDownloadProgress)}
        onDownload={pack.onDownloadPpocr}
        onImportZip={pack.onImportPpocrZip}
        onUninstall={pack.onUninstallPpocr}
      />
    </Card>
  );
}

// The microphone list: the system's default first, then each device; an empty choice is none.
export function MicrophoneSelect({ value, devices, onChange }: {
  value: string | null;
  devices: AudioInputDevice[];
  onChange(value: string | null): void;
}) {
  return (
    <select
      class="set-select"
      aria-label="选择录屏麦克风输入设备"
      value={value ?? ""}
      onChange={(e) => {
        const picked = (e.currentTarget as HTMLSelectElement).value.trim();
        onChange(picked === "" ? null : picked);
      }}
    >
      <option value="">系统默认麦克风</option>
      {devices.map((d) => (
        <option key={d.id} value={d.id}>
          {d.isDefault ? `${d.name}（系统默认）` : d.name}
        </option>
      ))}
    </select>
  );
}

function MicrophoneRow(props: SettingsViewProps & { update: UpdateSetting }) {
  const { settings, audioInputDevices, refreshingAudioDevices, onRefreshAudioDevices, update } = props;
  return (
    <Row label="麦克风输入设备" hint="选择用于讲解录屏的指定麦克风，默认自动跟随系统首选音频输入">
      <div class="set-inline">
        <MicrophoneSelect
          value={settings.preferredMicDeviceId}
          devices={audioInputDevices}
          onChange={(value) => update("preferredMicDeviceId", value)}
        />
        {onRefreshAudioDevices && (
          <button
            type="button"
            class="btn btn-secondary btn-sm"
            disabled={refreshingAudioDevices}
            aria-label="刷新麦克风输入设备列表"
            onClick={() => onRefreshAudioDevices()}
          >
            {refreshingAudioDevices ? "扫描中…" : "🔄 刷新设备"}
          </button>
        )}
      </div>
    </Row>
  );
}

export function RecordingCard(props: SettingsViewProps & { update: UpdateSetting }) {
  const { settings, update } = props;
  return (
    <Card id="sec-recording" icon="video" title="原生硬件录屏与 GIF 预设">
      <Row
        label="录屏完成后工作流（演播室精编 / 极速分享）"
        hint="演播室模式自动进入多轨剪辑台并生成点击缩放；极速分享模式停止后直接上传图床或复制文件路径"
      >
        <Choice
          options={[
            { value: "studio", label: "演播室精编" },
            { value: "instant", label: "极速分享" },
          ].map((o) => ({ ...o, aria: `设置录屏工作流为 ${o.label}` }))}
          current={settings.recordingWorkflowMode || "studio"}
          onPick={(v) => update("recordingWorkflowMode", v)}
        />
      </Row>
      <Row label="默认录屏模式（快捷键 Ctrl+Shift+R）" hint="可随时选择立即全屏录屏，或先框选指定屏幕区域再开始录制">
        <Choice
          options={[
            { value: "fullscreen", label: "全屏录屏" },
            { value: "region", label: "区域录屏（框选区域）" },
          ].map((o) => ({ ...o, aria: `设置默认录屏模式为 ${o.label}` }))}
          current={settings.recordingMode}
          onPick={(v) => update("recordingMode", v)}
        />
      </Row>
      <Row label="视频硬件编码器" hint="libavcodec + libx264 / libx265 内置编码直出 MP4，无需外部 FFmpeg">
        <Choice
          options={[
            { value: "h264_mp4", label: "H.264 (兼容性最佳)" },
            { value: "h265_mp4", label: "H.265 / HEVC (省体积 35%)" },
          ].map((o) => ({ ...o, aria: `选择录屏编码器 ${o.label}` }))}
          current={settings.videoCodecPreset}
          onPick={(v) => update("videoCodecPreset", v)}
        />
      </Row>
      <Row label="默认分辨率档位与倒计时" hint="不强制拉伸低分屏，严格偶数像素对齐">
        <div class="set-inline">
          <Choice
            options={[
              { value: "720p", label: "720p 流畅" },
              { value: "1080p", label: "1080p 高清" },
              { value: "2k", label: "2K 超清" },
            ].map((o) => ({ ...o, aria: `选择录屏分辨率 ${o.label}` }))}
            current={settings.videoQualityPreset}
            onPick={(v) => update("videoQualityPreset", v)}
          />
          <Choice
            options={[
              { value: 0, label: "无倒计时", aria: "关闭录屏倒计时" },
              { value: 3, label: "3秒", aria: "录屏倒计时 3 秒" },
              { value: 5, label: "5秒", aria: "录屏倒计时 5 秒" },
            ]}
            current={settings.recordCountdownSeconds}
            onPick={(v) => update("recordCountdownSeconds", v)}
          />
        </div>
      </Row>
      <Row label="录屏帧率与区域 GIF 预设" hint="MP4 支持 30/60 FPS 原生录制；区域 GIF 支持自定义帧率与最大录制时长">
        <div class="set-inline">
          <Choice
            group="选择 MP4 录屏帧率"
            options={[30, 60].map((n) => ({ value: n, label: `${n} FPS`, aria: `设置 MP4 录屏帧率为 ${n} FPS` }))}
            current={settings.recordingFps}
            onPick={(v) => update("recordingFps", v)}
          />
          <Choice
            group="选择区域 GIF 录制帧率"
            options={[8, 10, 12, 15].map((n) => ({ value: n, label: `GIF ${n}fps`, aria: `设置区域 GIF 帧率为 ${n} FPS` }))}
            current={settings.gifFps}
            onPick={(v) => update("gifFps", v)}
          />
          <Choice
            group="选择区域 GIF 最大录制时长"
            options={[10, 15, 20, 30].map((n) => ({ value: n, label: `${n}s`, aria: `设置区域 GIF 最大录制时长 ${n} 秒` }))}
            current={settings.gifMaxDurationSec}
            onPick={(v) => update("gifMaxDurationSec", v)}
          />
        </div>
      </Row>
      <MicrophoneRow {...props} />
      <div class="set-toggles">
        <Toggle checked={settings.recordingSystemAudio} text="录屏默认采集系统音频" aria="录屏默认采集系统音频" onChange={(v) => update("recordingSystemAudio", v)} />
        <Toggle checked={settings.recordingMicrophone} text="录屏默认开启麦克风收音" aria="录屏默认开启麦克风讲解" onChange={(v) => update("recordingMicrophone", v)} />
        <Toggle
          checked={settings.showRecordingBorder}
          text="录制区域显示高亮边框（外置防遮挡，不录进画面）"
          aria="区域录屏或 GIF 录制时显示外置高亮边框"
          onChange={(v) => update("showRecordingBorder", v)}
        />
      </div>
      <Toggle
        checked={settings.excludeSelfFromRecording}
        text="录屏 / GIF 时不录软件自身窗口"
        wide="开启后录制全屏、区域视频或 GIF 时会自动隐藏控制条、录制边框、主窗口与贴图（你仍可在屏幕上看到并操作控制条，但不会出现在录出的视频里）"
        aria="录屏和 GIF 时自动隐藏珂梵自身窗口不录进视频"
        onChange={(v) => update("excludeSelfFromRecording", v)}
      />
    </Card>
  );
}
