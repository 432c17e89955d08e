// Turns a key press of the shortcut recorder into an accelerator text ("CommandOrControl+Shift+D").
export interface KeyLike {
  key?: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

const IGNORED = new Set(["Control", "Shift", "Alt", "Meta", "OS", "CapsLock", "NumLock", "ScrollLock", "Escape", "Tab"]);
const NAMED = new Set([
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Enter",
  "Backspace",
  "Delete",
  "Insert",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "PrintScreen",
]);

const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/i;

export function acceleratorKeyName(event: KeyLike): string | null {
  const key = event.key;
  if (!key || IGNORED.has(key)) return null;
  if (FUNCTION_KEY.test(key)) return key.toUpperCase();
  const code = event.code ?? "";
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (key.length === 1 && /[\p{L}\p{N}]/u.test(key)) return key.toUpperCase();
  if (key === " " || key === "Spacebar") return "Space";
  return NAMED.has(key) ? key : null;
}

export function acceleratorFromKeyEvent(event: KeyLike): string | null {
  const name = acceleratorKeyName(event);
  if (name === null) return null;
  const modifiers: string[] = [];
  if (event.ctrlKey || event.metaKey) modifiers.push("CommandOrControl");
  if (event.altKey) modifiers.push("Alt");
  if (event.shiftKey) modifiers.push("Shift");
  if (modifiers.length === 0) return FUNCTION_KEY.test(name) || name === "PrintScreen" ? name : null;
  return [...modifiers, name].join("+");
}

// Input-method composition: the key belongs to the IME, not to us.
export function isComposing(event: { isComposing?: boolean; keyCode?: number }): boolean {
  return event.isComposing === true || event.keyCode === 229;
}
