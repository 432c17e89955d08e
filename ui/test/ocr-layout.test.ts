import { describe, expect, it } from "vitest";
import type { OcrTextBlock } from "../src/client/commands/ocr";
import {
  buildIndentedText,
  buildOcrTable,
  buildTableExports,
  cleanNumericCell,
  estimateCharWidth,
  groupBlocksIntoRows,
  isNumericCell,
  mergeLineBreaks,
  uniqueColumnKeys,
} from "../src/views/ocr/ocr-layout";

let serial = 0;
const block = (text: string, x: number, y: number, width = text.length * 8, height = 16): OcrTextBlock => ({
  id: `b${serial++}`,
  text,
  bounds: { x, y, width, height },
  confidence: 0.9,
});
const texts = (rows: ReturnType<typeof groupBlocksIntoRows>) => rows.map((r) => r.blocks.map((b) => b.text));

describe("cleanNumericCell", () => {
  it.each([
    ["(1,200)", "-1200"],
    ["¥1,234.50", "1234.50"],
    ["-¥88", "-88"],
    ["5 元", "5"],
    ["+12 %", "+12%"],
    ["1,234", "1234"],
    ["USD 2,000", "2000"],
    ["rmb1.5", "1.5"],
    ["0012", "0012"],
    ["13812345678", "13812345678"],
    ["2024-01-05", "2024-01-05"],
    ["2024年1月5日", "2024年1月5日"],
    ["12:30", "12:30"],
    ["12,34", "12,34"],
    ["abc", "abc"],
    ["  42  ", "42"],
    ["", ""],
  ])("%s → %s", (cell, cleaned) => expect(cleanNumericCell(cell)).toBe(cleaned));
});

describe("isNumericCell", () => {
  it.each([
    ["1234.50", true],
    ["-1200", true],
    ["0", true],
    ["0012", false],
    ["13812345678", false],
    ["-13812345678", true],
    ["1.5.2", false],
    ["+12%", false],
  ])("%s is %s", (cell, numeric) => expect(isNumericCell(cell)).toBe(numeric));
});

describe("rows", () => {
  it("joins blocks whose centres are close and orders each row left to right", () => {
    const rows = groupBlocksIntoRows([block("B", 100, 3), block("A", 10, 0), block("C", 10, 40), block(" ", 5, 5)]);
    expect(texts(rows)).toEqual([["A", "B"], ["C"]]);
  });

  it("counts a 3-pixel-high block as 8 pixels high", () => {
    const rows = groupBlocksIntoRows([block("tall", 0, 0, 40, 20), block("thin", 60, 12, 40, 3)]);
    // Centre 12 + 8/2 = 16 lies within max(6, 0.6 × 8) of 10.
    expect(texts(rows)).toEqual([["tall", "thin"]]);
    expect(rows[0].avgHeight).toBe(14);
  });

  it("estimates a character width from the blocks, 8.5 without any", () => {
    expect(estimateCharWidth([])).toBe(8.5);
    expect(estimateCharWidth([block("abcd", 0, 0, 40)])).toBe(10);
    expect(estimateCharWidth([block("中文", 0, 0, 36)])).toBe(10);
    expect(estimateCharWidth([block("ab", 0, 0, 200)])).toBe(8.5);
  });
});

describe("copies", () => {
  it("keeps code indentation as an even number of spaces of at most 24", () => {
    const lines = [
      block("def f():", 0, 0, 80),
      block("x = 1", 10, 20, 50),
      block("return x", 40, 40, 80),
      block("deep", 400, 60, 40),
    ];
    expect(buildIndentedText(lines)).toBe("def f():\nx = 1\n    return x\n" + " ".repeat(24) + "deep");
  });

  it("puts a blank line before a wide vertical gap and spaces between blocks of a row", () => {
    const blocks = [block("a", 0, 0, 10), block("b", 50, 0, 10), block("c", 0, 100, 10)];
    expect(buildIndentedText(blocks)).toBe("a    b\n\nc");
  });

  it.each([
    ["word\n123", "word 123"],
    ["第一行\r\n第二行", "第一行第二行"],
    ["end.\nNext", "end.Next"],
    ["  a  \n\n  b ", "a b"],
  ])("merges %j into %j", (text, merged) => expect(mergeLineBreaks(text)).toBe(merged));
});

