// The page's only road to the native core: commands, events and the custom-scheme addresses.
import { isPreviewBuild } from "./build-mode";

export type CommandArgs = Record<string, unknown>;
export type ByteBody = Uint8Array | ArrayBuffer;

// What the shell injects into every page before any page script runs.
interface CorvaneBridge {
  invokeKey: string;
  windowLabel: string;
  mediaBase: string;
  invoke(name: string, args: CommandArgs | ByteBody): Promise<unknown>;
  // The shell calls back with the event's name and its payload.
  listen(event: string, callback: (message: { event: string; payload: unknown }) => void): () => void;
}

declare global {
  interface Window {
    __CORVANE__?: CorvaneBridge;
  }
}

function bridge(): CorvaneBridge | undefined {
  const candidate = typeof window === "undefined" ? undefined : window.__CORVANE__;
  return candidate && typeof candidate.invoke === "function" ? candidate : undefined;
}

export function isInsideShell(): boolean {
  return bridge() !== undefined;
}

// Whether a wrapper should answer by itself: only a preview build, and only outside the shell.
export function answersLocally(): boolean {
  return isPreviewBuild() && !isInsideShell();
}

export const NO_BRIDGE_ERROR = "未连接到桌面客户端";

export function invokeCommand<T = unknown>(name: string, args: CommandArgs | ByteBody = {}): Promise<T> {
  const shell = bridge();
  if (!shell) return Promise.reject(NO_BRIDGE_ERROR);
  return shell.invoke(name, args) as Promise<T>;
}

export type Unlisten = () => void;

export async function listenEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const shell = bridge();
  if (!shell) return () => {};
  let active = true;
  const unlistenShell = shell.listen(event, (message) => {
    if (active) handler(message?.payload as T);
  });
  return () => {
    // Stop delivery on our side first so that nothing already queued reaches the view.
    active = false;
    unlistenShell();
  };
}

export function isWindowsUserAgent(): boolean {
  return typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent ?? "");
}

function schemeUrl(route: string, id: string | null | undefined, windowsForm?: boolean): string {
  if (!id) return "";
  const windows = windowsForm ?? isWindowsUserAgent();
  const origin = windows ? "http://corvane.localhost" : "corvane://localhost";
  return `${origin}/${route}/${encodeURIComponent(id)}`;
}

export function frameUrl(frameId: string | null | undefined, windowsForm?: boolean): string {
  return schemeUrl("frame", frameId, windowsForm);
}

export function thumbUrl(frameId: string | null | undefined): string {
  return schemeUrl("thumb", frameId);
}

// <video> and <audio> cannot load from a custom scheme in our web view, so media goes through the
// shell's loopback server when there is one.
export function mediaUrl(mediaId: string | null | undefined): string {
  if (!mediaId) return "";
  const base = bridge()?.mediaBase;
  if (base) return `${base}/media/${encodeURIComponent(mediaId)}`;
  return schemeUrl("media", mediaId);
}

export function buildBinaryBody(metadata: unknown, pixels: Uint8Array = new Uint8Array(0)): Uint8Array {
  const json = new TextEncoder().encode(JSON.stringify(metadata));
  const body = new Uint8Array(4 + json.length + pixels.length);
  new DataView(body.buffer).setUint32(0, json.length, true);
  body.set(json, 4);
  body.set(pixels, 4 + json.length);
  return body;
}

// The text a view shows for a failed call, after its own prefix.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
