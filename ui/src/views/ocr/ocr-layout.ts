// Reuse of recognised blocks by their positions alone: visual rows, a copy that keeps code
// indentation, a copy that merges broken lines, and a table rebuilt from the blocks with its
// TSV, CSV, Markdown and JSON forms (money and number cells optionally cleaned for summing).
import type { OcrTextBlock } from "../../client/commands/ocr";

export interface OcrRow {
  avgY: number;
  avgHeight: number;
  count: number;
  blocks: OcrTextBlock[];
}

export interface OcrTable {
  rows: string[][];
  colCount: number;
  tsv: string;
  csv: string;
  markdown: string;
  json: string;
  jsonObjects: Record<string, string | number>[];
  numericCellCount: number;
}

export const EMPTY_OCR_TABLE: OcrTable = {
  rows: [],
  colCount: 0,
  tsv: "",
  csv: "",
  markdown: "",
  json: "[]",
  jsonObjects: [],
  numericCellCount: 0,
};

const charWeight = (ch: string) => (ch.charCodeAt(0) > 127 ? 1.8 : 1);
const weightOf = (text: string) => [...text].reduce((sum, ch) => sum + charWeight(ch), 0);
const centre = (b: OcrTextBlock) => b.bounds.y + b.bounds.height / 2;

export function groupBlocksIntoRows(blocks: OcrTextBlock[]): OcrRow[] {
  const kept = blocks.filter((b) => b.text.trim() !== "");
  kept.sort((a, b) => {
    const d = centre(a) - centre(b);
    return Math.abs(d) <= 2 ? a.bounds.x - b.bounds.x : d;
  });
  const rows: OcrRow[] = [];
  for (const block of kept) {
    const h = Math.max(8, block.bounds.height);
    const c = block.bounds.y + h / 2;
    let best: OcrRow | null = null;
    let bestDistance = Infinity;
    for (const row of rows) {
      const distance = Math.abs(c - row.avgY);
      if (distance <= Math.max(6, 0.6 * Math.min(row.avgHeight, h)) && distance < bestDistance) {
        best = row;
        bestDistance = distance;
      }
    }
    if (best === null) {
      rows.push({ avgY: c, avgHeight: h, count: 1, blocks: [block] });
      continue;
    }
    best.avgY = (best.avgY * best.count + c) / (best.count + 1);
    best.avgHeight = (best.avgHeight * best.count + h) / (best.count + 1);
    best.count += 1;
    best.blocks.push(block);
  }
  rows.sort((a, b) => a.avgY - b.avgY);
  for (const row of rows) row.blocks.sort((a, b) => a.bounds.x - b.bounds.x);
  return rows;
}

export function estimateCharWidth(blocks: OcrTextBlock[]): number {
  let total = 0;
  let divisor = 0;
  for (const b of blocks) {
    const text = b.text.trim();
    if (text === "" || b.bounds.width <= 0) continue;
    const units = weightOf(text);
    if (units <= 0) continue;
    const perUnit = b.bounds.width / units;
    if (perUnit < 3 || perUnit > 48) continue;
    total += perUnit * units;
    divisor += units;
  }
  if (divisor === 0) return 8.5;
  return Math.min(28, Math.max(4, total / divisor));
}

export function buildIndentedText(blocks: OcrTextBlock[]): string {
  const rows = groupBlocksIntoRows(blocks);
  if (rows.length === 0) return "";
  const w = estimateCharWidth(blocks);
  const left = Math.min(...rows.map((r) => r.blocks[0].bounds.x));
  const lines: string[] = [];
  rows.forEach((row, i) => {
    if (i > 0) {
      const prev = rows[i - 1];
      if (row.avgY - prev.avgY > 2.15 * Math.max(10, (row.avgHeight + prev.avgHeight) / 2)) lines.push("");
    }
    const first = row.blocks[0];
    const n = Math.round(Math.max(0, first.bounds.x - left) / w);
    const indent = n <= 1 ? 0 : Math.min(24, Math.round(n / 2) * 2);
    let line = " ".repeat(indent) + first.text.trimEnd();
    let right = first.bounds.x + first.bounds.width;
    for (const b of row.blocks.slice(1)) {
      const gap = Math.max(0, b.bounds.x - right);
      line += " ".repeat(Math.max(1, Math.min(12, Math.round(gap / w)))) + b.text.trim();
      right = Math.max(right, b.bounds.x + b.bounds.width);
    }
    lines.push(line);
  });
  return lines.join("\n");
}

const isAsciiWordChar = (ch: string) => /^[A-Za-z0-9]$/.test(ch);

export function mergeLineBreaks(text: string): string {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  let out = "";
  for (const line of lines) {
    if (out !== "" && isAsciiWordChar(out[out.length - 1]) && isAsciiWordChar(line[0])) out += " ";
    out += line;
  }
  return out;
}

