// The "ocr-result" window: a header line and the recognised full text. The recognised text is
// put in as text (never as markup), so a line such as <img onerror=…> shows literally.
import { useEffect, useState } from "preact/hooks";
import { listenEvent, type Unlisten } from "../../client";
import { getActiveOcrResult, type OcrResult } from "../../client/commands/ocr";

export function ocrHeaderLine(result: OcrResult): string {
  return `${result.engineName} · ${result.lineCount} 行 · ${result.charCount} 字 · ${result.elapsedMs} ms`;
}

export function OcrView() {
  const [result, setResult] = useState<OcrResult | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    const fetchResult = () =>
      getActiveOcrResult().then(
        (r) => alive && (setResult(r), setError("")),
        (e) => alive && setError(String(e)),
      );
    void fetchResult();
    listenEvent("ocr-result-updated", () => void fetchResult()).then(
      (stop) => (alive ? (unlisten = stop) : stop()),
      () => undefined,
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  return (
    <main class="cv-ocr-view" aria-label="离线 OCR 识字结果">
      <header class="cv-ocr-header" data-testid="ocr-header">
        {result ? ocrHeaderLine(result) : error || "暂无识别结果"}
      </header>
      <pre class="cv-ocr-text" data-testid="ocr-full-text" style={{ whiteSpace: "pre-wrap", margin: "12px" }}>
        {result?.fullText ?? ""}
      </pre>
    </main>
  );
}
