// Collects the page's interface texts from its source files with the TypeScript compiler: JSX
// text, literal title / aria-label / placeholder attributes and the arguments of t('…').
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { holdsWords, textKey } from '../i18n';

export const PAGE_SOURCE_DIRS = ['app', 'tracking', 'stage', 'character', 'face', 'builder', 'library', 'recording'];
const TRANSLATED_ATTRIBUTES = new Set(['title', 'aria-label', 'placeholder']);

export interface Extracted {
  /** Plain texts (keys). */
  texts: Map<string, string[]>;
  /** Templates with `{name}` placeholders (keys). */
  templates: Map<string, string[]>;
  /** Texts written in a way the tables cannot follow. */
  problems: string[];
}

export function pageSourceFiles(root: string): string[] {
  const out: string[] = [];
  const visit = (dir: string) => {
    let names: string[];
    try {
      names = readdirSync(dir);
    } catch {
      return;
    }
    for (const name of names) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) {
        if (name !== 'testing' && name !== 'node_modules' && relative(root, path) !== join('app', 'locales')) visit(path);
      } else if (/\.tsx?$/.test(name) && !/\.(test|e2e|d)\.tsx?$/.test(name)) out.push(path);
    }
  };
  for (const dir of PAGE_SOURCE_DIRS) visit(join(root, dir));
  return out.sort();
}

export function extractTexts(root: string, files = pageSourceFiles(root)): Extracted {
  const result: Extracted = { texts: new Map(), templates: new Map(), problems: [] };
  for (const file of files) {
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true, file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    const where = (node: ts.Node) => `${relative(root, file)}:${source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1}`;
    const add = (map: Map<string, string[]>, text: string, node: ts.Node) => {
      const key = textKey(text);
      if (!key || !holdsWords(key.replace(/\{[^}]*\}/g, ''))) return;
      const list = map.get(key) ?? [];
      list.push(where(node));
      map.set(key, list);
    };
    const marked = (expr: ts.Expression): void => {
      if (ts.isParenthesizedExpression(expr)) return marked(expr.expression);
      if (ts.isStringLiteral(expr) || ts.isNoSubstitutionTemplateLiteral(expr)) return add(result.texts, expr.text, expr);
      if (ts.isConditionalExpression(expr)) {
        marked(expr.whenTrue);
        marked(expr.whenFalse);
        return;
      }
      if (ts.isTemplateExpression(expr)) {
        let text = expr.head.text;
        for (const span of expr.templateSpans) {
          const inner = span.expression;
          if (!ts.isIdentifier(inner) && !ts.isPropertyAccessExpression(inner)) {
            result.problems.push(`${where(inner)}: a placeholder must be a name or a property chain, not \`${inner.getText(source)}\``);
          }
          text += `{${inner.getText(source).replace(/\s+/g, '')}}` + span.literal.text;
        }
        return add(result.templates, text, expr);
      }
      // Any other expression carries a text that was marked where it was written.
    };
    const visit = (node: ts.Node) => {
      if (ts.isJsxText(node)) add(result.texts, node.text, node);
      else if (ts.isJsxAttribute(node) && TRANSLATED_ATTRIBUTES.has(node.name.getText(source)) && node.initializer) {
        const init = node.initializer;
        if (ts.isStringLiteral(init)) add(result.texts, init.text, init);
        else if (ts.isJsxExpression(init) && init.expression && (ts.isStringLiteral(init.expression) || ts.isNoSubstitutionTemplateLiteral(init.expression))) {
          add(result.texts, init.expression.text, init.expression);
        }
      } else if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 't' && node.arguments.length === 1) {
        marked(node.arguments[0]);
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return result;
}
