// ESLint over the page's code, its tools, its benchmark page and its tests
// (scripts/lint runs it from the top of the repository with this file as its
// configuration). Each folder gets the globals of where its code runs.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
  {
    files: ['web/src/**/*.js', 'web/package/**/*.js', 'bench/web/**/*.js'],
    ignores: ['web/package/src/export-worker.js', 'web/package/src/tap-worklet.js'],
    languageOptions: { globals: globals.browser },
  },
  // Modules share no state through a binding that changes under their
  // importers: an exported `let` would.
  {
    files: ['web/src/**/*.js', 'web/package/**/*.js'],
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: "ExportNamedDeclaration > VariableDeclaration[kind='let']",
          message: 'Export a const, or a function.',
        },
      ],
    },
  },
  // The page is the package's first user: it imports 'quillmere', as any
  // site does, and nothing from behind the package's exports.
  {
    files: ['web/src/**/*.js'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [{ group: ['**/package/**', '**/package'], message: "Import 'quillmere', as any site does." }],
        },
      ],
    },
  },
  { files: ['web/package/src/export-worker.js'], languageOptions: { globals: globals.worker } },
  { files: ['web/package/src/tap-worklet.js'], languageOptions: { globals: globals.audioWorklet } },
  { files: ['web/tools/**/*.mjs', 'web/eslint.config.mjs'], languageOptions: { globals: globals.node } },
  // The tests and the benchmarks' programs (Node.js scripts named without an
  // extension) run under Node, and hand the browser functions to run in the
  // page (page.evaluate), which see the page's globals.
  {
    files: ['tests/web/**/*.mjs', 'bench/web/web-*'],
    ignores: ['bench/web/*.*'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
