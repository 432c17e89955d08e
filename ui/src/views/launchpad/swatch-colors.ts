// What the swatch panel derives from a colour: contrast against white and black text, the five-step
// light and dark scale, the Tailwind token, and the CSS and JSON exports of the whole list.
import { tailwindToken } from "../overlay/color";

export interface Swatch {
  id: string;
  hex: string;
  rgb: string;
  hsl: string;
  createdAt: number;
  tailwind?: string;
}

export type SwatchFormat = "hex" | "hex_no_hash" | "rgb" | "hsl" | "tailwind";

type Rgb = [number, number, number];

export function parseHex(hex: string): Rgb {
  let t = hex.trim().replace("#", "");
  if (t.length === 3) t = [...t].map((c) => c + c).join("");
  const n = (i: number) => parseInt(t.slice(i, i + 2), 16) || 0;
  return [n(0), n(2), n(4)];
}

const clampByte = (c: number) => Math.min(255, Math.max(0, Math.round(c)));

export function writeHex([r, g, b]: Rgb): string {
  return "#" + [r, g, b].map((c) => clampByte(c).toString(16).padStart(2, "0")).join("").toUpperCase();
}

function luminance(rgb: Rgb): number {
  const [r, g, b] = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: Rgb, b: Rgb): number {
  const [la, lb] = [luminance(a), luminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export type ContrastLevel = "AAA" | "AA" | "FAIL";

export interface ContrastInfo {
  onWhite: number;
  onBlack: number;
  whiteLevel: ContrastLevel;
  blackLevel: ContrastLevel;
  preferredText: "#FFFFFF" | "#0F172A";
}

const level = (ratio: number): ContrastLevel => (ratio >= 7 ? "AAA" : ratio >= 4.5 ? "AA" : "FAIL");
const twoDecimals = (v: number) => Math.round(v * 100) / 100;

export function contrastInfo(hex: string): ContrastInfo {
  const colour = parseHex(writeHex(parseHex(hex)));
  const onWhite = twoDecimals(contrast(colour, [255, 255, 255]));
  const onBlack = twoDecimals(contrast(colour, [0, 0, 0]));
  return {
    onWhite,
    onBlack,
    whiteLevel: level(onWhite),
    blackLevel: level(onBlack),
    preferredText: onWhite >= onBlack ? "#FFFFFF" : "#0F172A",
  };
}

export function colorScale(hex: string): Array<{ label: string; hex: string }> {
  const c = parseHex(hex).map(clampByte) as Rgb;
  const lighten = (u: number) => writeHex(c.map((v) => v + (255 - v) * u) as Rgb);
  const darken = (u: number) => writeHex(c.map((v) => v * (1 - u)) as Rgb);
  return [
    { label: "+40%", hex: lighten(0.4) },
    { label: "+20%", hex: lighten(0.2) },
    { label: "原色", hex: writeHex(c) },
    { label: "-20%", hex: darken(0.2) },
    { label: "-40%", hex: darken(0.4) },
  ];
}

// The overlay's nearest-palette rule on the colour written back as six digits.
export function swatchTailwind(hex: string): string {
  return tailwindToken(writeHex(parseHex(hex)));
}

const withoutHash = (hex: string) => hex.replace(/^#/, "");

export function formatSwatch(swatch: Swatch, format: string): string {
  switch (format) {
    case "hex_no_hash":
      return withoutHash(swatch.hex);
    case "rgb":
      return swatch.rgb;
    case "hsl":
      return swatch.hsl;
    case "tailwind":
      return swatch.tailwind?.trim() ? swatch.tailwind : swatchTailwind(swatch.hex);
    default:
      return swatch.hex;
  }
}

export function swatchesCss(swatches: Swatch[]): string {
  const lines = swatches.map((s, i) => `  --corvane-color-${i + 1}: ${s.hex}; /* ${s.rgb} | ${s.hsl} */`);
  return ":root {\n" + lines.join("\n") + "\n}";
}

export function swatchesJson(swatches: Swatch[]): string {
  return JSON.stringify(
    swatches.map((s) => ({ hex: s.hex, hexNoHash: withoutHash(s.hex), rgb: s.rgb, hsl: s.hsl })),
    null,
    2,
  );
}
