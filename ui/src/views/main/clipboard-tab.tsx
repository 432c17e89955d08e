// The clipboard tab: header, the watcher's status, the paste queue, the privacy vault, the snippet
// form, the filter bar and the entry cards with their actions. Outcomes go to the main window's
// status line through the callbacks; the vault reports in its own strip.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { thumbUrl } from "../../client";
import type { ClipboardQueueStatus } from "../../client/commands/mainui";
import { Icon } from "../../theme/icon";
import { pinOrAsk, SensitivePinConfirm } from "../clipboard/sensitive-pin";
import {
  asksCommand,
  cardMeta,
  clearUnpinnedQuestion,
  commandFilter,
  kindBadge,
  KIND_CHIPS,
  PAGE_SIZE,
  queueChipLabel,
  SEARCH_DELAY_MS,
  searchListKey,
  sensitiveTag,
  shownEntries,
  SNIPPET_VARIABLES,
  sourceApps,
  statusCounts,
  statusText,
  toggleSelection,
  TRANSFORMS,
  type ClipboardEntry,
  type ClipboardFilter,
  type KindFilter,
} from "./clipboard-logic";
import { useVault, VaultStrip, type Vault } from "./clipboard-vault";
import type { ClipboardCallbacks } from "./clipboard-wiring";
import "./clipboard-tab.css";
import { useArm } from "../../shared/use-arm";

export interface ClipboardTabProps extends ClipboardCallbacks {
  entries: ClipboardEntry[];
  queueItems: ClipboardEntry[];
  status: ClipboardQueueStatus;
  syncsToCloud?: boolean;
}

