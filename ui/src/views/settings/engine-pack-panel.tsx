// The recognition engine pack panel at the end of the text-recognition card: what is installed,
// the download with its progress bar, the local import and the uninstall.
import { formatByteSize } from "../../client";
import type { OcrEngineStatus } from "../../client/commands/mainui";
import { Icon } from "../../theme/icon";
import { BusyLabel } from "./controls";

export interface OcrDownloadProgressView {
  percent: number;
  message: string;
}

export interface EnginePackPanelProps {
  engine: OcrEngineStatus;
  downloading: boolean;
  progress: OcrDownloadProgressView | null;
  onDownload?(): void;
  onImportZip?(): void;
  onUninstall?(): void;
}

// A progress event as the host keeps it, when it has the two fields the panel shows.
export function downloadProgressView(progress: unknown): OcrDownloadProgressView | null {
  if (!progress || typeof progress !== "object") return null;
  const { percent, message } = progress as { percent?: unknown; message?: unknown };
  if (typeof percent !== "number" || typeof message !== "string") return null;
  return { percent, message };
}

function InstalledPack({ engine, downloading, onImportZip, onUninstall }: EnginePackPanelProps) {
  const version = engine.ppocrVersion || "ppocrv5";
  return (
    <div class="set-box engine-pack">
      <strong>
        高精度引擎：PaddleOCR PP-OCRv5 Mobile · 版本 {version} · 占用 {formatByteSize(engine.ppocrDiskBytes)}
      </strong>
      <small class="mono">模型目录：{engine.ppocrModelDir}</small>
      <small>覆盖能力：中英日韩混排 · 深色代码 · 多栏表格 · 180° 文本方向自动校正 · 全程断网可用</small>
      <div class="set-inline wrap">
        {onImportZip && (
          <button type="button" class="btn btn-soft btn-sm" disabled={downloading}
            aria-label="重新导入本地 PP-OCRv5 离线引擎包" onClick={() => onImportZip()}>
            <Icon name="folder" size={13} /> 导入本地包
          </button>
        )}
        {onUninstall && (
          <button type="button" class="btn btn-soft btn-sm" disabled={downloading}
            aria-label="卸载 PP-OCRv5 高精度离线引擎释放磁盘空间" onClick={() => onUninstall()}>
            <Icon name="trash" size={13} /> 卸载释放空间
          </button>
        )}
      </div>
    </div>
  );
}

function AvailablePack({ engine, downloading, progress, onDownload, onImportZip }: EnginePackPanelProps) {
  const size = engine.ppocrPackSizeLabel;
  const shown = downloading && progress;
  const percent = shown ? Math.round(progress.percent) : 0;
  return (
    <div class="set-box engine-pack">
      <strong>可选升级：PaddleOCR PP-OCRv5 高精度离线引擎（约 {size}）</strong>
      <small>
        按需一键从官方高速镜像下载并完成 SHA-256 指纹核验，安装后所有截图识字、历史全文索引与智能脱敏均自动获得 98%+ 高精度识别率。
      </small>
      {shown && (
        <>
          <div class="engine-pack-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
            <div class="engine-pack-fill" style={{ width: `${Math.min(100, Math.max(4, progress.percent))}%` }} />
          </div>
          <small>
            {progress.message} ({percent}%)
          </small>
        </>
      )}
      <div class="set-inline wrap">
        {onDownload && (
          <button type="button" class="btn btn-primary btn-sm" disabled={downloading}
            aria-label="一键在线下载并安装 PaddleOCR PP-OCRv5 离线引擎" onClick={() => onDownload()}>
            <BusyLabel busy={downloading} text={`一键安装 PP-OCRv5 (${size})`} busyText="正在下载安装…" icon="download" />
          </button>
        )}
        {onImportZip && (
          <button type="button" class="btn btn-soft btn-sm" disabled={downloading}
            aria-label="从本地 ZIP 压缩包离线导入 PP-OCRv5 引擎" onClick={() => onImportZip()}>
            <Icon name="folder" size={13} /> 离线导入 .zip
          </button>
        )}
      </div>
    </div>
  );
}

export function EnginePackPanel(props: EnginePackPanelProps) {
  return props.engine.ppocrInstalled ? <InstalledPack {...props} /> : <AvailablePack {...props} />;
}
