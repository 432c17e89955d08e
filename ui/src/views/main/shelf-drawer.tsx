// The staging shelf drawer along the bottom of the main window: what the shelf holds, newest first,
// and the actions on all of it at once.
import { frameUrl } from "../../client";
import { Icon } from "../../theme/icon";
import type { MainHost, MainState } from "./main-state";
import type { StagingShelfItem } from "./shelf-items";
import { hasImage, shelfActions } from "./shelf-wiring";
import "./shelf-drawer.css";

interface HeadButton {
  label: string;
  icon: string;
  aria: string;
  disabled: boolean;
  run(): Promise<void>;
  tone?: "primary" | "danger";
}

const quietly = (work: Promise<void>) => void work.catch(() => {});

function ShelfCard({ item, onRemove }: { item: StagingShelfItem; onRemove(): void }) {
  return (
    <li class="shelf-card" data-shelf-id={item.id}>
      {item.frameId ? (
        <img class="shelf-thumb" src={frameUrl(item.frameId)} alt={item.title} />
      ) : (
        <span class="shelf-thumb shelf-thumb-icon">
          <Icon name={item.kind === "video" ? "video" : "clipboard"} size={16} />
        </span>
      )}
      <span class="shelf-card-text">
        <strong title={item.title}>{item.title}</strong>
        <small class="mono">{item.kind}</small>
      </span>
      <button type="button" class="btn-icon shelf-remove" aria-label={`从暂存篮移除 ${item.title}`} onClick={onRemove}>
        <Icon name="x" size={14} />
      </button>
    </li>
  );
}

export function ShelfDrawer({ state, host }: { state: MainState; host: MainHost }) {
  const items = state.shelfItems as StagingShelfItem[];
  const empty = items.length === 0;
  const actions = shelfActions(host);
  const uploading = state.shelfUploading;
  const buttons: HeadButton[] = [
    { label: "合并文本", icon: "clipboard", aria: "合并复制暂存篮中的全部文本", disabled: empty, run: actions.joinTexts },
    { label: "复制路径", icon: "folder", aria: "复制暂存篮中全部素材的本地文件路径", disabled: empty, run: actions.copyPaths },
    { label: "送入分屏栏", icon: "split", aria: "将暂存篮素材送入侧边分屏停靠栏", disabled: empty, run: actions.sendToDock },
    { label: "双图对比", icon: "compare", aria: "将暂存篮中的图片送入双图分屏对比", disabled: !hasImage(items), run: actions.compare },
    {
      label: uploading ? "上传中…" : "批量上传图床",
      icon: uploading ? "loader" : "cloud",
      aria: "批量上传暂存篮中的截图到图床并复制全部链接",
      disabled: uploading || empty,
      run: actions.uploadAll,
    },
    {
      label: "一键生成 SOP",
      icon: "book-open",
      aria: "将暂存篮中的截图一键导出为图文操作手册",
      disabled: state.historyBusy.exportingGuide || empty,
      run: actions.exportGuide,
      tone: "primary",
    },
  ];
  return (
    <section class="shelf-drawer" aria-label="跨模块中转暂存篮">
      <header class="shelf-head">
        <div class="shelf-head-text">
          <h2>
            <Icon name="inbox" size={16} />
            {` 跨模块中转暂存篮 (${items.length})`}
          </h2>
          <p>汇集截图、录屏与剪贴板文本，统一批量上传图床、复制路径或生成图文手册</p>
        </div>
        <div class="shelf-head-actions">
          {buttons.map((b) => (
            <button
              key={b.aria}
              type="button"
              class={`btn btn-sm ${b.tone === "primary" ? "btn-primary" : "btn-secondary"}`}
              aria-label={b.aria}
              disabled={b.disabled}
              onClick={() => quietly(b.run())}
            >
              <Icon name={b.icon} size={13} />
              {b.label}
            </button>
          ))}
          <button type="button" class="btn btn-sm btn-danger" aria-label="清空跨模块中转暂存篮" disabled={empty} onClick={() => quietly(actions.clear())}>
            清空
          </button>
          <button type="button" class="btn-icon" aria-label="收起中转暂存篮抽屉" onClick={() => host.update({ shelfOpen: false })}>
            <Icon name="x" size={15} />
          </button>
        </div>
      </header>
      {empty ? (
        <p class="shelf-empty">暂存篮为空：可在「历史记录」「剪贴板管理」或「视频工作台」点击「暂存」随时汇集素材。</p>
      ) : (
        <ul class="shelf-items">
          {items.map((item, i) => (
            <ShelfCard key={`${item.id}-${i}`} item={item} onRemove={() => quietly(actions.remove(item.id))} />
          ))}
        </ul>
      )}
    </section>
  );
}