describe("table", () => {
  const money = () => [
    block("项目", 0, 0, 36),
    block("金额", 200, 0, 36),
    block("房租", 0, 30, 36),
    block("¥1,234.50", 200, 30, 72),
    block("退款", 0, 60, 36),
    block("(1,200)", 200, 60, 56),
    block("编码", 0, 90, 36),
    block("0012", 200, 90, 32),
  ];

  it("rebuilds columns and cleans money for summing", () => {
    const table = buildOcrTable(money(), true);
    expect(table.rows).toEqual([
      ["项目", "金额"],
      ["房租", "1234.50"],
      ["退款", "-1200"],
      ["编码", "0012"],
    ]);
    expect(table.colCount).toBe(2);
    expect(table.numericCellCount).toBe(2);
    expect(table.tsv).toBe("项目\t金额\n房租\t1234.50\n退款\t-1200\n编码\t0012");
    expect(table.csv).toBe("\uFEFF项目,金额\r\n房租,1234.50\r\n退款,-1200\r\n编码,0012");
    expect(table.markdown).toBe("| 项目 | 金额 |\n| --- | --- |\n| 房租 | 1234.50 |\n| 退款 | -1200 |\n| 编码 | 0012 |");
    expect(table.jsonObjects).toEqual([
      { 项目: "房租", 金额: 1234.5 },
      { 项目: "退款", 金额: -1200 },
      { 项目: "编码", 金额: "0012" },
    ]);
    expect(table.json).toBe(JSON.stringify(table.jsonObjects, null, 2));
  });

  it("keeps cells as written without cleaning, still counting numbers", () => {
    const table = buildOcrTable(money(), false);
    expect(table.rows[1]).toEqual(["房租", "¥1,234.50"]);
    expect(table.numericCellCount).toBe(2);
    expect(table.jsonObjects[1]).toEqual({ 项目: "退款", 金额: "(1,200)" });
  });

  it("never cleans or counts a heading that looks like money", () => {
    const table = buildTableExports([["¥100", "¥200"], ["1", "x"]], 2, true);
    expect(table.rows[0]).toEqual(["¥100", "¥200"]);
    expect(table.numericCellCount).toBe(1);
  });

  it("splits a block at four spaces into cells with their own ids", () => {
    const blocks = [block("Name    Price", 0, 0, 104), block("Tea", 0, 30, 24), block("Cake    12", 0, 60, 80)];
    const table = buildOcrTable([...blocks, block("x", 300, 90, 8)], true);
    expect(table.rows.slice(0, 3)).toEqual([
      ["Name", "Price", ""],
      ["Tea", "", ""],
      ["Cake", "12", ""],
    ]);
  });

  it("splits single-column rows at runs of spaces and pads short rows", () => {
    const table = buildOcrTable([block("a  b  c", 0, 0), block("d", 0, 30)], false);
    expect(table.rows).toEqual([
      ["a", "b", "c"],
      ["d", "", ""],
    ]);
  });

  it("quotes cells with tabs, quotes or commas", () => {
    const table = buildTableExports([["h", "k"], ['say "hi"', "1,2"]], 2, false);
    expect(table.tsv).toBe('h\tk\n"say ""hi"""\t1,2');
    expect(table.csv).toBe('\uFEFFh,k\r\n"say ""hi""","1,2"');
    expect(buildTableExports([["a|b"], ["x\ny"]], 1, false).markdown).toBe("| a\\|b |\n| --- |\n| x y |");
  });

  it.each([
    [["", "", "x"], ["col_1", "col_2", "x"]],
    [["价格", "价格", "价格"], ["价格", "价格_2", "价格_3"]],
    [[" 名称 "], ["名称", "col_2"]],
  ])("keys of %j are %j", (heading, keys) => expect(uniqueColumnKeys(heading, keys.length)).toEqual(keys));

  it("is empty without blocks", () => {
    expect(buildOcrTable([], true)).toMatchObject({ rows: [], colCount: 0, tsv: "", json: "[]", numericCellCount: 0 });
  });
});
