// The corner toast: one card with an icon badge, a title and a subtitle. The native side shows
// and hides the window; the card fades itself out just before the window goes.
import { useEffect, useRef, useState } from "preact/hooks";
import { listenEvent, type Unlisten } from "../../client";
import { Icon } from "../../theme/icon";
import {
  cardFromAddress,
  cardFromPayload,
  INITIAL_TOAST,
  TOAST_VISIBLE_MS,
  toastLook,
  whenCardPainted,
  type ToastCard,
  type ToastPayload,
} from "./toast-state";
import "./toast-view.css";

export function ToastView() {
  const [card, setCard] = useState<ToastCard>(INITIAL_TOAST);
  const [visible, setVisible] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    const show = (next: ToastCard) => {
      setCard(next);
      setVisible(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setVisible(false), TOAST_VISIBLE_MS);
    };
    const first = cardFromAddress(window.location.search);
    if (first) show(first);
    // The native side keeps a newly shown window covered until this answers.
    const host = window as unknown as { __corvaneToastPainted?: () => Promise<boolean> };
    host.__corvaneToastPainted = () => whenCardPainted(() => cardRef.current);
    listenEvent<ToastPayload>("toast-show", (payload) => show(cardFromPayload(payload))).then(
      (stop) => (alive ? (unlisten = stop) : stop()),
      () => undefined,
    );
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => {
      alive = false;
      unlisten?.();
      if (timer.current) clearTimeout(timer.current);
      document.removeEventListener("contextmenu", noMenu);
      delete host.__corvaneToastPainted;
    };
  }, []);

  const look = toastLook(card.kind);
  return (
    <div class="cv-toast-stage" role="status" aria-live="polite" aria-label="珂梵 Corvane 操作反馈提示">
      <div ref={cardRef} class={`cv-toast-card ${visible ? "is-visible" : ""}`}>
        <span class={`cv-toast-badge is-${look.tone}`}>
          <Icon name={look.icon} size={14} />
        </span>
        <span class="cv-toast-text">
          <span class="cv-toast-title">{card.title}</span>
          {card.subtitle ? <span class="cv-toast-subtitle">{card.subtitle}</span> : null}
        </span>
      </div>
    </div>
  );
}
