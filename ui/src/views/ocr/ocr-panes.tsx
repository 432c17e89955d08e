// The two columns of the recognition workbench: the image with its boxes or translation bubbles,
// and the tabs for the text, the rebuilt table and the bilingual list. Every recognised or
// translated text goes in as text, never as markup.
import type { RefObject } from "preact";
import { frameUrl } from "../../client";
import type { OcrResult, OcrTextBlock } from "../../client/commands/ocr";
import type { TranslateResult } from "../../client/commands/ocr-workbench";
import { Icon } from "../../theme/icon";
import { isNumericCell, type OcrTable } from "./ocr-layout";

export type WorkbenchTab = "text" | "table" | "translate";

const pct = (part: number, whole: number) => `${(part / whole) * 100}%`;

export interface ImagePaneProps {
  result: OcrResult;
  imageRef: RefObject<HTMLImageElement>;
  translations: Record<string, string>;
  layerShown: boolean;
  selectedId: string | null;
  rendering: boolean;
  onToggleLayer: () => void;
  onPinSource: () => void;
  onCopyImage: () => void;
  onPinImage: () => void;
  onBoxClick: (block: OcrTextBlock) => void;
  onBubbleClick: (block: OcrTextBlock, translation: string) => void;
}

export function ImagePane(p: ImagePaneProps) {
  const { result } = p;
  const translated = Object.keys(p.translations).length;
  const hasTranslations = translated > 0;
  const showLayer = p.layerShown && hasTranslations;
  const placed = result.sourceWidth > 0 && result.sourceHeight > 0;
  return (
    <section class="ocr-pane ocr-left">
      <div class="ocr-pane-head">
        <h2>{showLayer ? `原位译文覆盖层 (${translated})` : `原始截图与定位框 (${result.blocks.length})`}</h2>
        <div class="ocr-pane-actions">
          {!hasTranslations ? (
            <button class="ocr-btn" aria-label="将识别原图创建为桌面置顶贴图" onClick={p.onPinSource}>
              <Icon name="pin" size={14} />
              贴图原图
            </button>
          ) : (
            <>
              <button
                class="ocr-btn"
                aria-label={p.layerShown ? "切换为查看原始截图" : "切换为显示原位译文覆盖层"}
                onClick={p.onToggleLayer}
              >
                {p.layerShown ? "对比原图" : "显示译文层"}
              </button>
              <button class="ocr-btn" aria-label="复制带原位译文覆盖层的图片到剪贴板" disabled={p.rendering} onClick={p.onCopyImage}>
                <Icon name="copy" size={14} />
                复制译文图
              </button>
              <button class="ocr-btn" aria-label="将带原位译文覆盖层的图片置顶贴图到桌面" disabled={p.rendering} onClick={p.onPinImage}>
                <Icon name="pin" size={14} />
                贴图译文
              </button>
            </>
          )}
        </div>
      </div>
      <div class="ocr-stage">
        <div class="ocr-figure">
          <img ref={p.imageRef} src={frameUrl(result.sourceFrameId)} crossOrigin="anonymous" alt="离线 OCR 识别原图" draggable={false} />
          {placed
            ? result.blocks.map((block) => {
                const b = block.bounds;
                const style = {
                  left: pct(b.x, result.sourceWidth),
                  top: pct(b.y, result.sourceHeight),
                };
                const selected = p.selectedId === block.id;
                const translation = p.translations[block.id] ?? "";
                if (showLayer && translation.trim() !== "") {
                  return (
                    <button
                      key={block.id}
                      class={`ocr-bubble${selected ? " selected" : ""}`}
                      data-block-id={block.id}
                      style={{ ...style, minWidth: pct(b.width, result.sourceWidth), minHeight: pct(b.height, result.sourceHeight) }}
                      title={`原文：${block.text}\n译文：${translation}（点击复制译文）`}
                      aria-label={`复制单块译文：${translation}`}
                      onClick={() => p.onBubbleClick(block, translation)}
                    >
                      {translation}
                    </button>
                  );
                }
                return (
                  <button
                    key={block.id}
                    class={`ocr-box${selected ? " selected" : ""}`}
                    data-block-id={block.id}
                    style={{ ...style, width: pct(b.width, result.sourceWidth), height: pct(b.height, result.sourceHeight) }}
                    title={block.text}
                    aria-label={`复制识别文本行：${block.text}`}
                    onClick={() => p.onBoxClick(block)}
                  />
                );
              })
            : null}
        </div>
      </div>
    </section>
  );
}

