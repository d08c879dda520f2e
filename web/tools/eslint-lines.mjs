// ESLint's findings one a line, each naming its file (relative to where
// ESLint runs), line and column: what scripts/lint prints.
//   eslint --format ./web/tools/eslint-lines.mjs ...
import path from 'node:path';

export default function format(results) {
  const lines = [];
  for (const { filePath, messages } of results) {
    const file = path.relative(process.cwd(), filePath);
    for (const { line = 0, column = 0, message, ruleId, severity } of messages) {
      const kind = severity === 2 ? 'error' : 'warning';
      lines.push(`${file}:${line}:${column}: ${kind}: ${message}${ruleId ? ` (${ruleId})` : ''}`);
    }
  }
  return lines.join('\n');
}
