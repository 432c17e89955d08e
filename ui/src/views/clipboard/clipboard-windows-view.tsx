// The two small windows of the clipboard history: the popup at the cursor and the teleprompter.
export { ClipboardPopupView } from "./clipboard-popup-view";
export { TeleprompterView } from "./teleprompter-view";
