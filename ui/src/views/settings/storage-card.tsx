// The storage locations card. It edits a working copy of the three folders and sends them only on
// "应用存储位置"; the copy is taken again only when the stored folders themselves change.
import { useRef, useState } from "preact/hooks";
import { defaultStorageLocations, formatByteSize, type StorageLocationsConfig } from "../../client";
import { Icon } from "../../theme/icon";
import { BusyLabel, Card, Toggle } from "./controls";
import type { SettingsViewProps } from "./settings-cards";

export interface DetectedTarget {
  id: string;
  kind: string;
  label: string;
  recommendedRoot: string;
}

type Kind = "images" | "videos" | "clipboard";

interface KindInfo {
  kind: Kind;
  field: keyof StorageLocationsConfig;
  title: string;
  icon: string;
  line: string;
  placeholder: string;
  aria: string;
  browseAria: string;
  browseTitle: string;
  openAria: string;
  resetAria: string;
}

const KINDS: readonly KindInfo[] = [
  {
    kind: "images",
    field: "imagesDir",
    title: "图片存储位置",
    icon: "image",
    line: "截图、长截图、GIF 与图片历史",
    placeholder: "留空即默认程序所在目录下 Corvane_Data/images",
    aria: "图片存储目录路径",
    browseAria: "浏览选择图片存储目录",
    browseTitle: "选择图片与截图存储目录",
    openAria: "打开当前图片存储目录",
    resetAria: "恢复图片存储位置为默认目录",
  },
  {
    kind: "videos",
    field: "videosDir",
    title: "视频存储位置",
    icon: "video",
    line: "高清录屏 MP4、封面帧与视频导出",
    placeholder: "留空即默认程序所在目录下 Corvane_Data/videos（支持挂载的网络盘，如 /mnt/nas/videos）",
    aria: "视频存储目录路径",
    browseAria: "浏览选择视频存储目录",
    browseTitle: "选择录屏视频存储目录",
    openAria: "打开当前视频存储目录",
    resetAria: "恢复视频存储位置为默认目录",
  },
  {
    kind: "clipboard",
    field: "clipboardDir",
    title: "剪贴板存储位置",
    icon: "clipboard",
    line: "剪贴板历史索引与图片缓存",
    placeholder: "留空即默认程序所在目录下 Corvane_Data/clipboard",
    aria: "剪贴板存储目录路径",
    browseAria: "浏览选择剪贴板存储目录",
    browseTitle: "选择剪贴板历史存储目录",
    openAria: "打开当前剪贴板存储目录",
    resetAria: "恢复剪贴板存储位置为默认目录",
  },
];

export function joinStorageSubfolder(root: string, name: string): string {
  const trimmed = root.trim().replace(/[\\/]+$/, "");
  if (trimmed === "") return "";
  const separator = trimmed.includes("\\") && !trimmed.includes("/") ? "\\" : "/";
  return `${trimmed}${separator}${name}`;
}

export function applyStorageTarget(target: DetectedTarget): StorageLocationsConfig {
  if (target.kind === "exe_sibling") return defaultStorageLocations();
  return {
    imagesDir: joinStorageSubfolder(target.recommendedRoot, "images"),
    videosDir: joinStorageSubfolder(target.recommendedRoot, "videos"),
    clipboardDir: joinStorageSubfolder(target.recommendedRoot, "clipboard"),
  };
}

const TARGET_ICONS: Record<string, string> = { exe_sibling: "folder", nas_mount: "database", cloud_sync: "cloud" };

function isTarget(value: unknown): value is DetectedTarget {
  const t = value as DetectedTarget | null;
  return !!t && typeof t === "object" && typeof t.label === "string" && typeof t.recommendedRoot === "string";
}

