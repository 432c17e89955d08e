// What the toast card shows, kept apart from the view so the rules are testable without a DOM.

export interface ToastPayload {
  title?: unknown;
  subtitle?: unknown;
  kind?: unknown;
}

export interface ToastCard {
  title: string;
  subtitle: string;
  kind: string;
}

export const INITIAL_TOAST: ToastCard = { title: "珂梵 Corvane", subtitle: "操作已完成", kind: "success" };

// How long a card stays visible after the latest toast; the window itself hides at 2.2 s.
export const TOAST_VISIBLE_MS = 2100;

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function cardFromPayload(payload: ToastPayload | null | undefined): ToastCard {
  const title = text(payload?.title);
  const kind = text(payload?.kind);
  return { title: title || "珂梵 Corvane", subtitle: text(payload?.subtitle), kind: kind || "success" };
}

// The toast the window was created with, from its own address; none when the title is blank.
export function cardFromAddress(search: string): ToastCard | null {
  const params = new URLSearchParams(search);
  const title = (params.get("title") ?? "").trim();
  if (!title) return null;
  return cardFromPayload({ title, subtitle: params.get("subtitle") ?? "", kind: params.get("kind") || "info" });
}

export interface ToastLook {
  icon: string;
  tone: "warning" | "info" | "success";
}

export function toastLook(kind: string): ToastLook {
  if (kind === "warning") return { icon: "alert-triangle", tone: "warning" };
  if (kind === "info") return { icon: "info", tone: "info" };
  return { icon: "check", tone: "success" };
}

// The frames a page may take to show its card before the card counts as painted anyway.
export const PAINT_FRAME_LIMIT = 30;

// Resolves true once the card is shown (its fade-in begun) and that frame has reached the screen
// (a paint shows with the frame after the one it was made in), or false after PAINT_FRAME_LIMIT
// frames. The fade itself is not waited for: it plays on screen, from the map on.
export function whenCardPainted(
  card: () => HTMLElement | null,
  nextFrame: (fn: () => void) => void = requestAnimationFrame,
): Promise<boolean> {
  return new Promise((resolve) => {
    let frames = 0;
    const check = () => {
      const el = card();
      const shown = !!el && el.classList.contains("is-visible");
      frames += 1;
      if (shown || frames >= PAINT_FRAME_LIMIT) nextFrame(() => resolve(shown));
      else nextFrame(check);
    };
    nextFrame(check);
  });
}