function findColumnAnchors(blocks: OcrTextBlock[]): number[] {
  const threshold = Math.max(18, 2.4 * estimateCharWidth(blocks));
  const xs = blocks
    .filter((b) => b.text.trim() !== "")
    .map((b) => b.bounds.x)
    .sort((a, b) => a - b);
  const anchors: number[] = [];
  for (const x of xs) {
    const last = anchors.length - 1;
    if (last < 0 || x > anchors[last] + threshold) anchors.push(x);
    else anchors[last] = (anchors[last] + x) / 2;
  }
  return anchors;
}

const CELL_BREAK = /\t|\s{2,}/;

function splitBlocksIntoCells(blocks: OcrTextBlock[]): OcrTextBlock[] {
  const out: OcrTextBlock[] = [];
  for (const block of blocks) {
    if (!CELL_BREAK.test(block.text)) {
      out.push(block);
      continue;
    }
    // Segments with their UTF-16 start, so each gets the horizontal share of its characters.
    const segments: { text: string; start: number }[] = [];
    const re = /\t+|\s{2,}/g;
    let from = 0;
    for (const m of block.text.matchAll(re)) {
      segments.push({ text: block.text.slice(from, m.index), start: from });
      from = (m.index ?? 0) + m[0].length;
    }
    segments.push({ text: block.text.slice(from), start: from });
    const kept = segments
      .map((s) => {
        const lead = s.text.length - s.text.trimStart().length;
        return { text: s.text.trim(), start: s.start + lead };
      })
      .filter((s) => s.text !== "");
    if (kept.length <= 1) {
      out.push(block);
      continue;
    }
    const prefix: number[] = [0];
    for (let i = 0; i < block.text.length; i++) prefix.push(prefix[i] + charWeight(block.text[i]));
    const total = Math.max(1, prefix[block.text.length]);
    kept.forEach((s, k) => {
      const before = prefix[s.start];
      const weight = prefix[s.start + s.text.length] - before;
      out.push({
        ...block,
        id: `${block.id}_c${k}`,
        text: s.text,
        bounds: {
          x: block.bounds.x + Math.round((block.bounds.width * before) / total),
          y: block.bounds.y,
          width: Math.max(8, Math.round((block.bounds.width * Math.max(0.5, weight)) / total)),
          height: block.bounds.height,
        },
      });
    });
  }
  return out;
}

export function buildOcrTable(blocks: OcrTextBlock[], cleanNumbers: boolean): OcrTable {
  const rows = groupBlocksIntoRows(blocks);
  if (rows.length === 0) return EMPTY_OCR_TABLE;
  const anchors = findColumnAnchors(blocks);
  if (anchors.length <= 1) {
    const cells = rows.map((row) => {
      const joined = row.blocks.map((b) => b.text.trim()).join("   ");
      const parts = joined
        .split(/\t+|\s{2,}/)
        .map((c) => c.trim())
        .filter((c) => c !== "");
      return parts.length > 0 ? parts : [joined.trim()];
    });
    const colCount = Math.max(1, ...cells.map((c) => c.length));
    const padded = cells.map((c) => [...c, ...Array<string>(colCount - c.length).fill("")]);
    return buildTableExports(padded, colCount, cleanNumbers);
  }
  const cellBlocks = splitBlocksIntoCells(blocks);
  const cellRows = groupBlocksIntoRows(cellBlocks);
  const cellAnchors = findColumnAnchors(cellBlocks);
  let table = cellRows.map((row) => {
    const cells = Array<string>(cellAnchors.length).fill("");
    for (const b of row.blocks) {
      let col = 0;
      for (let i = 1; i < cellAnchors.length; i++)
        if (Math.abs(b.bounds.x - cellAnchors[i]) < Math.abs(b.bounds.x - cellAnchors[col])) col = i;
      const text = b.text.trim();
      cells[col] = cells[col] === "" ? text : `${cells[col]} ${text}`;
    }
    return cells;
  });
  table = table.filter((r) => r.some((c) => c !== ""));
  const usedColumns = cellAnchors.map((_, i) => i).filter((i) => table.some((r) => r[i] !== ""));
  table = table.map((r) => usedColumns.map((i) => r[i]));
  return buildTableExports(table, usedColumns.length, cleanNumbers);
}

const oneLine = (cell: string) => cell.replace(/\r\n|\r|\n/g, " ").trim();
const quoted = (cell: string) => `"${cell.replace(/"/g, '""')}"`;

export function uniqueColumnKeys(heading: string[], colCount: number): string[] {
  const seen = new Map<string, number>();
  const keys: string[] = [];
  for (let i = 0; i < colCount; i++) {
    const base = (heading[i] ?? "").trim() || `col_${i + 1}`;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    keys.push(n === 1 ? base : `${base}_${n}`);
  }
  return keys;
}