export function StorageCard(props: SettingsViewProps) {
  const { settings, storageOverview: overview, savingStorageLocations, onSaveStorageLocations, onPickStorageDirectory, onOpenStorageDirectory } = props;
  const stored = settings.storageLocations ?? defaultStorageLocations();
  const storedKey = JSON.stringify([stored.imagesDir, stored.videosDir, stored.clipboardDir]);
  const [input, setInput] = useState<StorageLocationsConfig>({ ...stored });
  const [migrateExisting, setMigrate] = useState(true);
  // Only a change of the stored folders replaces what the user typed here.
  const seenKey = useRef(storedKey);
  if (seenKey.current !== storedKey) {
    seenKey.current = storedKey;
    setInput({ ...stored });
  }
  const targets = (overview.detectedTargets ?? []).filter(isTarget);
  const o = overview as unknown as Record<string, unknown>;
  const setField = (field: keyof StorageLocationsConfig, value: string) => setInput((prev) => ({ ...prev, [field]: value }));

  return (
    <Card
      id="sec-storage"
      icon="folder"
      title="存储位置管理（图片 / 视频 / 剪贴板）"
      badge={
        overview.isExeSiblingWritable ? (
          <span class="badge-free">默认：程序所在目录 (绿色便携)</span>
        ) : (
          <span class="tag-optional">默认：系统应用数据目录 (安装目录只读回退)</span>
        )
      }
      sub="可分别指定图片（截图/GIF）、录屏视频与剪贴板的本地存储目录，或直接指向 ~/Pictures、坚果云等同步盘目录以及挂载的局域网 NAS / SMB 网络盘（如 /mnt/nas/Corvane）。"
      actions={
        onOpenStorageDirectory && (
          <button type="button" class="btn btn-secondary btn-sm" aria-label="在文件管理器中打开默认数据根目录" onClick={() => onOpenStorageDirectory("root")}>
            打开默认根目录
          </button>
        )
      }
    >
      {targets.length > 0 && (
        <div class="set-box">
          <strong>已自动发现的常用本机云盘 / NAS / 同步目录（一键全部套用）</strong>
          <small>点击后将在下方填入对应子目录，核对后点「应用存储位置」生效</small>
          <div class="set-inline wrap">
            {targets.map((t) => (
              <button
                key={t.id}
                type="button"
                class="btn btn-soft btn-sm"
                title={t.recommendedRoot}
                aria-label={`一键将图片、视频与剪贴板目录设为 ${t.label}`}
                onClick={() => setInput(applyStorageTarget(t))}
              >
                <Icon name={TARGET_ICONS[t.kind] ?? "download"} size={13} />
                {t.label}
              </button>
            ))}
          </div>
        </div>
      )}
      {KINDS.map((k) => {
        const effective = String(o[`effective${k.kind[0].toUpperCase()}${k.kind.slice(1)}Dir`] ?? "");
        const custom = o[`${k.kind}UsingCustom`] === true;
        const count = Number(o[`${k.kind}Count`] ?? 0);
        const bytes = Number(o[`${k.kind}Bytes`] ?? 0);
        const value = input[k.field];
        return (
          <div key={k.kind} class="storage-row">
            <div class="storage-row-head">
              <strong>
                <Icon name={k.icon} size={14} /> {k.title}
              </strong>
              <small>
                {k.line} · {count} 个文件（{formatByteSize(bytes)}）
              </small>
              <span class={custom ? "hk-badge ok" : "hk-badge off"}>{custom ? "自定义目录" : "默认同级目录"}</span>
            </div>
            <div class="set-inline">
              <input
                type="text"
                class="set-input mono storage-path"
                value={value}
                placeholder={effective || k.placeholder}
                aria-label={k.aria}
                onInput={(e) => setField(k.field, (e.currentTarget as HTMLInputElement).value)}
              />
              {onPickStorageDirectory && (
                <button
                  type="button"
                  class="btn btn-secondary btn-sm"
                  aria-label={k.browseAria}
                  onClick={async () => {
                    const path = await onPickStorageDirectory(k.browseTitle, value.trim() || effective);
                    if (path) setField(k.field, path);
                  }}
                >
                  浏览…
                </button>
              )}
              {onOpenStorageDirectory && (
                <button type="button" class="btn btn-secondary btn-sm" aria-label={k.openAria} onClick={() => onOpenStorageDirectory(k.kind)}>
                  打开
                </button>
              )}
              <button type="button" class="btn btn-ghost btn-sm" disabled={value.trim() === ""} aria-label={k.resetAria} onClick={() => setField(k.field, "")}>
                默认
              </button>
            </div>
          </div>
        );
      })}
      <div class="storage-foot">
        <Toggle
          checked={migrateExisting}
          text="切换目录时自动迁移已有数据（取消勾选则直接接入并合并目标目录中已有的云盘/NAS同步数据）"
          aria="切换存储目录时自动迁移原有图片、视频与剪贴板文件"
          onChange={setMigrate}
        />
        {onSaveStorageLocations && (
          <button
            type="button"
            class="btn btn-primary btn-sm"
            disabled={savingStorageLocations}
            aria-label="校验目录写入权限并应用图片、视频与剪贴板存储位置"
            onClick={() =>
              void onSaveStorageLocations(
                { imagesDir: input.imagesDir.trim(), videosDir: input.videosDir.trim(), clipboardDir: input.clipboardDir.trim() },
                migrateExisting,
              )
            }
          >
            <BusyLabel busy={savingStorageLocations} text="应用存储位置" busyText="校验并迁移中…" icon="save" />
          </button>
        )}
      </div>
    </Card>
  );
}