export interface TextTabProps {
  fullText: string;
  onEdit: (text: string) => void;
  onIndented: () => void;
  onToExcel: () => void;
  onMerged: () => void;
  onExportTxt: () => void;
  onCopyAll: () => void;
}

export function TextTab(p: TextTabProps) {
  return (
    <div class="ocr-tab-body">
      <textarea
        class="ocr-textarea"
        aria-label="离线 OCR 识别文本编辑区"
        value={p.fullText}
        onInput={(e) => p.onEdit((e.currentTarget as HTMLTextAreaElement).value)}
      />
      <div class="ocr-tools">
        <button class="ocr-btn" aria-label="按代码缩进格式复制识别文本" title="保留代码块缩进与行间距复制" onClick={p.onIndented}>
          代码缩进
        </button>
        <button
          class="ocr-btn"
          aria-label="直转 Excel 可求和表格并复制"
          title="智能分列并清洗金额千分位后直接粘贴进 Excel 求和"
          onClick={p.onToExcel}
        >
          直转 Excel
        </button>
        <button class="ocr-btn" aria-label="合并换行并复制全部识别文本" onClick={p.onMerged}>
          合并换行
        </button>
        <button class="ocr-btn" aria-label="导出识别结果为 TXT 文件" onClick={p.onExportTxt}>
          导出 .txt
        </button>
        <button class="ocr-btn primary" aria-label="复制全部识别文本到剪贴板" onClick={p.onCopyAll}>
          <Icon name="copy" size={14} />
          复制全部
        </button>
      </div>
    </div>
  );
}

export interface TableTabProps {
  table: OcrTable;
  cleanNumbers: boolean;
  onCleanNumbers: (on: boolean) => void;
  onCopyTsv: () => void;
  onCopyJson: () => void;
  onExportCsv: () => void;
  onExportJson: () => void;
  onCopyMarkdown: () => void;
}

