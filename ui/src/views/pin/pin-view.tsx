// The page of a pin window: the pinned image or text card drawn with the pin's transforms, its
// badges and hover bar, and the mouse, wheel, keys and menu choices turned into pin commands. The
// page shows the record it last received; every change goes through the native side.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, frameUrl, invokeCommand, listenEvent, type Unlisten } from "../../client";
import type { QrScanResult } from "../../client/commands/mainui";
import { invokeShell, openExternalUrl } from "../../client/shell-services";
import {
  actionForKey, frameShrink, isSmallWindow, nudgeStep, NOTICE_MS, planTransform, sizeClass, snapRotation, stepOpacity, LOCKED_NOTE,
  type PinMeta,
} from "./pin-state";
import { savePinImage } from "./pin-save";
import "./pin-view.css";

function pinImageUrl(pin: PinMeta): string {
  const shrink = frameShrink(pin.scale);
  return frameUrl(pin.frameId) + (shrink > 1 ? `?shrink=${shrink}` : "");
}

interface Props {
  pinId?: string;
}

function useWindowSize() {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const on = () =>
      setSize((was) =>
        was.width === window.innerWidth && was.height === window.innerHeight
          ? was
          : { width: window.innerWidth, height: window.innerHeight },
      );
    window.addEventListener("resize", on);
    // Effects run after a paint, which an unmapped window may not have for a while: a resize that
    // came between the first render and now has no event left to tell of it.
    on();
    return () => window.removeEventListener("resize", on);
  }, []);
  return size;
}

