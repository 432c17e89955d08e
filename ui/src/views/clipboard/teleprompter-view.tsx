// The teleprompter: a text that scrolls by itself for reading aloud while recording. Its window is
// kept out of every capture by the native side; this view only shows, scrolls and edits the text.
import { useEffect, useRef, useState } from "preact/hooks";
import { dragWindowOnPointerDown, invokeCommand, listenEvent, type Unlisten } from "../../client";
import { scrollStep, teleprompterKeyAction } from "./clipboard-keys";
import "./clipboard-windows-view.css";

export const TELEPROMPTER_EMPTY_TEXT = "暂无提词稿件，点击右上角「改稿」输入，或在剪贴板历史中一键送入提词器。";

export function TeleprompterView() {
  const [text, setText] = useState("");
  const [draft, setDraft] = useState("");
  const [editing, setEditing] = useState(false);
  const [scrolling, setScrolling] = useState(false);
  const [speed, setSpeed] = useState(42);
  const [fontSize, setFontSize] = useState(21);
  const [brightness, setBrightness] = useState(95);
  const reader = useRef<HTMLDivElement>(null);
  const editor = useRef<HTMLTextAreaElement>(null);
  const live = useRef({ editing, scrolling, draft, speed });
  live.current = { editing, scrolling, draft, speed };

  const fetchText = () =>
    invokeCommand<string>("get_teleprompter_text", {}).then(
      (next) => setText(typeof next === "string" ? next : ""),
      () => undefined,
    );

  useEffect(() => {
    void fetchText();
    let alive = true;
    let stop: Unlisten | null = null;
    listenEvent("teleprompter-updated", () => {
      if (!live.current.editing) void fetchText();
    }).then((s) => (alive ? (stop = s) : s()), () => undefined);
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  // Failures are ignored: the text stays on screen either way.
  const save = async () => {
    const saved = live.current.draft;
    live.current.editing = false;
    setEditing(false);
    setText(saved);
    await invokeCommand("set_teleprompter_text", { text: saved }).catch(() => undefined);
  };

  const startEditing = () => {
    setScrolling(false);
    setDraft(text);
    live.current.draft = text;
    live.current.editing = true;
    setEditing(true);
  };

  const toggleScroll = () => {
    if (live.current.scrolling) return setScrolling(false);
    if (live.current.editing) void save();
    setScrolling(true);
  };

  const toTop = () => {
    setScrolling(false);
    if (reader.current) reader.current.scrollTop = 0;
  };

  const close = async () => {
    setScrolling(false);
    if (live.current.editing) await save();
    await invokeCommand("close_teleprompter_window", {}).catch(() => undefined);
  };

  useEffect(() => {
    if (!scrolling) return;
    let frame = 0;
    let last = performance.now();
    // Kept apart from the element's own scrollTop, which rounds each step to whole pixels.
    let top = reader.current?.scrollTop ?? 0;
    const tick = (now: number) => {
      const view = reader.current;
      if (!view) return;
      const step = scrollStep(top, view.scrollHeight - view.clientHeight, live.current.speed, now - last);
      last = now;
      top = step.top;
      view.scrollTop = top;
      if (step.stop) return setScrolling(false);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [scrolling]);

  useEffect(() => {
    if (editing) editor.current?.focus();
  }, [editing]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = teleprompterKeyAction(e, live.current.editing);
      if (!action) return;
      e.preventDefault();
      if (action === "save") void save();
      else if (action === "close") void close();
      else if (action === "toggle-scroll") toggleScroll();
      else toTop();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div class="tp-view" style={{ opacity: brightness / 100 }}>
      <header class="tp-header" onPointerDown={dragWindowOnPointerDown}>
        <span class="tp-badge" title="不出现在珂梵自己的录屏与截图中，其他录屏软件仍可录到">◉ 录屏隐形提词器</span>
        <span class="tp-private">珂梵录屏与截图中不出现</span>
        <span class="tp-actions">
          <button type="button" onClick={toggleScroll}>{scrolling ? "⏸ 暂停" : "▶ 滚动"}</button>
          <button type="button" onClick={toTop}>⤒ 回顶</button>
          <button type="button" onClick={() => (editing ? void save() : startEditing())}>{editing ? "✔ 完成" : "✎ 改稿"}</button>
          <button type="button" class="tp-close" title="关闭" onClick={() => void close()}>✕</button>
        </span>
      </header>
      {editing ? (
        <textarea
          ref={editor}
          class="tp-editor"
          value={draft}
          placeholder="粘贴或输入您的演讲提纲、教程步骤或口播文案（Ctrl+Enter 保存，Space 自动滚动）…"
          onInput={(e) => {
            const value = (e.target as HTMLTextAreaElement).value;
            live.current.draft = value;
            setDraft(value);
          }}
        />
      ) : (
        <div class="tp-reader" ref={reader}>
          <div class="tp-focus-line" />
          <div class="tp-text" style={{ fontSize: `${fontSize}px` }}>
            {text || <span class="tp-empty">{TELEPROMPTER_EMPTY_TEXT}</span>}
          </div>
        </div>
      )}
      <footer class="tp-footer">
        <Slider label="速度" value={speed} shown={`${speed}`} min={15} max={120} step={3} onChange={setSpeed} />
        <Slider label="字号" value={fontSize} shown={`${fontSize}px`} min={14} max={34} step={1} onChange={setFontSize} />
        <Slider label="亮度" value={brightness} shown={`${brightness}%`} min={45} max={100} step={5} onChange={setBrightness} />
        <span class="tp-hint">Space 滚/停 · Esc 关闭</span>
      </footer>
    </div>
  );
}

interface SliderProps {
  label: string;
  value: number;
  shown: string;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}

function Slider({ label, value, shown, min, max, step, onChange }: SliderProps) {
  return (
    <label class="tp-slider">
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        // The keys belong to the teleprompter, not to the slider under focus.
        tabIndex={-1}
        onInput={(e) => onChange(Number((e.target as HTMLInputElement).value))}
      />
      <span class="tp-value">{shown}</span>
    </label>
  );
}
