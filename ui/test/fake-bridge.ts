// A stand-in for the bridge the shell injects: records calls and delivers events by hand.
import { vi } from "vitest";

export interface Call {
  name: string;
  args: unknown;
}

export function installBridge(answer: (name: string, args: unknown) => unknown = () => null) {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(message: { event: string; payload: unknown }) => void>>();
  const shellUnlisten = vi.fn();
  window.__CORVANE__ = {
    invokeKey: "k",
    windowLabel: "main",
    mediaBase: "http://127.0.0.1:43121/tok",
    invoke: (name, args) => {
      calls.push({ name, args });
      try {
        return Promise.resolve(answer(name, args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: (event, callback) => {
      const set = listeners.get(event) ?? new Set();
      set.add(callback);
      listeners.set(event, set);
      return () => {
        shellUnlisten(event);
        set.delete(callback);
      };
    },
  };
  // As the shell delivers them: the name and the payload together.
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((cb) => cb({ event, payload }));
  return { calls, emit, shellUnlisten, listenerCount: (event: string) => listeners.get(event)?.size ?? 0 };
}
