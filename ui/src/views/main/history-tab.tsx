// The history tab: header with the text index and clearing, filter chips and search, the card grid
// with its actions, the multi-select bar (folder export, batch delete, stitch, PDF, guide) and the
// guide editor. Outcomes go to the main window's status line through the callbacks.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, frameUrl, thumbUrl } from "../../client";
import {
  allShownSelected,
  ARM_MS,
  barState,
  cardMeta,
  chipLabel,
  FILTER_CHIPS,
  guideSteps,
  historySubtitle,
  indexButton,
  isImageItem,
  kindPill,
  localDate,
  markSnippet,
  PAGE_SIZE,
  placeholderIcon,
  SEARCH_DELAY_MS,
  searchKind,
  searchListKey,
  selectAllShown,
  selectedImages,
  shownCards,
  TITLE_MAX_CHARS,
  titleToSave,
  toggleSelection,
  type GuideStep,
  type HistoryFilter,
  type HistoryItem,
  type HistorySearchResult,
  type ShownCard,
} from "./history-logic";
import type { HistoryBusy, HistoryCallbacks } from "./history-wiring";
import "./history-tab.css";
import { useArm } from "../../shared/use-arm";

export interface HistoryTabProps extends HistoryCallbacks {
  items: HistoryItem[];
  uploadEnabled: boolean;
  busy: HistoryBusy;
  pendingSopGuide: { title: string; historyIds: string[]; nonce: number } | null;
}

// A 4 s arming that falls back by itself and is cancelled when the tab goes.
interface SearchState {
  answer: HistorySearchResult[] | null;
  searching: boolean;
}

