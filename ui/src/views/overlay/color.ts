// The colour under the cursor and its text forms.
export type ColorFormat = "hex" | "hex_no_hash" | "rgb" | "hsl" | "tailwind";
export const COLOR_FORMATS: ColorFormat[] = ["hex", "hex_no_hash", "rgb", "hsl", "tailwind"];
export const COLOR_FORMAT_LABELS: Record<ColorFormat, string> = {
  hex: "HEX",
  hex_no_hash: "无#",
  rgb: "RGB",
  hsl: "HSL",
  tailwind: "Tailwind",
};

export interface Sample {
  r: number;
  g: number;
  b: number;
  hex: string;
  rgb: string;
  hsl: string;
  tailwind: string;
}

const PALETTE: Array<[string, string]> = [
  ["white", "#FFFFFF"], ["black", "#000000"], ["slate-50", "#F8FAFC"], ["slate-100", "#F1F5F9"],
  ["slate-200", "#E2E8F0"], ["slate-300", "#CBD5E1"], ["slate-400", "#94A3B8"], ["slate-500", "#64748B"],
  ["slate-600", "#475569"], ["slate-700", "#334155"], ["slate-800", "#1E293B"], ["slate-900", "#0F172A"],
  ["slate-950", "#020617"], ["gray-200", "#E5E7EB"], ["gray-500", "#6B7280"], ["gray-800", "#1F2937"],
  ["red-400", "#F87171"], ["red-500", "#EF4444"], ["red-600", "#DC2626"], ["orange-400", "#FB923C"],
  ["orange-500", "#F97316"], ["amber-400", "#FBBF24"], ["amber-500", "#F59E0B"], ["yellow-400", "#FACC15"],
  ["lime-500", "#84CC16"], ["green-500", "#22C55E"], ["emerald-400", "#34D399"], ["emerald-500", "#10B981"],
  ["teal-500", "#14B8A6"], ["cyan-400", "#22D3EE"], ["cyan-500", "#06B6D4"], ["sky-400", "#38BDF8"],
  ["sky-500", "#0EA5E9"], ["blue-500", "#3B82F6"], ["blue-600", "#2563EB"], ["indigo-500", "#6366F1"],
  ["indigo-600", "#4F46E5"], ["violet-500", "#8B5CF6"], ["purple-500", "#A855F7"], ["fuchsia-500", "#D946EF"],
  ["pink-500", "#EC4899"], ["rose-500", "#F43F5E"],
];

export function tailwindToken(hex: string): string {
  const t = hex.trim().replace(/^#+/, "");
  if (!/^[0-9a-fA-F]{6}$/.test(t)) return `bg-[${hex}]`;
  const n = parseInt(t, 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  let best = "";
  let bestDistance = Infinity;
  for (const [name, colour] of PALETTE) {
    const m = parseInt(colour.slice(1), 16);
    const d = (r - ((m >> 16) & 255)) ** 2 + (g - ((m >> 8) & 255)) ** 2 + (b - (m & 255)) ** 2;
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return bestDistance < 1801 ? best : `bg-[#${t}]`;
}

export function hslText(r: number, g: number, b: number): string {
  const [rn, gn, bn] = [r / 255, g / 255, b / 255];
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === rn) h = (gn - bn) / d + (gn < bn ? 6 : 0);
    else if (max === gn) h = (bn - rn) / d + 2;
    else h = (rn - gn) / d + 4;
    h *= 60;
  }
  return `hsl(${Math.round(h)}, ${Math.round(s * 100)}%, ${Math.round(l * 100)}%)`;
}

export function makeSample(r: number, g: number, b: number): Sample {
  const hex = "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("").toUpperCase();
  return { r, g, b, hex, rgb: `rgb(${r}, ${g}, ${b})`, hsl: hslText(r, g, b), tailwind: tailwindToken(hex) };
}

export function formatSample(sample: Sample, format: string): string {
  switch (format) {
    case "hex_no_hash":
      return sample.hex.slice(1);
    case "rgb":
      return sample.rgb;
    case "hsl":
      return sample.hsl;
    case "tailwind":
      return sample.tailwind;
    default:
      return sample.hex;
  }
}

export function asColorFormat(value: unknown): ColorFormat {
  return (COLOR_FORMATS as string[]).includes(value as string) ? (value as ColorFormat) : "hex";
}

export function nextColorFormat(format: ColorFormat): ColorFormat {
  return COLOR_FORMATS[(COLOR_FORMATS.indexOf(format) + 1) % COLOR_FORMATS.length];
}