export function TableTab(p: TableTabProps) {
  const { table } = p;
  const empty = table.tsv === "";
  const noObjects = table.jsonObjects.length === 0;
  return (
    <div class="ocr-tab-body">
      <label
        class="ocr-switch"
        title="自动去除 ¥/$ 千分位逗号并将 (1,200) 转为 -1200，粘贴到 Excel 可直接 =SUM() 求和；保留日期、手机号与前导零编码"
      >
        <input
          type="checkbox"
          aria-label="开启数值智能清洗以支持 Excel 直接求和"
          checked={p.cleanNumbers}
          onChange={(e) => p.onCleanNumbers((e.currentTarget as HTMLInputElement).checked)}
        />
        智能清洗数值（去货币/千分位，可直接求和）
      </label>
      <div class="ocr-muted">{`${table.rows.length} 行 × ${table.colCount} 列 · ${table.numericCellCount} 个数值单元格`}</div>
      <div class="ocr-tools">
        <button class="ocr-btn primary" aria-label="复制为 Excel 制表符分列格式" disabled={empty} onClick={p.onCopyTsv}>
          复制 Excel (TSV)
        </button>
        <button class="ocr-btn" aria-label="复制结构化 JSON 对象数组" disabled={noObjects} onClick={p.onCopyJson}>
          复制 JSON
        </button>
        <button class="ocr-btn" aria-label="导出 UTF-8 BOM CSV 文件供 Excel 直接打开" disabled={empty} onClick={p.onExportCsv}>
          导出 .csv
        </button>
        <button class="ocr-btn" aria-label="导出结构化 JSON 数据文件" disabled={noObjects} onClick={p.onExportJson}>
          导出 .json
        </button>
        <button class="ocr-btn" aria-label="复制为 Markdown 表格" disabled={empty} onClick={p.onCopyMarkdown}>
          MD 表格
        </button>
      </div>
      {table.rows.length === 0 ? (
        <div class="ocr-empty">未检测到结构化表格内容，请框选包含行列数据的区域。</div>
      ) : (
        <div class="ocr-table-wrap">
          <table class="ocr-table" aria-label="识别还原的交互式表格预览">
            <thead>
              <tr>
                {table.rows[0].map((cell, i) => (
                  <th key={i}>{cell === "" ? `列 ${i + 1}` : cell}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {table.rows.slice(1).map((row, r) => (
                <tr key={r}>
                  {row.map((cell, i) => (
                    <td key={i} class={isNumericCell(cell) ? "num" : undefined}>
                      {cell}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

export interface TranslateTabProps {
  result: OcrResult;
  translations: Record<string, string>;
  lastResult: TranslateResult | null;
  translating: boolean;
  rendering: boolean;
  selectedId: string | null;
  onTranslate: () => void;
  onCopyAll: () => void;
  onSaveImage: () => void;
  onPinImage: () => void;
  onSelect: (id: string) => void;
  onEdit: (id: string, text: string) => void;
}

export function TranslateTab(p: TranslateTabProps) {
  const has = Object.keys(p.translations).length > 0;
  return (
    <div class="ocr-tab-body">
      <div class="ocr-tools">
        <button class="ocr-btn primary" aria-label="立即调用已配置翻译接口执行原位翻译" disabled={p.translating} onClick={p.onTranslate}>
          <Icon name={p.translating ? "loader" : "sparkles"} size={14} />
          {p.translating ? "翻译中…" : has ? "重新翻译" : "开始原位翻译"}
        </button>
        {has ? (
          <>
            <button class="ocr-btn" aria-label="复制全部译文文本" onClick={p.onCopyAll}>
              复制全部译文
            </button>
            <button class="ocr-btn" aria-label="保存原位译文覆盖截图为 PNG 文件" disabled={p.rendering} onClick={p.onSaveImage}>
              <Icon name="save" size={14} />
              保存译文图
            </button>
            <button class="ocr-btn" aria-label="贴图原位译文覆盖截图" disabled={p.rendering} onClick={p.onPinImage}>
              <Icon name="pin" size={14} />
              置顶贴图译文
            </button>
          </>
        ) : null}
      </div>
      {p.lastResult ? <div class="ocr-muted">{`${p.lastResult.providerLabel} · ${p.lastResult.elapsedMs}ms`}</div> : null}
      {has ? (
        <div class="ocr-bilingual">
          {p.result.blocks
            .filter((b) => b.id in p.translations)
            .map((b) => (
              <div key={b.id} class={`ocr-bi-row${p.selectedId === b.id ? " selected" : ""}`}>
                <div class="ocr-bi-source">{b.text}</div>
                <input
                  class="ocr-bi-input"
                  aria-label={`编辑译文行：${[...b.text].slice(0, 18).join("")}`}
                  value={p.translations[b.id]}
                  onFocus={() => p.onSelect(b.id)}
                  onInput={(e) => p.onEdit(b.id, (e.currentTarget as HTMLInputElement).value)}
                />
              </div>
            ))}
        </div>
      ) : (
        <div class="ocr-help">
          <p>
            点击上方<strong>「原位覆盖翻译」</strong>，直接在左侧原画面对应坐标覆盖排版一致的译文层。
          </p>
          <p>支持本地 Ollama（零费用纯离线）、DeepSeek、通义千问、OpenAI 兼容接口或 DeepL；可在主界面「设置中心 → 屏幕原位翻译」中自由配置。</p>
        </div>
      )}
    </div>
  );
}
