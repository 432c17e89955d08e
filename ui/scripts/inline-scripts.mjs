// The exact text of every inline <script> element of an HTML page (those without a src).
export function inlineScripts(html) {
  const found = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (let m; (m = re.exec(html)) !== null; ) {
    if (!/\ssrc\s*=/i.test(" " + m[1])) found.push(m[2]);
  }
  return found;
}