// The command's answer for the filters, asked 100 ms after the last change; only the newest call
// counts and a failed one clears the answer.
function useSearchAnswer(props: ClipboardTabProps, filter: ClipboardFilter): ClipboardEntry[] | null {
  const [answer, setAnswer] = useState<ClipboardEntry[] | null>(null);
  const sequence = useRef(0);
  const search = useRef(props.onSearch);
  search.current = props.onSearch;
  const listKey = searchListKey(props.entries);
  useEffect(() => {
    const mine = ++sequence.current;
    if (!asksCommand(filter)) {
      setAnswer(null);
      return;
    }
    const timer = setTimeout(() => {
      search.current(filter).then(
        (next) => mine === sequence.current && setAnswer(Array.isArray(next) ? next : []),
        () => mine === sequence.current && setAnswer(null),
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [filter.query, filter.kind, filter.pinnedOnly, filter.sourceApp, listKey]);
  return answer;
}

// The current time, ticking each second while some entry counts down to its burn.
function useNow(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return ticking ? now : Date.now();
}

function Header({ props }: { props: ClipboardTabProps }) {
  const { status, entries } = props;
  const [formOpen, setFormOpen] = useState(false);
  const [clearArmed, armClear, disarmClear] = useArm();
  const unpinned = entries.filter((e) => !e.pinned).length;
  return (
    <>
      <header class="studio-header clip-header">
        <div class="studio-header-main">
          <h1 class="studio-header-title">剪贴板管理</h1>
          <p class="studio-header-sub">自动离线记录复制的文本、图片、色值、链接与代码片段 · 支持收藏置顶、搜索过滤与一键贴图</p>
        </div>
        <div class="studio-header-actions">
          <button type="button" class="btn btn-sm btn-soft" onClick={() => void props.onOpenPopup()}>
            <Icon name="layers" size={13} />
            {" 悬浮面板 (Ctrl+Shift+V)"}
          </button>
          <button type="button" class="btn btn-sm btn-secondary" onClick={() => void props.onTogglePaused(!status.paused)}>
            {status.paused ? "恢复记录" : "隐私暂停"}
          </button>
          <button type="button" class="btn btn-sm btn-secondary" data-active={formOpen} onClick={() => setFormOpen(!formOpen)}>
            常用片段
          </button>
          <button
            type="button"
            class="btn btn-sm btn-danger"
            disabled={unpinned === 0}
            onClick={() => {
              if (!clearArmed) return armClear();
              disarmClear();
              void props.onClearUnpinned();
            }}
          >
            {clearArmed ? clearUnpinnedQuestion(unpinned) : "清空未收藏"}
          </button>
        </div>
      </header>
      <div class="clip-status">
        <span class={`clip-dot${status.enabled && !status.paused ? " is-on" : ""}`} />
        <span class="clip-status-text">{statusText(status, props.syncsToCloud)}</span>
        {statusCounts(status).map((part) => (
          <span key={part} class="clip-status-count">
            {part}
          </span>
        ))}
      </div>
      {formOpen && <SnippetForm props={props} onClose={() => setFormOpen(false)} />}
    </>
  );
}

function QueueStrip({ props }: { props: ClipboardTabProps }) {
  const { status, queueItems } = props;
  const on = status.queueMode;
  return (
    <section class={`clip-strip clip-queue${on ? " is-on" : ""}`} aria-label="队列顺序粘贴">
      <div class="clip-strip-row">
        <div>
          <h2 class="clip-strip-title">队列顺序粘贴（Paste Stack）</h2>
          <p class="clip-strip-sub">
            {on
              ? "录制中：每次 Ctrl+C 自动入队，切到目标表格连续按 Ctrl+Alt+V 依次吐出"
              : "一次性复制多个字段，按 Ctrl+Alt+V 先进先出依次填入表单，告别反复切屏"}
          </p>
        </div>
        <div class="clip-strip-actions">
          <button type="button" class={`btn btn-sm ${on ? "btn-primary" : "btn-secondary"}`} onClick={() => void props.onToggleQueueMode(!on)}>
            {on ? "队列录制中" : "开启队列录制"}
          </button>
          {queueItems.length > 0 && (
            <>
              <button type="button" class="btn btn-sm btn-soft" onClick={() => void props.onPopQueueNext()}>
                <Icon name="download" size={13} />
                {` 出队下一条 (${queueItems.length})`}
              </button>
              <button type="button" class="btn btn-sm btn-ghost" onClick={() => void props.onClearQueue()}>
                清空队列
              </button>
            </>
          )}
        </div>
      </div>
      {queueItems.length > 0 && (
        <ol class="clip-queue-chips">
          {queueItems.map((entry, i) => (
            <li key={`${entry.id}-${i}`} class="clip-queue-chip">
              <span class="mono">{i + 1}</span>
              <span class="clip-queue-chip-text">{queueChipLabel(entry)}</span>
              <button type="button" aria-label="移出队列" onClick={() => void props.onRemoveQueueItem(entry.id)}>
                ✕
              </button>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

function SnippetForm({ props, onClose }: { props: ClipboardTabProps; onClose(): void }) {
  const [text, setText] = useState("");
  const [note, setNote] = useState("");
  const [pinned, setPinned] = useState(true);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    const done = await props.onAddSnippet(text, note, pinned);
    setSaving(false);
    if (!done) return;
    setText("");
    setNote("");
    setPinned(true);
    onClose();
  };
  return (
    <section class="clip-strip clip-snippet" aria-label="新增常用片段">
      <div class="clip-strip-row">
        <h2 class="clip-strip-title">新增常用片段 / 快捷模板</h2>
        <button type="button" class="btn btn-sm btn-ghost" onClick={onClose}>
          收起
        </button>
      </div>
      <textarea
        class="clip-input"
        rows={3}
        value={text}
        placeholder="输入常用回复、邮箱、命令、色值或代码模板…支持动态变量如 {{date}} {{time}} {{weekday}}"
        onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
      />
      <div class="clip-snippet-vars">
        <span>插入动态变量：</span>
        {SNIPPET_VARIABLES.map((v) => (
          <button key={v} type="button" class="btn btn-sm btn-secondary mono" onClick={() => setText(text + v)}>
            {v}
          </button>
        ))}
      </div>
      <div class="clip-snippet-foot">
        <input
          class="clip-input"
          value={note}
          placeholder="可选备注标签（如：发票抬头、常用 SQL）"
          onInput={(e) => setNote((e.target as HTMLInputElement).value)}
        />
        <label class="clip-check">
          <input type="checkbox" checked={pinned} onChange={(e) => setPinned((e.target as HTMLInputElement).checked)} />
          ★ 收藏置顶
        </label>
        <button type="button" class="btn btn-sm btn-primary" disabled={saving || text.trim() === ""} onClick={() => void save()}>
          保存片段
        </button>
      </div>
    </section>
  );
}

interface CardProps {
  entry: ClipboardEntry;
  props: ClipboardTabProps;
  vault: Vault;
  now: number;
  selected: boolean;
  onSelect(): void;
  revealed: boolean;
  onReveal(): void;
  editing: boolean;
  setEditing(open: boolean): void;
  cleaning: boolean;
  setCleaning(open: boolean): void;
  onPin(): void;
}

function EntryEditor({ entry, props, onClose }: { entry: ClipboardEntry; props: ClipboardTabProps; onClose(): void }) {
  const image = entry.kind === "image";
  const [note, setNote] = useState(entry.note ?? "");
  const [text, setText] = useState(entry.textContent);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    const done = await props.onUpdateNote(entry.id, note, image ? null : text);
    setSaving(false);
    if (done) onClose();
  };
  return (
    <div class="clip-editor">
      <input class="clip-input" value={note} placeholder="编辑备注标签…" onInput={(e) => setNote((e.target as HTMLInputElement).value)} />
      {!image && <textarea class="clip-input" rows={3} value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />}
      <div class="clip-editor-actions">
        <button type="button" class="btn btn-sm btn-ghost" onClick={onClose}>
          取消
        </button>
        <button type="button" class="btn btn-sm btn-primary" disabled={saving} onClick={() => void save()}>
          保存修改
        </button>
      </div>
    </div>
  );
}

function EntryBody({ entry, revealed }: { entry: ClipboardEntry; revealed: boolean }) {
  if (entry.kind === "image")
    return (
      <div class="clip-image">
        <img src={thumbUrl(entry.frameId || entry.id)} alt="" loading="lazy" />
      </div>
    );
  const text = entry.isSensitive && !revealed ? entry.previewText : entry.textContent;
  if (entry.kind === "color" && entry.colorHex)
    return (
      <div class="clip-color">
        <span class="clip-swatch" style={{ background: entry.colorHex }} />
        <span class="clip-body-text">{text}</span>
        <span class="mono clip-color-hex">{entry.colorHex}</span>
      </div>
    );
  if (entry.kind === "code") return <pre class="clip-code">{text}</pre>;
  return <p class={`clip-body-text${entry.kind === "link" ? " is-link" : ""}`}>{text}</p>;
}

function EntryCard({ entry, props, vault, now, selected, onSelect, revealed, onReveal, editing, setEditing, cleaning, setCleaning, onPin }: CardProps) {
  const image = entry.kind === "image";
  const sensitive = sensitiveTag(entry, now);
  const button = (label: string, action: () => unknown, extra = "") => (
    <button type="button" class={`clip-action${extra}`} onClick={() => void action()}>
      {label}
    </button>
  );
  return (
    <article class={`clip-card${selected ? " is-selected" : ""}`} data-entry-id={entry.id} data-kind={entry.kind}>
      <div class="clip-card-top">
        <input type="checkbox" aria-label="选择该条目" checked={selected} onChange={onSelect} />
        <span class={`clip-badge is-${entry.kind}`}>{kindBadge(entry.kind)}</span>
        {entry.pinned && <span class="clip-tag is-pinned">★ 收藏</span>}
        {entry.sourceApp && (
          <span class="clip-tag" title={entry.sourceTitle || entry.sourceApp}>
            {`来源：${entry.sourceApp}`}
          </span>
        )}
        {image && entry.ocrText && (
          <span class="clip-tag is-ocr" title={entry.ocrText}>
            文 OCR 已索引
          </span>
        )}
        {sensitive && <span class="clip-tag is-sensitive">{sensitive}</span>}
        {entry.note && <span class="clip-tag is-note">{entry.note}</span>}
      </div>
      <div class="clip-meta">
        {cardMeta(entry, now).map((m, i) => (
          <span key={i}>{m}</span>
        ))}
      </div>
      {editing ? <EntryEditor entry={entry} props={props} onClose={() => setEditing(false)} /> : <EntryBody entry={entry} revealed={revealed} />}
      {cleaning && !image && (
        <div class="clip-cleaning">
          {TRANSFORMS.map((t) => (
            <button
              key={t.id}
              type="button"
              class="clip-action"
              onClick={() => {
                setCleaning(false);
                void props.onTransformCopy(entry, t.id);
              }}
            >
              {t.label}
            </button>
          ))}
        </div>
      )}
      <div class="clip-actions">
        {button("📋 复制", () => props.onCopy(entry, false), " is-primary")}
        {!image && (
          <>
            {button("纯文本", () => props.onCopy(entry, true))}
            {button("🛡️ 脱敏复制", () => vault.anonymize(entry.textContent))}
            {entry.isSensitive && button(revealed ? "🙈 遮罩" : "👁 明文", onReveal)}
            {button("🧹 清洗", () => setCleaning(!cleaning))}
            {button("🎬 提词", () => props.onSendToTeleprompter(entry))}
          </>
        )}
        {button("+入队", () => props.onEnqueueEntries([entry.id]))}
        {button("🧺 暂存", () => props.onAddToShelf(entry))}
        {button("📌 贴图", onPin)}
        {button("◫ 分屏栏", () => props.onSendToSplitDock(entry))}
        {image && button("⇄ 双图对比", () => props.onCompareEntry(entry))}
        {button("✏ 标注", () => props.onReAnnotate(entry))}
        {entry.kind === "link" && button("打开 ↗", () => props.onOpenUrl(entry.textContent.trim()))}
        {button("✎ 备注", () => setEditing(true))}
        {button(entry.pinned ? "★ 已收藏" : "☆ 收藏", () => props.onTogglePinned(entry))}
        {button("删除", () => props.onDelete(entry), " is-danger")}
      </div>
    </article>
  );
}

function SelectionBar({ selection, props, onDone }: { selection: string[]; props: ClipboardTabProps; onDone(): void }) {
  const run = (work: Promise<void>) => {
    onDone();
    void work;
  };
  return (
    <section class="clip-strip clip-selection">
      <strong>{`已选 ${selection.length} 条`}</strong>
      <button type="button" class="btn btn-sm btn-soft" onClick={() => run(props.onMergeCopy(selection, "\n"))}>
        合并复制 (换行)
      </button>
      <button type="button" class="btn btn-sm btn-soft" onClick={() => run(props.onMergeCopy(selection, ", "))}>
        合并复制 (逗号)
      </button>
      <button type="button" class="btn btn-sm btn-secondary" onClick={() => run(props.onEnqueueEntries(selection))}>
        ⚡ 批量入队
      </button>
      <button type="button" class="btn btn-sm btn-secondary" onClick={() => run(props.onBulkSendToSplitDock(selection))}>
        ◫ 批量入分屏栏
      </button>
      <button type="button" class="btn btn-sm btn-ghost" onClick={onDone}>
        取消选择
      </button>
    </section>
  );
}

function EmptyList({ any }: { any: boolean }) {
  return any ? (
    <div class="clip-empty">
      <h3>没有匹配的剪贴板条目</h3>
      <p>请尝试清空搜索词或切换上方分类筛选条件。</p>
    </div>
  ) : (
    <div class="clip-empty">
      <h3>暂无剪贴板历史记录</h3>
      <p>正常在任意软件中复制文字、截图、颜色或链接即可自动归档；随时按 Ctrl+Shift+V 快速呼出粘贴。</p>
    </div>
  );
}

export function ClipboardTab(props: ClipboardTabProps) {
  const { entries } = props;
  const [query, setQuery] = useState("");
  const [kind, setKind] = useState<KindFilter>("all");
  const [pinnedOnly, setPinnedOnly] = useState(false);
  const [source, setSource] = useState<string | null>(null);
  const [visible, setVisible] = useState(PAGE_SIZE);
  const [selection, setSelection] = useState<string[]>([]);
  const [editing, setEditing] = useState<string | null>(null);
  const [cleaning, setCleaning] = useState<string | null>(null);
  const [revealed, setRevealed] = useState<Record<string, boolean>>({});
  const [asking, setAsking] = useState<ClipboardEntry | null>(null);
  const vault = useVault();

  const filter = useMemo(() => commandFilter(query, kind, pinnedOnly, source), [query, kind, pinnedOnly, source]);
  const answer = useSearchAnswer(props, filter);
  const shown = useMemo(() => shownEntries(entries, filter, answer), [entries, filter, answer]);
  const apps = useMemo(() => sourceApps(entries), [entries]);
  const now = useNow(shown.some((e) => e.expiresAt !== null && e.expiresAt !== undefined));
  useEffect(() => setVisible(PAGE_SIZE), [query, kind, pinnedOnly, source]);

  return (
    <div class="clip-tab">
      <Header props={props} />
      <QueueStrip props={props} />
      <VaultStrip vault={vault} />

      <div class="clip-filters">
        <input
          type="search"
          class="clip-input clip-search"
          placeholder="搜正文/备注/图片内 OCR 文字，支持中文拼音首字母（如 sfz 身份证、yhk 银行卡）…"
          value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        />
        <div class="clip-chips">
          {KIND_CHIPS.map((chip) => (
            <button key={chip.id} type="button" class="clip-chip" data-active={kind === chip.id} onClick={() => setKind(chip.id)}>
              {chip.label}
            </button>
          ))}
          <button type="button" class="clip-chip" data-active={pinnedOnly} onClick={() => setPinnedOnly(!pinnedOnly)}>
            ★ 仅看收藏
          </button>
          {apps.length > 0 && (
            <select
              class="clip-input clip-source"
              value={source ?? ""}
              onChange={(e) => setSource((e.target as HTMLSelectElement).value || null)}
            >
              <option value="">全部来源应用</option>
              {apps.map((app) => (
                <option key={app} value={app}>{`来自 ${app}`}</option>
              ))}
            </select>
          )}
        </div>
      </div>

      {selection.length > 0 && <SelectionBar selection={selection} props={props} onDone={() => setSelection([])} />}

      {shown.length === 0 ? (
        <EmptyList any={entries.length > 0} />
      ) : (
        <>
          <div class="clip-list">
            {shown.slice(0, visible).map((entry) => (
              <EntryCard
                key={entry.id}
                entry={entry}
                props={props}
                vault={vault}
                now={now}
                selected={selection.includes(entry.id)}
                onSelect={() => setSelection(toggleSelection(selection, entry.id))}
                revealed={revealed[entry.id] === true}
                onReveal={() => setRevealed({ ...revealed, [entry.id]: !revealed[entry.id] })}
                editing={editing === entry.id}
                setEditing={(open) => setEditing(open ? entry.id : null)}
                cleaning={cleaning === entry.id}
                setCleaning={(open) => setCleaning(open ? entry.id : null)}
                onPin={() => pinOrAsk(entry, setAsking, (e) => void props.onPin(e))}
              />
            ))}
          </div>
          {shown.length > visible && (
            <div class="clip-more">
              <button type="button" class="btn btn-sm btn-secondary" onClick={() => setVisible(visible + PAGE_SIZE)}>
                {`加载更多（剩余 ${shown.length - visible} 条）`}
              </button>
              <button type="button" class="btn btn-sm btn-ghost" onClick={() => setVisible(shown.length)}>
                全部展开
              </button>
            </div>
          )}
        </>
      )}
      {asking && (
        <SensitivePinConfirm
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const entry = asking;
            setAsking(null);
            void props.onPin(entry);
          }}
        />
      )}
    </div>
  );
}