export function PinView({ pinId = "" }: Props) {
  const [pin, setPin] = useState<PinMeta | null>(null);
  const [hovered, setHovered] = useState(false);
  const [notice, setNotice] = useState("");
  const [qrResult, setQrResult] = useState<QrScanResult | null>(null);
  const pinRef = useRef<PinMeta | null>(null);
  const qrRef = useRef<QrScanResult | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { width, height } = useWindowSize();

  const keep = (next: PinMeta | null) => {
    pinRef.current = next;
    setPin(next);
  };
  const note = (text: string) => {
    setNotice(text);
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(""), NOTICE_MS);
  };
  const showQr = (next: QrScanResult | null) => {
    qrRef.current = next;
    setQrResult(next);
  };
  const refresh = () =>
    invokeCommand<PinMeta | null>("get_pin_meta", { pinId }).then((m) => keep(m), () => undefined);

  const transform = async (args: Record<string, unknown>) => {
    keep(await invokeCommand<PinMeta>("update_pin_transform", { pinId, ...args }));
  };

  const run = async (action: string) => {
    const current = pinRef.current;
    if (!current) return;
    try {
      const plan = planTransform(action, current);
      if (plan) {
        if (plan.args) await transform(plan.args);
        if (plan.note) note(plan.note);
        return;
      }
      switch (action) {
        case "close": await invokeCommand("close_pin_window", { pinId }); return;
        case "copy_text":
        case "copy":
          if (current.isTextCard && current.cardText) {
            await invokeCommand("copy_text_to_clipboard", { text: current.cardText });
            note(action === "copy" ? "已复制贴图文字" : "已复制文字内容");
          } else {
            await invokeCommand("copy_pin_image", { pinId });
            note("已复制贴图");
          }
          return;
        case "save":
        case "save_beautify": {
          const said = await savePinImage(pinId, action);
          if (said) note(said);
          return;
        }
        case "re_annotate": await invokeCommand("re_annotate_pin", { pinId }); return;
        case "ocr": await invokeCommand("ocr_pin_image", { pinId }); return;
        case "qr": {
          const result = await invokeCommand<QrScanResult>("scan_qr_on_pin", { pinId });
          if (result?.items?.length) showQr(result);
          else note("未检测到二维码");
          return;
        }
        case "move_to_split_dock":
          await invokeCommand("add_item_to_split_dock", { sourceKind: "pin", sourceId: pinId, text: null });
          return;
        case "compare_pin":
          await invokeCommand("open_split_compare", {
            leftSourceKind: "pin",
            leftSourceId: pinId,
            rightSourceKind: null,
            rightSourceId: null,
            mode: "curtain",
          });
          return;
        case "enable_click_through":
          keep(await invokeCommand<PinMeta>("set_pin_click_through", { pinId, enabled: true }));
          note("穿透已开启 · Ctrl+Shift+T 恢复");
          return;
        case "toggle_click_through": {
          const on = !current.clickThrough;
          keep(await invokeCommand<PinMeta>("set_pin_click_through", { pinId, enabled: on }));
          note(on ? "穿透已开启 · Ctrl+Shift+T 恢复" : "已取消鼠标穿透");
          return;
        }
        case "opacity_up":
        case "opacity_down": {
          const opacity = stepOpacity(current.opacity, action === "opacity_up" ? 0.08 : -0.08);
          await transform({ opacity });
          note(`透明度 ${Math.round(opacity * 100)}%`);
          return;
        }
        default: return;
      }
    } catch (e) {
      note(errorText(e));
    }
  };
  const runRef = useRef(run);
  runRef.current = run;

  const openMenu = () =>
    invokeCommand("show_pin_context_menu", { pinId }).catch((e) => note("菜单打开失败：" + errorText(e)));

  useEffect(() => {
    let alive = true;
    const stops: Unlisten[] = [];
    const hold = (p: Promise<Unlisten>) => p.then((s) => (alive ? stops.push(s) : s()), () => undefined);
    hold(listenEvent<PinMeta>("pin-updated", (m) => m && m.pinId === pinId && keep(m)));
    hold(listenEvent<unknown>("pins-updated", () => void refresh()));
    hold(
      listenEvent<{ pinId: string; action: string }>("pin-context-action", (p) => {
        if (p && p.pinId === pinId) void runRef.current(p.action);
      }),
    );
    void refresh();
    const onKey = (e: KeyboardEvent) => {
      const action = actionForKey({ key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey });
      if (!action) return;
      if (action === "copy" && window.getSelection()?.toString()) return;
      e.preventDefault();
      // Esc closes the QR results first; the next one closes the pin.
      if (e.key === "Escape" && qrRef.current) return showQr(null);
      if (action === "nudge") {
        const current = pinRef.current;
        if (!current) return;
        if (current.locked) return note(LOCKED_NOTE);
        const { dx, dy } = nudgeStep(e.key, e.shiftKey);
        invokeCommand<PinMeta>("nudge_pin_position", { pinId, dx, dy }).then(keep, (err) => note(errorText(err)));
        return;
      }
      void runRef.current(action);
    };
    const noMenu = (e: Event) => e.preventDefault();
    window.addEventListener("keydown", onKey);
    document.addEventListener("contextmenu", noMenu);
    return () => {
      alive = false;
      stops.forEach((s) => s());
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("contextmenu", noMenu);
    };
  }, [pinId]);

  if (!pin) return <div class="cv-pin-stage" />;

  const onPress = (e: MouseEvent) => {
    if (e.button === 2) {
      void openMenu();
      return;
    }
    if (e.button !== 0 || pin.locked) return;
    const target = e.target as HTMLElement | null;
    if (target?.closest("button, .cv-pin-text-body, .cv-pin-qr")) return;
    invokeShell("window:start_dragging").catch(() => {});
  };
  const onWheel = (e: WheelEvent) => {
    if (pin.collapsed) return;
    e.preventDefault();
    const up = e.deltaY < 0;
    if (e.ctrlKey) void run(up ? "opacity_up" : "opacity_down");
    else if (!pin.thumbnailMode) void run(up ? "zoom_in" : "zoom_out");
  };
  const onDouble = () => void run(pin.thumbnailMode ? "toggle_thumbnail" : "toggle_collapse");

  const noticeEl = notice ? <div class="cv-pin-notice">{notice}</div> : null;
  if (pin.collapsed) {
    return (
      <div class="cv-pin-stage">
        <div class="cv-pin-bar" onMouseDown={onPress} onDblClick={onDouble}>
          <span class="cv-pin-bar-title">📌 贴图 · {Math.round(pin.scale * 100)}%</span>
          <button class="cv-pin-bar-btn" onClick={() => void run("toggle_collapse")}>展开</button>
          <button class="cv-pin-bar-btn" onClick={() => void run("close")}>✕</button>
        </div>
        {noticeEl}
      </div>
    );
  }

  const angle = snapRotation(pin.rotationDeg);
  const sideways = angle === 90 || angle === 270;
  const klass = sizeClass(width, height);
  const small = isSmallWindow(width, height);
  const contentStyle = {
    width: sideways ? "100vh" : "100%",
    height: sideways ? "100vw" : "100%",
    transform: `translate(-50%, -50%) scaleX(${pin.flipHorizontal ? -1 : 1}) scaleY(${pin.flipVertical ? -1 : 1}) rotate(${angle}deg)`,
    opacity: pin.opacity,
    filter: pin.grayscale ? "grayscale(1)" : "none",
  };
  const showText = pin.isTextCard && !!pin.cardText;
  const bar = hovered && !pin.clickThrough && !pin.thumbnailMode;
  return (
    <div
      class={`cv-pin-stage is-${klass}`}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onMouseDown={onPress}
      onWheel={onWheel}
      onDblClick={onDouble}
    >
      <div class="cv-pin-content" style={contentStyle}>
        {showText ? (
          <div class="cv-pin-text">
            <div class="cv-pin-text-head">📝 剪贴板文字贴图</div>
            <div class="cv-pin-text-body">{pin.cardText}</div>
          </div>
        ) : (
          <img class={`cv-pin-image ${pin.thumbnailMode ? "is-cover" : ""}`} src={pinImageUrl(pin)} draggable={false} alt="" />
        )}
      </div>
      <div class="cv-pin-badges">
        {pin.locked && !pin.clickThrough ? <span class="cv-pin-badge">{small ? "🔒" : "🔒 已锁定 (L)"}</span> : null}
        {pin.thumbnailMode && !pin.clickThrough ? (
          <button class="cv-pin-badge" onClick={() => void run("toggle_thumbnail")}>⤢</button>
        ) : null}
        {pin.clickThrough ? <span class="cv-pin-badge is-through">{width < 200 ? "穿透中" : "穿透中 · Ctrl+Shift+T 恢复"}</span> : null}
      </div>
      {bar ? (
        <div class="cv-pin-toolbar">
          {klass === "full" && showText ? <button onClick={() => void run("copy_text")}>文字</button> : null}
          {klass === "full" ? <button onClick={() => void run("re_annotate")}>标注</button> : null}
          {klass !== "micro" ? <button onClick={() => void run("copy")}>复制</button> : null}
          {klass === "full" ? <button onClick={() => void run("save")}>保存</button> : null}
          {klass === "full" ? <button onClick={() => void run("ocr")}>OCR</button> : null}
          {klass !== "micro" ? <button onClick={() => void run("rotate_ccw")}>↺</button> : null}
          {klass !== "micro" ? <button onClick={() => void run("rotate_cw")}>↻</button> : null}
          <button title="更多操作 / 四方向旋转（右键独立菜单）" onClick={() => void openMenu()}>⋯</button>
          <button onClick={() => void run("close")}>✕</button>
        </div>
      ) : null}
      {qrResult ? <PinQrCard result={qrResult} note={note} close={() => showQr(null)} /> : null}
      {noticeEl}
    </div>
  );
}

// The codes the last scan of this pin found, over the image.
function PinQrCard({ result, note, close }: { result: QrScanResult; note: (text: string) => void; close: () => void }) {
  const copy = (text: string) =>
    invokeCommand("copy_text_to_clipboard", { text }).then(() => note("已复制"), (e) => note(errorText(e)));
  return (
    <div class="cv-pin-qr">
      <div class="cv-pin-qr-head">
        <span>二维码 ({result.items.length})</span>
        <button aria-label="关闭二维码结果" onClick={close}>✕</button>
      </div>
      {result.items.map((item, i) => (
        <div key={i} class="cv-pin-qr-item">
          <div class="cv-pin-qr-text">{item.displayTitle || item.rawValue}</div>
          {item.safeHttpUrl ? <div class="cv-pin-qr-url">{item.safeHttpUrl}</div> : null}
          <div class="cv-pin-qr-actions">
            <button onClick={() => void copy(item.rawValue)}>复制</button>
            {item.safeHttpUrl ? (
              <button onClick={() => void openExternalUrl(item.safeHttpUrl!).catch((e) => note(errorText(e)))}>打开 ↗</button>
            ) : null}
          </div>
        </div>
      ))}
    </div>
  );
}
