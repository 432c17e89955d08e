// The document's colour theme: `data-theme` on the document element, "light" or "dark".
export type ResolvedTheme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

let systemListener: { query: MediaQueryList; listener: (e: MediaQueryListEvent) => void } | null = null;

function darkQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(DARK_QUERY);
}

export function applyThemeMode(mode: unknown): ResolvedTheme {
  const query = darkQuery();
  const resolved: ResolvedTheme = mode === "light" || mode === "dark" ? mode : query?.matches ? "dark" : "light";
  const root = document.documentElement;
  root.setAttribute("data-theme", resolved);
  if (systemListener) {
    systemListener.query.removeEventListener("change", systemListener.listener);
    systemListener = null;
  }
  if (mode === "system" && query) {
    const listener = (e: MediaQueryListEvent) => root.setAttribute("data-theme", e.matches ? "dark" : "light");
    query.addEventListener("change", listener);
    systemListener = { query, listener };
  }
  return resolved;
}
