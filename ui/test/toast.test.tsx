import { readFileSync } from "node:fs";
import path from "node:path";
import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { viewComponent } from "../src/shell/views";
import { cardFromAddress, cardFromPayload, PAINT_FRAME_LIMIT, toastLook, whenCardPainted } from "../src/views/toast/toast-state";
import { ToastView } from "../src/views/toast/toast-view";
import { installBridge } from "./fake-bridge";

describe("toast card rules", () => {
  it.each([
    [{ title: "已保存", subtitle: "/tmp/a.png", kind: "warning" }, { title: "已保存", subtitle: "/tmp/a.png", kind: "warning" }],
    [{ title: "", subtitle: "x" }, { title: "珂梵 Corvane", subtitle: "x", kind: "success" }],
    [{}, { title: "珂梵 Corvane", subtitle: "", kind: "success" }],
    [null, { title: "珂梵 Corvane", subtitle: "", kind: "success" }],
    [{ title: 5, subtitle: ["x"], kind: null }, { title: "珂梵 Corvane", subtitle: "", kind: "success" }],
  ])("payload %j shows %j", (payload, card) => {
    expect(cardFromPayload(payload as never)).toEqual(card);
  });

  it.each([
    ["?view=toast&title=%E5%B7%B2%E5%A4%8D%E5%88%B6&subtitle=&kind=", { title: "已复制", subtitle: "", kind: "info" }],
    ["?view=toast&title=A&subtitle=B&kind=warning", { title: "A", subtitle: "B", kind: "warning" }],
    ["?view=toast&title=%20%20&subtitle=B", null],
    ["?view=toast", null],
  ])("address %s starts with %j", (search, card) => {
    expect(cardFromAddress(search)).toEqual(card);
  });

  it.each([
    ["warning", "alert-triangle"],
    ["info", "info"],
    ["success", "check"],
    ["anything", "check"],
  ])("kind %s draws %s", (kind, icon) => {
    expect(toastLook(kind).icon).toBe(icon);
  });
});

describe("toast view", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("is the view for the toast window", () => {
    expect(viewComponent("toast")).toBe(ToastView);
  });

  it("shows every toast-show payload as text and fades 2.1 s after the latest", async () => {
    const bridge = installBridge();
    const el = document.createElement("div");
    document.body.appendChild(el);
    render(<ToastView />, el);
    await vi.runOnlyPendingTimersAsync();
    const card = () => el.querySelector(".cv-toast-card")!;
    expect(card().classList.contains("is-visible")).toBe(false);

    bridge.emit("toast-show", { title: "<b>x</b>", subtitle: "", kind: "warning" });
    await vi.advanceTimersByTimeAsync(0);
    expect(card().classList.contains("is-visible")).toBe(true);
    expect(el.querySelector("b")).toBeNull();
    expect(el.querySelector(".cv-toast-title")!.textContent).toBe("<b>x</b>");
    expect(el.querySelector(".cv-toast-subtitle")).toBeNull();

    await vi.advanceTimersByTimeAsync(1500);
    bridge.emit("toast-show", { title: "二", subtitle: "副标题", kind: "info" });
    await vi.advanceTimersByTimeAsync(1500);
    expect(card().classList.contains("is-visible")).toBe(true) ;
    expect(el.querySelector(".cv-toast-subtitle")!.textContent).toBe("副标题");
    await vi.advanceTimersByTimeAsync(700);
    expect(card().classList.contains("is-visible")).toBe(false);
  });
});

describe("a long refusal", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.head.innerHTML = "";
    document.body.innerHTML = "";
  });

  // The page's own stylesheet, as the window applies it.
  const sheet = readFileSync(path.join(__dirname, "..", "src", "views", "toast", "toast-view.css"), "utf8");
  const refusal = "无法打开图片文件: 暂无法解码 DNG 图片：解码子进程异常退出（信号 11），该文件可能已损坏或不受支持";

  it("is told whole: the subtitle wraps in the 16 px lines the window is sized for, while the title keeps one", async () => {
    const style = document.createElement("style");
    style.textContent = sheet;
    document.head.appendChild(style);
    const bridge = installBridge();
    const el = document.createElement("div");
    document.body.appendChild(el);
    render(<ToastView />, el);
    await vi.runOnlyPendingTimersAsync();
    bridge.emit("toast-show", { title: "图片无法打开", subtitle: refusal, kind: "warning" });
    await vi.advanceTimersByTimeAsync(0);
    const subtitle = el.querySelector<HTMLElement>(".cv-toast-subtitle")!;
    const title = el.querySelector<HTMLElement>(".cv-toast-title")!;
    expect(subtitle.textContent).toBe(refusal);
    const s = getComputedStyle(subtitle);
    expect(s.whiteSpace).not.toBe("nowrap");
    expect(s.lineHeight).toBe("16px");
    expect(getComputedStyle(title).whiteSpace).toBe("nowrap");
  });
});

describe("when the first card counts as painted", () => {
  // Frames run by hand: each call of `frame()` runs what the last frame queued.
  function frames() {
    let queued: Array<() => void> = [];
    const next = (fn: () => void) => void queued.push(fn);
    const frame = () => {
      const run = queued;
      queued = [];
      run.forEach((fn) => fn());
    };
    return { next, frame };
  }

  it("counts the card painted one frame after its fade-in begins, without waiting for the fade", async () => {
    const el = document.createElement("div");
    el.style.opacity = "0";
    const { next, frame } = frames();
    let answer: boolean | null = null;
    void whenCardPainted(() => el, next).then((v) => (answer = v));
    frame();
    frame();
    await Promise.resolve();
    expect(answer).toBeNull();
    el.classList.add("is-visible");
    frame();
    await Promise.resolve();
    expect(answer).toBeNull();
    frame();
    await Promise.resolve();
    expect(answer).toBe(true);
  });

  it("gives up after its frame limit so that a cover never stays", async () => {
    const { next, frame } = frames();
    let answer: boolean | null = null;
    void whenCardPainted(() => null, next).then((v) => (answer = v));
    for (let i = 0; i <= PAINT_FRAME_LIMIT; i += 1) frame();
    await Promise.resolve();
    expect(answer).toBe(false);
  });
});