export function buildTableExports(rows: string[][], colCount: number, cleanNumbers: boolean): OcrTable {
  if (rows.length === 0 || colCount === 0) return EMPTY_OCR_TABLE;
  let numericCellCount = 0;
  const cells = rows.map((row, r) =>
    row.map((cell) => {
      if (r === 0) return cell;
      const cleaned = cleanNumericCell(cell);
      if (isNumericCell(cleaned)) numericCellCount += 1;
      return cleanNumbers ? cleaned : cell;
    }),
  );
  const tsv = cells
    .map((row) =>
      row
        .map((c) => {
          const t = oneLine(c);
          return /[\t"]/.test(t) ? quoted(t) : t;
        })
        .join("\t"),
    )
    .join("\n");
  const csv =
    "\uFEFF" +
    cells
      .map((row) =>
        row
          .map((c) => {
            const t = oneLine(c);
            return /[",\r\n]/.test(t) ? quoted(t) : t;
          })
          .join(","),
      )
      .join("\r\n");
  const mdRow = (row: string[]) => `| ${row.map((c) => oneLine(c.replace(/\|/g, "\\|"))).join(" | ")} |`;
  const markdown = [mdRow(cells[0]), mdRow(cells[0].map(() => "---")), ...cells.slice(1).map(mdRow)].join("\n");
  const keys = uniqueColumnKeys(cells[0], colCount);
  const jsonObjects = cells.slice(1).map((row) => {
    const object: Record<string, string | number> = {};
    keys.forEach((key, i) => {
      const cell = row[i] ?? "";
      object[key] = cleanNumbers && isNumericCell(cell) ? jsonNumber(cell) : cell;
    });
    return object;
  });
  return {
    rows: cells,
    colCount,
    tsv,
    csv,
    markdown,
    json: JSON.stringify(jsonObjects, null, 2),
    jsonObjects,
    numericCellCount,
  };
}

function jsonNumber(cell: string): string | number {
  const text = cell.trim();
  const value = Number(text);
  if (text.includes(".")) return value;
  return Number.isSafeInteger(value) ? value : text;
}

const DATE_START = /^\d{4}[-/.年]\d{1,2}[-/.月]\d{1,2}/;
const TIME_START = /^\d{1,2}:\d{2}/;
const PERCENT = /^([+-]?)\s*([\d,，]+(?:\.\d+)?)\s*%$/;
const CURRENCY = /^(?:(?:rmb|cny|usd|eur|hkd|jpy)|[¥￥$€£])\s*/i;
const GROUPED = /^\d{1,3}(?:[,，]\d{3})+(?:\.\d+)?$/;
const PLAIN = /^\d+(?:\.\d+)?$/;

export function cleanNumericCell(cell: string): string {
  const original = cell.trim();
  if (original === "" || DATE_START.test(original) || TIME_START.test(original)) return original;
  const percent = PERCENT.exec(original);
  if (percent) {
    const number = percent[2].replace(/[,，]/g, "");
    if (PLAIN.test(number)) return `${percent[1]}${number}%`;
  }
  let text = original;
  let negative = false;
  let money = false;
  if (text.startsWith("(") && text.endsWith(")")) {
    text = text.slice(1, -1).trim();
    negative = true;
  }
  if (text.startsWith("-")) {
    negative = !negative;
    text = text.slice(1).trim();
  } else if (text.startsWith("+")) {
    text = text.slice(1).trim();
  }
  const currency = CURRENCY.exec(text);
  if (currency) {
    text = text.slice(currency[0].length);
    money = true;
  }
  if (text.startsWith("(") && text.endsWith(")")) {
    text = text.slice(1, -1).trim();
    negative = !negative;
  }
  if (text.startsWith("-")) {
    negative = !negative;
    text = text.slice(1).trim();
  }
  const yuan = /\s*元$/.exec(text);
  if (yuan) {
    text = text.slice(0, text.length - yuan[0].length);
    money = true;
  }
  const grouped = GROUPED.test(text);
  if (!grouped && !PLAIN.test(text)) return original;
  const digits = text.replace(/[,，]/g, "");
  if (!money && !negative && !grouped && !digits.includes(".")) {
    if ((digits.length > 1 && digits.startsWith("0")) || digits.length >= 11) return original;
  }
  return negative ? `-${digits}` : digits;
}

export function isNumericCell(cell: string): boolean {
  const text = cell.trim();
  if (!/^-?(?:0|[1-9]\d*)(?:\.\d+)?$/.test(text)) return false;
  return !(text.length >= 11 && !text.includes(".") && !text.startsWith("-"));
}
