// Input the native side held while the page was not ready yet (from the capture key until the
// page showed the session), given to the page in order as the browser would have given it: each
// press, move, release, wheel step and key goes as DOM events to what lies under the pointer (or
// has the focus) at that moment, so the page's own handlers are the only ones that act on it.
export interface HeldInput {
  kind: "press" | "doublePress" | "release" | "motion" | "scroll" | "key";
  x: number;
  y: number;
  button: number; // 1 left, 2 middle, 3 right
  dx: number;
  dy: number;
  key: string;
  shift: boolean;
  ctrl: boolean;
  alt: boolean;
  meta: boolean;
}

// DOM button numbers and `buttons` bits of the X buttons 1, 2 and 3.
const DOM_BUTTON: Record<number, number> = { 1: 0, 2: 1, 3: 2 };
const BUTTON_BIT: Record<number, number> = { 1: 1, 2: 4, 3: 2 };
const WHEEL_STEP_PX = 53;

// Lets the view render what the last event changed (its renders run as microtasks), so that the
// next event finds the page's elements as they then are.
const settle = async () => {
  await Promise.resolve();
  await Promise.resolve();
};

// A drag is handed over in as many rounds as it took the page to take them (its press in one, its
// last moves and its release in the next): what is pressed, and on what, carries over between them.
interface Gesture {
  buttons: number;
  pressed: Element | null; // takes the moves and the release of a press, as pointer capture does
  doublePressed: boolean;
}
const gestures = new WeakMap<Document, Gesture>();

export async function replayHeldInput(events: HeldInput[], doc: Document = document): Promise<void> {
  const gesture = gestures.get(doc) ?? { buttons: 0, pressed: null, doublePressed: false };
  gestures.set(doc, gesture);
  if (gesture.pressed && !gesture.pressed.isConnected) gesture.pressed = null;
  for (const e of events) {
    let { buttons, pressed, doublePressed } = gesture;
    const under = doc.elementFromPoint(e.x, e.y) ?? doc.body;
    const mods = { shiftKey: e.shift, ctrlKey: e.ctrl, altKey: e.alt, metaKey: e.meta };
    const at = { clientX: e.x, clientY: e.y, screenX: e.x, screenY: e.y };
    const base = { bubbles: true, cancelable: true, composed: true, view: doc.defaultView, ...mods, ...at };
    const pointer = (type: string, target: Element, button: number) =>
      target.dispatchEvent(new PointerEvent(type, { ...base, button, buttons, pointerId: 1, pointerType: "mouse", isPrimary: true }));
    const mouse = (type: string, target: Element, button: number, detail = 1) =>
      target.dispatchEvent(new MouseEvent(type, { ...base, button, buttons, detail }));
    const button = DOM_BUTTON[e.button] ?? 0;
    switch (e.kind) {
      case "press":
      case "doublePress":
        if (e.kind === "doublePress") {
          doublePressed = true;
          break;
        }
        buttons |= BUTTON_BIT[e.button] ?? 0;
        pressed = under;
        pointer("pointerdown", under, button);
        mouse("mousedown", under, button);
        if (e.button === 3) mouse("contextmenu", under, button);
        break;
      case "release": {
        buttons &= ~(BUTTON_BIT[e.button] ?? 0);
        const target = pressed ?? under;
        pointer("pointerup", target, button);
        mouse("mouseup", target, button);
        if (e.button === 1 && (target === under || target.contains(under))) {
          mouse("click", target, button, doublePressed ? 2 : 1);
          if (doublePressed) mouse("dblclick", target, button, 2);
        }
        doublePressed = false;
        pressed = null;
        break;
      }
      case "motion":
        pointer("pointermove", pressed ?? under, -1);
        break;
      case "scroll":
        under.dispatchEvent(new WheelEvent("wheel", { ...base, deltaX: e.dx * WHEEL_STEP_PX, deltaY: e.dy * WHEEL_STEP_PX, deltaMode: 0 }));
        break;
      case "key": {
        const target = doc.activeElement ?? doc.body;
        target.dispatchEvent(new KeyboardEvent("keydown", { ...base, key: e.key }));
        target.dispatchEvent(new KeyboardEvent("keyup", { ...base, key: e.key }));
        break;
      }
    }
    Object.assign(gesture, { buttons, pressed, doublePressed });
    await settle();
  }
  // Answered once a frame showing it has been drawn: the page draws frames again, so input given
  // to it from now on reaches it at once and in order.
  await nextFrame(doc);
}

const nextFrame = (doc: Document) =>
  new Promise<void>((resolve) => {
    const view = doc.defaultView;
    if (!view?.requestAnimationFrame) return resolve();
    view.requestAnimationFrame(() => resolve());
  });