// The debounced search: one call per quiet 150 ms, answers older than the newest dropped.
function useHistorySearch(props: HistoryTabProps, query: string, filter: HistoryFilter): SearchState {
  const [state, setState] = useState<SearchState>({ answer: null, searching: false });
  const sequence = useRef(0);
  const listKey = searchListKey(props.items);
  const search = useRef(props.onSearchHistory);
  search.current = props.onSearchHistory;
  useEffect(() => {
    const q = query.trim();
    const mine = ++sequence.current;
    if (q === "") {
      setState({ answer: null, searching: false });
      return;
    }
    setState((s) => ({ ...s, searching: true }));
    const timer = setTimeout(() => {
      search.current(q, searchKind(filter)).then(
        (answer) => mine === sequence.current && setState({ answer: answer ?? [], searching: false }),
        () => mine === sequence.current && setState({ answer: null, searching: false }),
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, filter, listKey]);
  return state;
}

function Snippet({ text, query }: { text: string; query: string }) {
  if (text === "") return null;
  const hit = query.trim() !== "";
  return (
    <p class={hit ? "history-snippet history-snippet-hit" : "history-snippet"}>
      {markSnippet(text, query).map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </p>
  );
}

interface CardProps {
  card: ShownCard;
  props: HistoryTabProps;
  query: string;
  multiSelect: boolean;
  selectionIndex: number;
  onSelect(): void;
  editing: { id: string; text: string } | null;
  setEditing(next: { id: string; text: string } | null): void;
  show(text: string): void;
}

function TitleEditor({ item, text, setEditing, props }: {
  item: HistoryItem;
  text: string;
  setEditing: CardProps["setEditing"];
  props: HistoryTabProps;
}) {
  const input = useRef<HTMLInputElement>(null);
  const saving = useRef(false);
  useEffect(() => input.current?.select(), []);
  const save = async (value: string) => {
    if (saving.current) return;
    const title = titleToSave(value, item.title);
    if (title === null) return setEditing(null);
    saving.current = true;
    const done = await props.onRenameItem(item, title);
    saving.current = false;
    if (done) setEditing(null);
  };
  return (
    <input
      ref={input}
      class="history-title-input"
      value={text}
      maxLength={TITLE_MAX_CHARS}
      onInput={(e) => setEditing({ id: item.id, text: (e.target as HTMLInputElement).value })}
      onKeyDown={(e) => {
        if (e.isComposing) return;
        if (e.key === "Enter") {
          e.preventDefault();
          void save((e.target as HTMLInputElement).value);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          setEditing(null);
        }
      }}
      onBlur={(e) => void save((e.target as HTMLInputElement).value)}
    />
  );
}

function HistoryCard({ card, props, query, multiSelect, selectionIndex, onSelect, editing, setEditing, show }: CardProps) {
  const { item, snippet } = card;
  const image = isImageItem(item);
  const run = (work: Promise<unknown>) => void work.catch((e) => show(errorText(e)));
  const thumb = item.frameId ? (
    <img class="history-thumb-img" src={thumbUrl(item.frameId)} loading="lazy" alt="" />
  ) : (
    <div class="history-thumb-placeholder">
      <span class="history-thumb-icon">{placeholderIcon(item.kind)}</span>
      <span>{`${item.width}×${item.height}`}</span>
    </div>
  );
  return (
    <article class="history-card" data-history-id={item.id}>
      <div class="history-thumb">
        {multiSelect ? (
          <button type="button" class="history-thumb-select" data-selected={selectionIndex >= 0} onClick={onSelect}>
            {thumb}
            <span class="history-select-badge">{selectionIndex >= 0 ? String(selectionIndex + 1) : "+"}</span>
          </button>
        ) : (
          thumb
        )}
        <span class="history-pill">{kindPill(item.kind)}</span>
        {image && item.ocrIndexed && (
          <span class="history-pill history-pill-ocr" title="已建立本地文字搜索索引">
            字
          </span>
        )}
        <button
          type="button"
          class="history-star"
          aria-pressed={item.starred}
          title={item.starred ? "取消收藏" : "收藏"}
          onClick={() => run(props.onToggleStar(item))}
        >
          {item.starred ? "★" : "☆"}
        </button>
      </div>
      <div class="history-card-body">
        {editing && editing.id === item.id ? (
          <TitleEditor item={item} text={editing.text} setEditing={setEditing} props={props} />
        ) : (
          <h3
            class="history-title"
            title={item.title}
            onClick={() => !multiSelect && setEditing({ id: item.id, text: item.title })}
          >
            {item.title}
          </h3>
        )}
        <div class="history-meta">
          {cardMeta(item).map((m, i) => (
            <span key={i}>{m}</span>
          ))}
        </div>
        <Snippet text={snippet} query={query} />
        <div class="history-actions">
          {item.kind === "recording" ? (
            <button type="button" onClick={() => run(props.onOpenVideoStudio(item))}>
              🎬 视频工作台
            </button>
          ) : (
            <>
              <button type="button" onClick={() => run(props.onCopyItem(item))}>复制</button>
              <button type="button" onClick={() => run(props.onPinItem(item))}>贴图</button>
              {image && (
                <>
                  <button type="button" onClick={() => run(props.onReAnnotateItem(item))}>标注</button>
                  <button type="button" onClick={() => run(props.onEditPhotoItem(item))}>精修</button>
                  <button type="button" onClick={() => run(props.onOcrItem(item))}>识字</button>
                  <button type="button" onClick={() => run(props.onDockItems([item]))}>分屏栏</button>
                  <button type="button" onClick={() => run(props.onCompareItems([item]))}>对比</button>
                </>
              )}
            </>
          )}
          {props.uploadEnabled && (
            <button type="button" disabled={props.busy.uploadingId !== null} onClick={() => run(props.onUploadItem(item))}>
              {props.busy.uploadingId === item.id ? "上传中…" : "☁ 上传"}
            </button>
          )}
          <button type="button" onClick={() => run(props.onRevealItem(item))}>位置</button>
          <button type="button" onClick={() => run(props.onAddToShelf(item))}>🧺 暂存</button>
          <button type="button" class="history-delete" onClick={() => run(props.onDeleteItem(item))}>删</button>
        </div>
      </div>
    </article>
  );
}

function EmptyState({ query, filter }: { query: string; filter: HistoryFilter }) {
  if (query.trim() !== "")
    return (
      <div class="history-empty">
        <div class="history-empty-icon">🔍</div>
        <h3>未找到匹配的历史记录</h3>
        <p>换个关键词试试，或先为历史截图批量建立文字索引。</p>
      </div>
    );
  if (filter === "starred")
    return (
      <div class="history-empty">
        <div class="history-empty-icon">★</div>
        <h3>暂无收藏记录</h3>
        <p>点击任意历史卡片缩略图右下角的 ☆ 即可收藏，自动清理、数量上限与清空历史都会永久保留已收藏内容。</p>
      </div>
    );
  return (
    <div class="history-empty">
      <div class="history-empty-icon">🗂</div>
      <h3>{filter === "all" ? "暂无捕获记录" : "当前分类暂无记录"}</h3>
      <p>
        按下 <kbd>F1</kbd> 开始区域截图，或点击上方「打开本地图片」载入现有图片。
      </p>
    </div>
  );
}

interface GuideDraft {
  title: string;
  subtitle: string;
  format: string;
  upload: boolean;
  steps: GuideStep[];
}

const GUIDE_FORMATS: ReadonlyArray<{ value: string; label: string }> = [
  { value: "html", label: "🌐 单文件高清 HTML" },
  { value: "markdown", label: "📝 Markdown 文档" },
  { value: "pdf", label: "📄 分页 PDF" },
  { value: "long_image", label: "🖼️ 竖版长图 PNG" },
];

function GuideEditor({ draft, setDraft, props, onDone }: {
  draft: GuideDraft;
  setDraft(d: GuideDraft | null): void;
  props: HistoryTabProps;
  onDone(): void;
}) {
  const exporting = props.busy.exportingGuide;
  const close = () => !exporting && setDraft(null);
  const move = (i: number, by: number) => {
    const steps = [...draft.steps];
    const j = i + by;
    if (j < 0 || j >= steps.length) return;
    [steps[i], steps[j]] = [steps[j], steps[i]];
    setDraft({ ...draft, steps });
  };
  const setStep = (i: number, patch: Partial<GuideStep>) =>
    setDraft({ ...draft, steps: draft.steps.map((s, k) => (k === i ? { ...s, ...patch } : s)) });
  const submit = async () => {
    const done = await props.onExportGuide({
      title: draft.title.trim() || "操作指南",
      subtitle: draft.subtitle.trim(),
      format: draft.format,
      uploadImages: draft.format === "markdown" && props.uploadEnabled && draft.upload,
      steps: draft.steps.map((s, i) => ({
        historyId: s.historyId,
        frameId: s.frameId,
        title: s.title.trim() || `步骤 ${i + 1}`,
        note: s.note.trim(),
      })),
    });
    if (done) {
      setDraft(null);
      onDone();
    }
  };
  return (
    <div class="history-guide-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div class="history-guide" role="dialog" aria-label="生成操作手册">
        <input class="history-guide-title" value={draft.title} onInput={(e) => setDraft({ ...draft, title: (e.target as HTMLInputElement).value })} />
        <input
          class="history-guide-subtitle"
          placeholder="副标题（可选）"
          value={draft.subtitle}
          onInput={(e) => setDraft({ ...draft, subtitle: (e.target as HTMLInputElement).value })}
        />
        <div class="history-guide-formats">
          {GUIDE_FORMATS.map((f) => (
            <button key={f.value} type="button" data-active={draft.format === f.value} onClick={() => setDraft({ ...draft, format: f.value })}>
              {f.label}
            </button>
          ))}
        </div>
        {draft.format === "markdown" &&
          (props.uploadEnabled ? (
            <label class="history-guide-upload">
              <input type="checkbox" checked={draft.upload} onChange={(e) => setDraft({ ...draft, upload: (e.target as HTMLInputElement).checked })} />
              上传步骤图片到云盘 / NAS
            </label>
          ) : (
            <p class="history-guide-note">步骤图片将保存在文档旁的 "_assets" 文件夹中。</p>
          ))}
        <ol class="history-guide-steps">
          {draft.steps.map((s, i) => (
            <li key={`${s.historyId}-${i}`}>
              <span class="history-guide-step-no">{`步骤 ${String(i + 1).padStart(2, "0")}`}</span>
              {s.frameId ? <img src={frameUrl(s.frameId)} alt="" /> : <span class="history-guide-size">{`${s.width}×${s.height}`}</span>}
              <div class="history-guide-fields">
                <input value={s.title} onInput={(e) => setStep(i, { title: (e.target as HTMLInputElement).value })} />
                <textarea value={s.note} onInput={(e) => setStep(i, { note: (e.target as HTMLTextAreaElement).value })} />
              </div>
              <div class="history-guide-step-actions">
                <button type="button" title="上移" onClick={() => move(i, -1)}>↑</button>
                <button type="button" title="下移" onClick={() => move(i, 1)}>↓</button>
                <button type="button" title="移除" onClick={() => setDraft({ ...draft, steps: draft.steps.filter((_, k) => k !== i) })}>✕</button>
              </div>
            </li>
          ))}
        </ol>
        <footer class="history-guide-footer">
          <span>{`共 ${draft.steps.length} 个步骤`}</span>
          <button type="button" onClick={close} disabled={exporting}>取消</button>
          <button type="button" class="history-primary" disabled={exporting || draft.steps.length === 0} onClick={() => void submit()}>
            {exporting ? "正在生成操作手册…" : "生成操作手册"}
          </button>
        </footer>
      </div>
    </div>
  );
}

export function HistoryTab(props: HistoryTabProps) {
  const items = props.items;
  const [filter, setFilter] = useState<HistoryFilter>("all");
  const [query, setQuery] = useState("");
  const [visible, setVisible] = useState(PAGE_SIZE);
  const [multiSelect, setMultiSelect] = useState(false);
  const [selection, setSelection] = useState<string[]>([]);
  const [direction, setDirection] = useState<"vertical" | "horizontal">("vertical");
  const [gap, setGap] = useState(12);
  const [pageMode, setPageMode] = useState<"a4_portrait" | "fit_image">("a4_portrait");
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [clearArmed, armClear, disarmClear] = useArm(ARM_MS);
  const [batchArmed, armBatch, disarmBatch] = useArm(ARM_MS);
  const [guide, setGuide] = useState<GuideDraft | null>(null);
  const [cardError, setCardError] = useState("");
  const search = useHistorySearch(props, query, filter);

  const shown = useMemo(() => shownCards(items, filter, query, search.answer), [items, filter, query, search.answer]);
  const images = useMemo(() => selectedImages(items, selection), [items, selection]);
  const bar = barState(images.length);
  const starredCount = items.filter((i) => i.starred).length;
  const unstarred = items.length - starredCount;
  const index = indexButton(items, props.busy.indexingOcr);
  const show = (text: string) => setCardError(text);

  useEffect(() => setVisible(PAGE_SIZE), [filter, query]);
  const lastGuide = useRef<number | null>(null);
  useEffect(() => {
    const pending = props.pendingSopGuide;
    if (!pending || lastGuide.current === pending.nonce) return;
    lastGuide.current = pending.nonce;
    // Taken back at once: the guard above resets whenever the tab is mounted again.
    props.onSopGuideTaken(pending.nonce);
    const chosen = selectedImages(items, pending.historyIds);
    if (chosen.length === 0) return;
    setGuide({
      title: pending.title || "操作步骤手册",
      subtitle: "由 珂梵 Corvane 点击自动录制生成",
      format: "long_image",
      upload: false,
      steps: guideSteps(chosen),
    });
  }, [props.pendingSopGuide, items]);

  const leaveMultiSelect = () => {
    setMultiSelect(false);
    setSelection([]);
    disarmBatch();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (guide) {
        if (!props.busy.exportingGuide) setGuide(null);
      } else if (multiSelect && !editing) leaveMultiSelect();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [multiSelect, guide, editing, props.busy.exportingGuide]);

  const afterBatch = (done: boolean) => done && leaveMultiSelect();

  return (
    <div class="history-tab">
      <header class="studio-header history-header">
        <div>
          <h1 class="studio-header-title">历史记录与图文操作手册</h1>
          <p class="history-subtitle">{historySubtitle(items)}</p>
        </div>
        <div class="history-header-actions">
          <button type="button" onClick={() => void props.onOpenLocalImage()}>打开本地图片</button>
          {index && (
            <button type="button" disabled={index.disabled} onClick={() => void props.onBatchIndexOcr()}>
              {index.label}
            </button>
          )}
          <button type="button" onClick={() => void props.onStartSopRecording()}>点击自动录制 SOP</button>
          <button type="button" data-active={multiSelect} onClick={() => (multiSelect ? leaveMultiSelect() : setMultiSelect(true))}>
            {multiSelect ? "退出多选模式" : "多选批处理"}
          </button>
          {items.length > 0 && (
            <button
              type="button"
              class="history-danger"
              disabled={unstarred === 0}
              onClick={() => {
                if (!clearArmed) return armClear();
                disarmClear();
                void props.onClearAll();
              }}
            >
              {clearArmed ? `确认删除 ${unstarred} 条？` : "清空历史"}
            </button>
          )}
        </div>
      </header>

      <div class="history-filters">
        <div class="history-chips">
          {FILTER_CHIPS.map((chip) => (
            <button key={chip.id} type="button" class="history-chip" data-active={filter === chip.id} onClick={() => setFilter(chip.id)}>
              {chipLabel(chip, starredCount)}
            </button>
          ))}
        </div>
        <div class="history-search">
          <input
            type="search"
            class="history-search-input"
            placeholder="搜截图里的字、标题或内容…"
            value={query}
            onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          />
          {query.trim() !== "" && (
            <span class="history-search-count">{search.searching ? "搜索中…" : `${shown.length} 条命中`}</span>
          )}
        </div>
      </div>

      {multiSelect && (
        <section class="history-bar">
          <h2>多选批处理（导出文件夹 / 批量删除 / 操作手册 / 拼图 / PDF）</h2>
          <p>{`已选 ${selection.length} 项（其中图片 ${images.length} 张 · 支持全选截图/GIF/录屏批量导出或删除 · Esc 退出）`}</p>
          <div class="history-bar-row">
            <button type="button" onClick={() => setSelection(selectAllShown(selection, shown))}>
              {allShownSelected(selection, shown) ? "取消全选" : `全选当前 (${Math.min(shown.length, 200)})`}
            </button>
            <button type="button" disabled={selection.length === 0} onClick={() => void props.onExportItems(selection).then(afterBatch)}>
              {`导出到文件夹 (${selection.length})`}
            </button>
            <button
              type="button"
              class="history-danger"
              disabled={selection.length === 0}
              onClick={() => {
                if (!batchArmed) return armBatch();
                disarmBatch();
                void props.onDeleteItemsBatch(selection).then(afterBatch);
              }}
            >
              {batchArmed ? `确认删除 ${selection.length} 项？` : `批量删除 (${selection.length})`}
            </button>
            <button type="button" disabled={!bar.compareEnabled} onClick={() => void props.onCompareItems(images)}>
              {`◫ 双图对比 (${images.length})`}
            </button>
            <button type="button" disabled={!bar.dockEnabled} onClick={() => void props.onDockItems(images)}>
              {`送入分屏栏 (${images.length})`}
            </button>
            <button
              type="button"
              disabled={!bar.guideEnabled}
              onClick={() =>
                setGuide({ title: `操作指南 ${localDate()}`, subtitle: "", format: "html", upload: false, steps: guideSteps(images) })
              }
            >
              {`📘 生成操作手册 (${images.length}) `}
            </button>
          </div>
          <div class="history-bar-row">
            <button type="button" data-active={direction === "vertical"} onClick={() => setDirection("vertical")}>↕ 纵向</button>
            <button type="button" data-active={direction === "horizontal"} onClick={() => setDirection("horizontal")}>↔ 横向</button>
            <label class="history-gap">
              间距
              <input type="range" min={0} max={32} step={4} value={gap} onInput={(e) => setGap(Number((e.target as HTMLInputElement).value))} />
              <span>{`${gap}px`}</span>
            </label>
            <button
              type="button"
              class="history-primary"
              disabled={!bar.stitchEnabled || props.busy.stitching}
              onClick={() => void props.onMultiStitch(images.map((i) => i.id), direction, gap).then(afterBatch)}
            >
              {props.busy.stitching ? "拼接中…" : `🧩 拼图 (${images.length})`}
            </button>
            <button type="button" data-active={pageMode === "a4_portrait"} onClick={() => setPageMode("a4_portrait")}>A4</button>
            <button type="button" data-active={pageMode === "fit_image"} onClick={() => setPageMode("fit_image")}>原图</button>
            <button
              type="button"
              class="history-primary"
              disabled={!bar.pdfEnabled || props.busy.exportingPdf}
              onClick={() => void props.onExportPdf(images.map((i) => i.id), pageMode).then(afterBatch)}
            >
              {props.busy.exportingPdf ? "生成中…" : `📄 PDF (${images.length})`}
            </button>
          </div>
        </section>
      )}

      {cardError !== "" && (
        <p class="history-card-error" role="alert">
          {cardError}
        </p>
      )}

      {shown.length === 0 ? (
        <EmptyState query={query} filter={filter} />
      ) : (
        <>
          <div class="history-grid">
            {shown.slice(0, visible).map((card) => (
              <HistoryCard
                key={card.item.id}
                card={card}
                props={props}
                query={query}
                multiSelect={multiSelect}
                selectionIndex={selection.indexOf(card.item.id)}
                onSelect={() => setSelection(toggleSelection(selection, card.item.id))}
                editing={editing}
                setEditing={setEditing}
                show={show}
              />
            ))}
          </div>
          {shown.length > visible && (
            <div class="history-more">
              <button type="button" onClick={() => setVisible(visible + PAGE_SIZE)}>{`加载更多（剩余 ${shown.length - visible} 条）`}</button>
              <button type="button" onClick={() => setVisible(shown.length)}>全部展开</button>
            </div>
          )}
        </>
      )}
      {guide && <GuideEditor draft={guide} setDraft={setGuide} props={props} onDone={leaveMultiSelect} />}
    </div>
  );
}
