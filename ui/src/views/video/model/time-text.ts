// The studio's clock texts.

const pad2 = (n: number) => String(n).padStart(2, "0");

// "01:05.3" for 65,300 ms: minutes (two digits or more), seconds with one decimal.
export function timelineTime(ms: number): string {
  const tenths = Number.isFinite(ms) ? Math.max(0, Math.round(ms / 100)) : 0;
  const minutes = Math.floor(tenths / 600);
  const seconds = (tenths % 600) / 10;
  return `${pad2(minutes)}:${seconds.toFixed(1).padStart(4, "0")}`;
}

// "00:12.3" for 12.38 s: whole minutes and seconds, then the tenths digit (not rounded).
export function stepTime(seconds: number): string {
  const tenths = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds * 10 + 1e-6)) : 0;
  const minutes = Math.floor(tenths / 600);
  const whole = Math.floor((tenths % 600) / 10);
  return `${pad2(minutes)}:${pad2(whole)}.${tenths % 10}`;
}
