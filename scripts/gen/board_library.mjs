#!/usr/bin/env node
// Generates the board library's three documents and the C++ source that
// embeds them:
//   index       array of rows {id, name, pack, tags, width, height, count}
//   components  array of {id, name, pack, tags, width, height, count, elements}
//   icons       object: icon name -> {d, tags}
// from the component descriptions (src/modules/board/stencils/library/
// components.mjs) and the unpacked icon package in the deps cache.
//
//   node board_library.mjs --components FILE --icons DIR --out FILE.cpp [--json DIR]
//
// The output depends only on the inputs: same inputs, same bytes.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
for (const k of ['components', 'icons', 'out']) if (!args[k]) fail(`missing --${k}`);

function fail(msg) {
  console.error(`[board library] ${msg}`);
  process.exit(1);
}

const PREFIX = { wireframe: 'ui-', icons: 'icon-', 'data-viz': 'chart-', forms: 'form-', 'web-kit': 'web-' };
const FONT = { 'hand-drawn': 1, sans: 2, mono: 3 };
const num = (v) => Math.round(v * 100) / 100;

// One shape of a description -> a scene element (before moving to the origin).
function element(s) {
  const base = {
    type: s.k, x: 0, y: 0, width: 0, height: 0, angle: 0,
    strokeColor: s.stroke ?? '#1e1e1e', backgroundColor: s.bg ?? 'transparent', fillStyle: 'solid',
    strokeWidth: s.sw ?? 1, strokeStyle: s.dash ? 'dashed' : 'solid', roughness: 0, opacity: s.opacity ?? 100,
    roundness: s.round ? { type: 3 } : null, groupSlots: s.g ? [s.g] : [],
  };
  if (s.k === 'line') {
    const xs = s.pts.map((p) => p[0]), ys = s.pts.map((p) => p[1]);
    const minX = Math.min(...xs), minY = Math.min(...ys);
    Object.assign(base, { x: minX, y: minY, width: Math.max(...xs) - minX, height: Math.max(...ys) - minY });
    base.points = s.pts.map(([x, y]) => [num(x - minX), num(y - minY)]);
    base.startArrowhead = null;
    base.endArrowhead = null;
  } else if (s.k === 'text') {
    const size = s.size ?? 16;
    Object.assign(base, { x: s.x, y: s.y, width: Math.round([...s.text].length * size * 0.6), height: Math.round(size * 1.25) });
    Object.assign(base, { text: s.text, fontSize: size, fontFamily: FONT[s.font ?? 'sans'], textAlign: s.align ?? 'left', verticalAlign: 'top', lineHeight: 1.25 });
  } else {
    Object.assign(base, { x: s.x, y: s.y, width: s.w, height: s.h });
  }
  return base;
}

async function components() {
  const { PACKS } = await import(pathToFileURL(path.resolve(args.components)).href);
  const out = [];
  const seen = new Set();
  for (const [pack, list] of PACKS) {
    for (const [id, name, tagText, shapes] of list) {
      if (!id.startsWith(PREFIX[pack])) fail(`${id}: pack ${pack} ids begin with ${PREFIX[pack]}`);
      if (seen.has(id)) fail(`${id}: duplicate id`);
      seen.add(id);
      const tags = tagText.split(' ').filter(Boolean);
      if (tags.length < 2 || tags.length > 7) fail(`${id}: ${tags.length} tags`);
      const els = shapes.map(element);
      const minX = Math.min(...els.map((e) => e.x)), minY = Math.min(...els.map((e) => e.y));
      for (const e of els) {
        e.x = num(e.x - minX);
        e.y = num(e.y - minY);
        e.width = num(e.width);
        e.height = num(e.height);
      }
      const width = num(Math.max(...els.map((e) => e.x + e.width)));
      const height = num(Math.max(...els.map((e) => e.y + e.height)));
      out.push({ id, name, pack, tags, width, height, count: els.length, elements: els });
    }
  }
  return out;
}

const escAttr = (v) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

function icons() {
  const dir = args.icons;
  const nodes = JSON.parse(fs.readFileSync(path.join(dir, 'icon-nodes.json'), 'utf8'));
  const tags = JSON.parse(fs.readFileSync(path.join(dir, 'tags.json'), 'utf8'));
  const table = {};
  for (const name of Object.keys(nodes)) {
    const d = nodes[name].map(([tag, attrs]) =>
      `<${tag} ${Object.entries(attrs).filter(([k]) => k !== 'key').map(([k, v]) => `${k}="${escAttr(v)}"`).join(' ')} />`).join('');
    table[name] = { d, tags: tags[name] ?? [] };
  }
  // Alias files: icons published under an older name, without tags.
  for (const file of fs.readdirSync(path.join(dir, 'icons')).sort()) {
    if (!file.endsWith('.svg')) continue;
    const name = file.slice(0, -4);
    if (name in table) continue;
    const svg = fs.readFileSync(path.join(dir, 'icons', file), 'utf8').replace(/<!--[\s\S]*?-->/g, '');
    const open = svg.indexOf('>', svg.indexOf('<svg'));
    const close = svg.lastIndexOf('</svg>');
    if (open < 0 || close < 0) fail(`${file}: not an svg document`);
    const d = svg.slice(open + 1, close).split('\n').map((l) => l.trim()).filter(Boolean).join('');
    table[name] = { d, tags: [] };
  }
  const sorted = {};
  for (const name of Object.keys(table).sort()) sorted[name] = table[name];
  return sorted;
}

const comps = await components();
const index = comps.map(({ id, name, pack, tags, width, height, count }) => ({ id, name, pack, tags, width, height, count }));
const docs = {
  INDEX_JSON: JSON.stringify(index),
  COMPONENTS_JSON: JSON.stringify(comps),
  ICONS_JSON: JSON.stringify(icons()),
  ICON_LICENCE: fs.readFileSync(path.join(args.icons, 'LICENSE'), 'utf8'),
};

const DELIM = 'KVLIB';
let cpp = '// Generated by scripts/gen/board_library.mjs from the component descriptions\n' +
  '// and the icon package; do not edit.\n#include <string_view>\n\nnamespace korvale::board::library_data {\n';
for (const [name, text] of Object.entries(docs)) {
  if (text.includes(`)${DELIM}"`)) fail(`${name} holds the literal delimiter`);
  cpp += `\nextern const std::string_view ${name};\nconst std::string_view ${name} =\n`;
  const bytes = Buffer.from(text, 'utf8');
  // Chunks split on character boundaries, so each literal stays valid UTF-8.
  let at = 0;
  while (at < bytes.length) {
    let end = Math.min(at + 4096, bytes.length);
    while (end < bytes.length && (bytes[end] & 0xc0) === 0x80) end++;
    cpp += `    R"${DELIM}(${bytes.subarray(at, end).toString('utf8')})${DELIM}"\n`;
    at = end;
  }
  if (bytes.length === 0) cpp += '    ""\n';
  cpp += ';\n';
}
cpp += '\n}  // namespace korvale::board::library_data\n';

fs.mkdirSync(path.dirname(args.out), { recursive: true });
const tmp = `${args.out}.partial`;
fs.writeFileSync(tmp, cpp);
fs.renameSync(tmp, args.out);
if (args.json) {
  fs.mkdirSync(args.json, { recursive: true });
  fs.writeFileSync(path.join(args.json, 'library-index.json'), docs.INDEX_JSON);
  fs.writeFileSync(path.join(args.json, 'library-components.json'), docs.COMPONENTS_JSON);
  fs.writeFileSync(path.join(args.json, 'library-icons.json'), docs.ICONS_JSON);
}
