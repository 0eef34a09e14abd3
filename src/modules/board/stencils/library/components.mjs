// The board library's components, in compact form. Each entry is
//   [id, name, tags (space-separated), shapes]
// where shapes are built with the primitives below, in any coordinates: the
// generator (scripts/gen/board_library.mjs) moves each component so that its
// top-left corner is (0, 0), turns the shapes into scene elements and derives
// the index. Options: bg (fill colour), stroke, sw (stroke width), dash,
// round (rounded corners), g (a group slot name), size/align (text).

const R = (x, y, w, h, o = {}) => ({ k: 'rectangle', x, y, w, h, ...o });
const E = (x, y, w, h, o = {}) => ({ k: 'ellipse', x, y, w, h, ...o });
const D = (x, y, w, h, o = {}) => ({ k: 'diamond', x, y, w, h, ...o });
const T = (x, y, text, o = {}) => ({ k: 'text', x, y, text, ...o });
const L = (pts, o = {}) => ({ k: 'line', pts, ...o });

const GREY = '#e9ecef', BLUE = '#a5d8ff', DARK = '#343a40', GREEN = '#b2f2bb', RED = '#ffc9c9', YELLOW = '#ffec99';
const PALETTE = [BLUE, GREEN, YELLOW, RED, '#d0bfff', '#ffd8a8'];

// ---- building blocks --------------------------------------------------------
const button = (x, y, label, o = {}) => {
  const w = o.w ?? Math.max(80, label.length * 9 + 32), h = o.h ?? 36;
  return [R(x, y, w, h, { round: 1, bg: o.bg ?? BLUE, g: o.g }), T(x + 16, y + 9, label, { size: 16, g: o.g })];
};
const field = (x, y, label, hint, w = 240) => [
  T(x, y, label, { size: 14 }), R(x, y + 22, w, 36, { round: 1 }), T(x + 10, y + 32, hint, { size: 14, stroke: '#868e96' }),
];
const lines = (x, y, n, w, gap = 14) => Array.from({ length: n }, (_, i) =>
  L([[x, y + i * gap], [x + (i === n - 1 ? w * 0.6 : w), y + i * gap]], { stroke: '#adb5bd', sw: 2 }));
const checkbox = (x, y, label, on, g) => [R(x, y, 18, 18, { g }), ...(on ? [L([[x + 4, y + 9], [x + 8, y + 14], [x + 15, y + 4]], { g, sw: 2 })] : []), T(x + 28, y, label, { size: 14, g })];
const radio = (x, y, label, on, g) => [E(x, y, 18, 18, { g }), ...(on ? [E(x + 5, y + 5, 8, 8, { bg: DARK, g })] : []), T(x + 28, y, label, { size: 14, g })];
const toggle = (x, y, on) => [R(x, y, 44, 24, { round: 1, bg: on ? GREEN : GREY }), E(on ? x + 22 : x + 2, y + 2, 20, 20, { bg: '#ffffff' })];
const windowFrame = (w, h, title) => [R(0, 0, w, h, { round: 1 }), R(0, 0, w, 28, { bg: GREY }), E(10, 9, 10, 10, { bg: RED }), E(26, 9, 10, 10, { bg: YELLOW }), E(42, 9, 10, 10, { bg: GREEN }), T(64, 6, title, { size: 14 })];
const avatar = (x, y, d = 40, g) => [E(x, y, d, d, { bg: GREY, g }), E(x + d * 0.35, y + d * 0.2, d * 0.3, d * 0.3, { g }), L([[x + d * 0.22, y + d * 0.82], [x + d * 0.5, y + d * 0.58], [x + d * 0.78, y + d * 0.82]], { g })];
const star = (cx, cy, r, o = {}) => {
  const pts = [];
  for (let i = 0; i <= 10; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / 5, rr = i % 2 ? r * 0.45 : r;
    pts.push([Math.round(cx + rr * Math.cos(a)), Math.round(cy + rr * Math.sin(a))]);
  }
  return L(pts, o);
};
const axes = (w, h) => [L([[0, 0], [0, h], [w, h]], { sw: 2 })];
const bars = (vals, w, h, o = {}) => vals.map((v, i) => R(10 + i * (w / vals.length), h - v, w / vals.length - 10, v, { bg: o.colors ? o.colors[i % o.colors.length] : BLUE }));
const polyline = (vals, w, h, o = {}) => L(vals.map((v, i) => [Math.round((i * w) / (vals.length - 1)), h - v]), { sw: 2, ...o });
const device = (w, h, r) => [R(0, 0, w, h, { round: 1, sw: 3 }), R(r, r * 3, w - 2 * r, h - 6 * r, { bg: GREY })];

// ---- packs ------------------------------------------------------------------
const wireframe = [
  ['ui-button', 'Button', 'button action click primary', button(0, 0, 'Button')],
  ['ui-button-secondary', 'Button, secondary', 'button secondary outline action', button(0, 0, 'Cancel', { bg: 'transparent' })],
  ['ui-button-icon', 'Icon button', 'button icon round action', [E(0, 0, 40, 40, { bg: BLUE }), L([[12, 20], [28, 20]], { sw: 2 }), L([[20, 12], [20, 28]], { sw: 2 })]],
  ['ui-link', 'Text link', 'link hyperlink text anchor', [T(0, 0, 'Read more', { size: 16, stroke: '#1971c2' }), L([[0, 22], [80, 22]], { stroke: '#1971c2' })]],
  ['ui-navbar', 'Navigation bar', 'navbar navigation header menu top', [R(0, 0, 640, 56, { bg: GREY }), R(16, 14, 28, 28, { bg: DARK }), ...['Home', 'Products', 'Pricing', 'About'].map((t, i) => T(80 + i * 90, 18, t, { size: 16 })), ...button(520, 10, 'Sign in', { w: 104 })]],
  ['ui-sidebar', 'Sidebar', 'sidebar navigation menu side panel', [R(0, 0, 200, 420, { bg: GREY }), ...['Dashboard', 'Projects', 'Reports', 'Team', 'Settings'].flatMap((t, i) => [R(12, 20 + i * 44, 176, 34, { round: 1, bg: i === 0 ? BLUE : 'transparent', g: `g${i}` }), T(24, 28 + i * 44, t, { size: 15, g: `g${i}` })])]],
  ['ui-tabs', 'Tabs', 'tabs tab navigation switch', [...['Overview', 'Activity', 'Settings'].flatMap((t, i) => [T(16 + i * 110, 8, t, { size: 15 })]), L([[0, 36], [340, 36]], { stroke: '#adb5bd' }), L([[8, 36], [98, 36]], { sw: 3, stroke: '#1971c2' })]],
  ['ui-breadcrumb', 'Breadcrumb', 'breadcrumb path navigation trail', [T(0, 0, 'Home  /  Projects  /  Korvale', { size: 15 })]],
  ['ui-pagination', 'Pagination', 'pagination pages next previous', ['<', '1', '2', '3', '>'].flatMap((t, i) => [R(i * 40, 0, 32, 32, { round: 1, bg: t === '1' ? BLUE : 'transparent', g: `g${i}` }), T(i * 40 + 11, 6, t, { size: 15, g: `g${i}` })])],
  ['ui-card', 'Card', 'card panel container box', [R(0, 0, 260, 160, { round: 1 }), T(16, 16, 'Card title', { size: 18 }), ...lines(16, 56, 3, 228), ...button(16, 110, 'Open', { w: 80, h: 32 })]],
  ['ui-card-image', 'Card with image', 'card image media thumbnail', [R(0, 0, 260, 260, { round: 1 }), R(0, 0, 260, 140, { bg: GREY }), L([[0, 140], [130, 40], [260, 140]], { stroke: '#adb5bd' }), T(16, 156, 'Card title', { size: 18 }), ...lines(16, 196, 3, 228)]],
  ['ui-modal', 'Modal dialog', 'modal dialog popup overlay window', [R(0, 0, 400, 220, { round: 1, sw: 2 }), T(20, 18, 'Delete this board?', { size: 20 }), L([[372, 18], [386, 32]]), L([[386, 18], [372, 32]]), ...lines(20, 70, 3, 360), ...button(176, 164, 'Cancel', { bg: 'transparent', w: 96 }), ...button(284, 164, 'Delete', { bg: RED, w: 96 })]],
  ['ui-alert', 'Alert banner', 'alert banner warning message error', [R(0, 0, 480, 52, { round: 1, bg: YELLOW }), E(14, 14, 24, 24, { stroke: '#e67700' }), T(23, 16, '!', { size: 16 }), T(52, 16, 'Your trial ends in 3 days.', { size: 16 })]],
  ['ui-toast', 'Toast notification', 'toast notification snackbar message', [R(0, 0, 300, 56, { round: 1, bg: DARK }), T(16, 18, 'Saved to your board', { size: 15, stroke: '#ffffff' }), T(240, 18, 'Undo', { size: 15, stroke: '#74c0fc' })]],
  ['ui-tooltip', 'Tooltip', 'tooltip hint hover popover', [R(0, 0, 160, 36, { round: 1, bg: DARK }), T(12, 9, 'Copy to clipboard', { size: 13, stroke: '#ffffff' }), L([[72, 36], [80, 46], [88, 36]], { bg: DARK })]],
  ['ui-badge', 'Badge', 'badge label status pill', [R(0, 0, 64, 24, { round: 1, bg: GREEN }), T(12, 4, 'Active', { size: 13 })]],
  ['ui-avatar', 'Avatar', 'avatar user profile picture person', avatar(0, 0, 48)],
  ['ui-avatar-group', 'Avatar group', 'avatar group users team people', [0, 1, 2, 3].flatMap((i) => avatar(i * 28, 0, 40, `g${i}`))],
  ['ui-progress', 'Progress bar', 'progress bar loading percent', [R(0, 0, 300, 12, { round: 1, bg: GREY }), R(0, 0, 190, 12, { round: 1, bg: BLUE }), T(310, -4, '63%', { size: 14 })]],
  ['ui-spinner', 'Loading spinner', 'spinner loading wait busy', [E(0, 0, 40, 40, { stroke: '#dee2e6', sw: 4 }), L([[20, 0], [34, 6], [40, 20]], { sw: 4, stroke: '#1971c2' })]],
  ['ui-skeleton', 'Skeleton loader', 'skeleton loader placeholder loading', [E(0, 0, 44, 44, { bg: GREY, stroke: 'transparent' }), R(56, 4, 200, 12, { bg: GREY, stroke: 'transparent' }), R(56, 26, 140, 12, { bg: GREY, stroke: 'transparent' })]],
  ['ui-table', 'Table', 'table grid rows columns data', [R(0, 0, 480, 160), R(0, 0, 480, 32, { bg: GREY }), ...['Name', 'Owner', 'Updated'].map((t, i) => T(12 + i * 160, 8, t, { size: 14 })), ...[1, 2, 3, 4].map((i) => L([[0, 32 * i], [480, 32 * i]], { stroke: '#dee2e6' })), L([[160, 0], [160, 160]], { stroke: '#dee2e6' }), L([[320, 0], [320, 160]], { stroke: '#dee2e6' })]],
  ['ui-list', 'List', 'list items rows menu', [0, 1, 2, 3].flatMap((i) => [R(0, i * 44, 300, 44, { g: `g${i}` }), T(14, i * 44 + 13, `List item ${i + 1}`, { size: 15, g: `g${i}` })])],
  ['ui-list-avatars', 'List with avatars', 'list avatars contacts people', [0, 1, 2].flatMap((i) => [...avatar(0, i * 56, 40, `g${i}`), T(52, i * 56 + 4, ['Ada Lovelace', 'Alan Turing', 'Grace Hopper'][i], { size: 15, g: `g${i}` }), R(52, i * 56 + 26, 120, 8, { bg: GREY, stroke: 'transparent', g: `g${i}` })])],
  ['ui-accordion', 'Accordion', 'accordion collapse expand sections', [0, 1, 2].flatMap((i) => [R(0, i * 48 + (i > 0 ? 60 : 0), 360, 44, { g: `g${i}` }), T(14, i * 48 + 12 + (i > 0 ? 60 : 0), `Section ${i + 1}`, { size: 15, g: `g${i}` }), L([[330, i * 48 + 18 + (i > 0 ? 60 : 0)], [338, i * 48 + 26 + (i > 0 ? 60 : 0)], [346, i * 48 + 18 + (i > 0 ? 60 : 0)]], { g: `g${i}` })]).concat(lines(14, 58, 3, 320))],
  ['ui-dropdown', 'Dropdown, closed', 'dropdown select menu closed', [R(0, 0, 220, 36, { round: 1 }), T(12, 9, 'Choose a board', { size: 15 }), L([[192, 14], [200, 22], [208, 14]])]],
  ['ui-dropdown-open', 'Dropdown, open with options', 'dropdown select menu open options', [R(0, 0, 220, 36, { round: 1 }), T(12, 9, 'Choose a board', { size: 15 }), L([[192, 22], [200, 14], [208, 22]]), R(0, 40, 220, 120, { round: 1 }), ...['Roadmap', 'Architecture', 'Retro'].map((t, i) => T(12, 50 + i * 36, t, { size: 15 })), R(4, 80, 212, 34, { bg: BLUE, stroke: 'transparent' })]],
  ['ui-menu', 'Context menu', 'menu context right click actions', [R(0, 0, 180, 150, { round: 1 }), ...['Cut', 'Copy', 'Paste', 'Delete'].map((t, i) => T(14, 10 + i * 32 + (i === 3 ? 8 : 0), t, { size: 15 })), L([[8, 104], [172, 104]], { stroke: '#dee2e6' })]],
  ['ui-search', 'Search bar', 'search bar find query input', [R(0, 0, 320, 40, { round: 1 }), E(12, 10, 16, 16), L([[26, 24], [32, 30]], { sw: 2 }), T(44, 11, 'Search…', { size: 15, stroke: '#868e96' })]],
  ['ui-image', 'Image placeholder', 'image placeholder picture photo', [R(0, 0, 240, 160, { bg: GREY }), L([[0, 0], [240, 160]], { stroke: '#adb5bd' }), L([[240, 0], [0, 160]], { stroke: '#adb5bd' })]],
  ['ui-video', 'Video player', 'video player media play controls', [R(0, 0, 400, 240, { bg: DARK }), E(170, 90, 60, 60, { bg: '#ffffff' }), L([[192, 106], [192, 134], [214, 120], [192, 106]], { bg: DARK }), R(16, 216, 368, 6, { bg: '#868e96', stroke: 'transparent' }), R(16, 216, 120, 6, { bg: RED, stroke: 'transparent' })]],
  ['ui-audio', 'Audio player', 'audio player sound music controls', [R(0, 0, 320, 56, { round: 1 }), E(12, 12, 32, 32, { bg: BLUE }), L([[24, 20], [24, 36], [36, 28], [24, 20]]), R(56, 26, 200, 4, { bg: GREY }), T(266, 19, '2:41', { size: 13 })]],
  ['ui-map', 'Map placeholder', 'map location pin place', [R(0, 0, 300, 200, { bg: GREEN }), L([[0, 120], [120, 80], [200, 140], [300, 100]], { stroke: '#ffffff', sw: 6 }), E(140, 50, 24, 24, { bg: RED }), L([[145, 70], [152, 86], [159, 70]], { bg: RED })]],
  ['ui-calendar', 'Calendar', 'calendar month date picker schedule', [R(0, 0, 280, 240, { round: 1 }), T(16, 12, 'March 2026', { size: 16 }), ...Array.from({ length: 5 }, (_, r) => Array.from({ length: 7 }, (_, c) => R(12 + c * 37, 48 + r * 37, 32, 32, { bg: r === 2 && c === 3 ? BLUE : 'transparent', stroke: '#dee2e6' }))).flat()]],
  ['ui-chat-bubble', 'Chat bubble', 'chat bubble message speech', [R(0, 0, 220, 56, { round: 1, bg: BLUE }), T(14, 18, 'Can you draw it?', { size: 15 }), L([[20, 56], [14, 70], [36, 56]], { bg: BLUE })]],
  ['ui-chat', 'Chat thread', 'chat thread messages conversation', [R(0, 0, 200, 40, { round: 1, bg: GREY, g: 'g0' }), T(12, 11, 'Is it deployed?', { size: 14, g: 'g0' }), R(120, 52, 200, 40, { round: 1, bg: BLUE, g: 'g1' }), T(132, 63, 'Yes, ten minutes ago', { size: 14, g: 'g1' }), R(0, 104, 160, 40, { round: 1, bg: GREY, g: 'g2' }), T(12, 115, 'Thanks!', { size: 14, g: 'g2' })]],
  ['ui-comment', 'Comment', 'comment reply discussion note', [...avatar(0, 0, 36), T(48, 0, 'Sam', { size: 15 }), T(92, 2, '2h', { size: 12, stroke: '#868e96' }), ...lines(48, 30, 2, 240), T(48, 56, 'Reply', { size: 13, stroke: '#1971c2' })]],
  ['ui-stepper', 'Stepper', 'stepper steps wizard progress', [0, 1, 2, 3].flatMap((i) => [E(i * 100, 0, 32, 32, { bg: i < 2 ? BLUE : 'transparent', g: `g${i}` }), T(i * 100 + 11, 6, `${i + 1}`, { size: 15, g: `g${i}` })]).concat([0, 1, 2].map((i) => L([[i * 100 + 36, 16], [i * 100 + 96, 16]], { stroke: '#adb5bd' })))],
  ['ui-timeline', 'Timeline', 'timeline events history milestones', [L([[10, 0], [10, 200]], { stroke: '#adb5bd', sw: 2 }), ...[0, 1, 2].flatMap((i) => [E(2, 20 + i * 70, 16, 16, { bg: BLUE, g: `g${i}` }), T(32, 18 + i * 70, ['Kick-off', 'Beta', 'Launch'][i], { size: 15, g: `g${i}` })])]],
  ['ui-kanban-column', 'Kanban column', 'kanban board column cards tasks', [R(0, 0, 220, 320, { round: 1, bg: GREY }), T(14, 12, 'In progress', { size: 16 }), ...[0, 1, 2].flatMap((i) => [R(10, 48 + i * 84, 200, 72, { round: 1, bg: '#ffffff', g: `g${i}` }), ...lines(22, 66 + i * 84, 2, 170).map((l) => ({ ...l, g: `g${i}` }))])]],
  ['ui-window', 'Browser window', 'browser window website page chrome', [...windowFrame(640, 400, ''), R(84, 6, 400, 18, { round: 1, bg: '#ffffff' }), T(94, 7, 'https://example.com', { size: 12 })]],
  ['ui-phone', 'Phone frame', 'phone mobile device screen smartphone', [...device(180, 360, 10), E(80, 336, 20, 12)]],
  ['ui-tablet', 'Tablet frame', 'tablet ipad device screen', [...device(320, 440, 14), E(150, 418, 20, 12)]],
  ['ui-desktop', 'Desktop window', 'desktop window application app', windowFrame(560, 360, 'Korvale')],
  ['ui-terminal', 'Terminal window', 'terminal console shell command line', [R(0, 0, 480, 240, { round: 1, bg: DARK }), T(16, 16, '$ npm run build', { size: 14, stroke: '#b2f2bb', font: 'mono' }), T(16, 40, 'done in 4.2s', { size: 14, stroke: '#ced4da', font: 'mono' })]],
  ['ui-code-block', 'Code block', 'code block snippet source editor', [R(0, 0, 420, 140, { round: 1, bg: '#f8f9fa' }), ...['function add(a, b) {', '  return a + b;', '}'].map((t, i) => T(16, 16 + i * 22, t, { size: 14, font: 'mono' }))]],
  ['ui-divider', 'Divider', 'divider separator line rule', [L([[0, 0], [400, 0]], { stroke: '#adb5bd' })]],
  ['ui-heading', 'Heading and paragraph', 'heading title paragraph text', [T(0, 0, 'Section heading', { size: 28 }), ...lines(0, 50, 4, 420)]],
  ['ui-paragraph', 'Paragraph lines', 'paragraph text lines body copy', lines(0, 0, 5, 360)],
  ['ui-chip', 'Chip', 'chip tag filter pill removable', [R(0, 0, 96, 28, { round: 1, bg: GREY }), T(12, 6, 'design', { size: 13 }), L([[74, 10], [82, 18]]), L([[82, 10], [74, 18]])]],
  ['ui-tag-list', 'Tag list', 'tags labels chips keywords', ['api', 'backend', 'urgent'].flatMap((t, i) => [R(i * 84, 0, 76, 26, { round: 1, bg: PALETTE[i], g: `g${i}` }), T(i * 84 + 12, 5, t, { size: 13, g: `g${i}` })])],
  ['ui-rating', 'Star rating', 'rating stars review score', [0, 1, 2, 3, 4].map((i) => star(14 + i * 32, 14, 13, { bg: i < 4 ? YELLOW : 'transparent' }))],
  ['ui-stat', 'Statistic', 'statistic metric number kpi', [R(0, 0, 200, 100, { round: 1 }), T(16, 14, 'Active users', { size: 14, stroke: '#868e96' }), T(16, 40, '12,480', { size: 28 }), T(130, 50, '+8%', { size: 14, stroke: '#2f9e44' })]],
  ['ui-empty-state', 'Empty state', 'empty state nothing blank placeholder', [R(0, 0, 320, 200, { round: 1, dash: 1 }), E(136, 30, 48, 48, { bg: GREY }), T(92, 96, 'No boards yet', { size: 18 }), ...button(110, 140, 'Create one', { w: 100, h: 32 })]],
  ['ui-file-upload', 'File upload area', 'upload file drop zone drag', [R(0, 0, 360, 160, { round: 1, dash: 1 }), L([[180, 40], [180, 90]], { sw: 2 }), L([[164, 56], [180, 40], [196, 56]], { sw: 2 }), T(96, 110, 'Drop files here', { size: 18 })]],
  ['ui-notification-bell', 'Notification bell', 'notification bell alert unread', [L([[4, 28], [8, 24], [8, 12], [16, 4], [24, 12], [24, 24], [28, 28], [4, 28]], { sw: 2 }), E(12, 30, 8, 6), E(20, 0, 12, 12, { bg: RED })]],
  ['ui-user-menu', 'User menu', 'user menu account profile dropdown', [...avatar(0, 0, 36), T(46, 8, 'Robin', { size: 15 }), L([[100, 14], [106, 20], [112, 14]])]],
  ['ui-toolbar', 'Toolbar', 'toolbar tools buttons actions', [R(0, 0, 300, 44, { round: 1 }), ...[0, 1, 2, 3, 4, 5].map((i) => R(8 + i * 48, 6, 32, 32, { round: 1, bg: i === 1 ? BLUE : 'transparent' }))]],
  ['ui-status-bar', 'Status bar', 'status bar footer info', [R(0, 0, 640, 24, { bg: GREY }), T(10, 4, 'Saved', { size: 12 }), T(560, 4, 'Ln 12, Col 4', { size: 12 })]],
  ['ui-split-view', 'Split view', 'split view panes layout columns', [R(0, 0, 600, 360), L([[200, 0], [200, 360]]), ...lines(16, 20, 6, 160, 24), ...lines(220, 20, 8, 360, 24)]],
  ['ui-grid', 'Image grid', 'grid gallery images photos tiles', Array.from({ length: 6 }, (_, i) => R((i % 3) * 110, Math.floor(i / 3) * 110, 100, 100, { bg: GREY }))],
  ['ui-carousel', 'Carousel', 'carousel slider slides gallery', [R(40, 0, 320, 180, { bg: GREY }), L([[20, 80], [10, 90], [20, 100]], { sw: 2 }), L([[380, 80], [390, 90], [380, 100]], { sw: 2 }), ...[0, 1, 2].map((i) => E(180 + i * 16, 192, 8, 8, { bg: i === 0 ? DARK : 'transparent' }))]],
  ['ui-banner', 'Promo banner', 'banner promo announcement strip', [R(0, 0, 640, 44, { bg: '#d0bfff' }), T(180, 12, 'New: agents can draw on your boards', { size: 16 })]],
  ['ui-keyboard', 'Keyboard', 'keyboard keys typing input', [R(0, 0, 360, 130, { round: 1 }), ...Array.from({ length: 3 }, (_, r) => Array.from({ length: 10 }, (_, c) => R(10 + c * 34 + r * 8, 10 + r * 30, 28, 24, { round: 1 }))).flat(), R(90, 100, 180, 22, { round: 1 })]],
  ['ui-scrollbar', 'Scroll bar', 'scrollbar scroll track thumb', [R(0, 0, 12, 240, { round: 1, bg: GREY }), R(0, 40, 12, 70, { round: 1, bg: '#adb5bd' })]],
  ['ui-lightbulb', 'Lightbulb', 'lightbulb idea insight tip', [E(0, 0, 48, 48, { bg: YELLOW }), R(14, 46, 20, 14), L([[14, 53], [34, 53]])]],
  ['ui-cursor', 'Mouse cursor', 'cursor pointer mouse arrow', [L([[0, 0], [0, 28], [8, 21], [14, 34], [19, 32], [13, 19], [22, 19], [0, 0]], { bg: '#ffffff', sw: 2 })]],
  ['ui-sticky-note', 'Sticky note', 'sticky note postit memo', [R(0, 0, 160, 160, { bg: YELLOW, stroke: 'transparent' }), ...lines(16, 24, 4, 128, 22)]],
  ['ui-callout', 'Callout', 'callout annotation note pointer', [R(0, 0, 220, 70, { round: 1, bg: '#fff9db' }), ...lines(14, 20, 2, 190, 20), L([[40, 70], [20, 100], [70, 70]])]],
];

// Drawn icons, 48 by 48 unless noted.
const icons = [
  ['icon-user', 'User', 'user person account profile', [E(14, 2, 20, 20), L([[4, 46], [8, 30], [24, 26], [40, 30], [44, 46]])]],
  ['icon-users', 'Users', 'users people team group', [E(6, 6, 16, 16, { g: 'g0' }), L([[0, 40], [4, 28], [14, 25], [24, 28], [28, 40]], { g: 'g0' }), E(26, 6, 16, 16, { g: 'g1' }), L([[20, 40], [24, 28], [34, 25], [44, 28], [48, 40]], { g: 'g1' })]],
  ['icon-database', 'Database', 'database storage sql data db', [E(4, 0, 40, 14, { bg: BLUE }), R(4, 7, 40, 34), E(4, 34, 40, 14, { bg: BLUE })]],
  ['icon-server', 'Server', 'server host machine rack', [R(4, 2, 40, 20, { round: 1, g: 'g0' }), E(10, 9, 6, 6, { bg: GREEN, g: 'g0' }), R(4, 26, 40, 20, { round: 1, g: 'g1' }), E(10, 33, 6, 6, { bg: GREEN, g: 'g1' })]],
  ['icon-cloud', 'Cloud', 'cloud hosting aws internet', [E(0, 18, 24, 22, { bg: '#ffffff' }), E(10, 6, 28, 28, { bg: '#ffffff' }), E(26, 16, 22, 24, { bg: '#ffffff' }), R(10, 28, 30, 12, { bg: '#ffffff', stroke: 'transparent' })]],
  ['icon-laptop', 'Laptop', 'laptop computer notebook device', [R(8, 6, 32, 24, { round: 1 }), L([[0, 38], [4, 32], [44, 32], [48, 38], [0, 38]])]],
  ['icon-phone', 'Phone', 'phone mobile smartphone device', [R(12, 0, 24, 48, { round: 1 }), L([[20, 42], [28, 42]])]],
  ['icon-globe', 'Globe', 'globe world internet web', [E(2, 2, 44, 44), E(14, 2, 20, 44), L([[2, 24], [46, 24]])]],
  ['icon-lock', 'Lock', 'lock secure private padlock', [R(6, 20, 36, 26, { round: 1, bg: YELLOW }), L([[14, 20], [14, 12], [24, 4], [34, 12], [34, 20]], { sw: 2 })]],
  ['icon-key', 'Key', 'key secret credential access', [E(0, 14, 20, 20), L([[20, 24], [46, 24], [46, 32]]), L([[38, 24], [38, 30]])]],
  ['icon-mail', 'Mail', 'mail email envelope message', [R(2, 8, 44, 32), L([[2, 8], [24, 28], [46, 8]])]],
  ['icon-folder', 'Folder', 'folder directory files', [L([[2, 10], [18, 10], [22, 14], [46, 14], [46, 42], [2, 42], [2, 10]], { bg: YELLOW })]],
  ['icon-file', 'File', 'file document page', [L([[8, 2], [30, 2], [40, 12], [40, 46], [8, 46], [8, 2]]), L([[30, 2], [30, 12], [40, 12]])]],
  ['icon-document', 'Document', 'document text page report', [R(8, 2, 32, 44), ...lines(14, 14, 4, 20, 8)]],
  ['icon-gear', 'Gear', 'gear settings cog configuration', [E(8, 8, 32, 32, { sw: 3 }), E(18, 18, 12, 12), ...[0, 1, 2, 3].map((i) => R(i % 2 ? 21 : 0, i % 2 ? 0 : 21, i % 2 ? 6 : 48, i % 2 ? 48 : 6, { bg: DARK, stroke: 'transparent' }))]],
  ['icon-home', 'Home', 'home house start', [L([[2, 24], [24, 4], [46, 24]], { sw: 2 }), R(10, 22, 28, 24), R(20, 32, 8, 14)]],
  ['icon-search', 'Search', 'search magnifier find', [E(2, 2, 30, 30, { sw: 3 }), L([[28, 28], [46, 46]], { sw: 4 })]],
  ['icon-bell', 'Bell', 'bell notification alert', [L([[6, 38], [10, 32], [10, 16], [24, 4], [38, 16], [38, 32], [42, 38], [6, 38]]), E(19, 40, 10, 8)]],
  ['icon-calendar', 'Calendar', 'calendar date schedule event', [R(2, 6, 44, 40), L([[2, 16], [46, 16]]), L([[12, 2], [12, 10]]), L([[36, 2], [36, 10]])]],
  ['icon-clock', 'Clock', 'clock time schedule hour', [E(2, 2, 44, 44), L([[24, 10], [24, 24], [34, 30]], { sw: 2 })]],
  ['icon-heart', 'Heart', 'heart love like favourite', [L([[24, 44], [4, 22], [4, 10], [14, 4], [24, 12], [34, 4], [44, 10], [44, 22], [24, 44]], { bg: RED })]],
  ['icon-star', 'Star', 'star favourite rating', [star(24, 24, 23, { bg: YELLOW })]],
  ['icon-check', 'Check', 'check tick done success', [L([[4, 26], [18, 40], [44, 8]], { sw: 4, stroke: '#2f9e44' })]],
  ['icon-cross', 'Cross', 'cross close cancel error', [L([[6, 6], [42, 42]], { sw: 4 }), L([[42, 6], [6, 42]], { sw: 4 })]],
  ['icon-plus', 'Plus', 'plus add new create', [L([[24, 4], [24, 44]], { sw: 4 }), L([[4, 24], [44, 24]], { sw: 4 })]],
  ['icon-minus', 'Minus', 'minus remove subtract', [L([[4, 24], [44, 24]], { sw: 4 })]],
  ['icon-arrow-right', 'Arrow right', 'arrow right next forward', [L([[4, 24], [44, 24]], { sw: 3 }), L([[30, 10], [44, 24], [30, 38]], { sw: 3 })]],
  ['icon-arrow-left', 'Arrow left', 'arrow left back previous', [L([[4, 24], [44, 24]], { sw: 3 }), L([[18, 10], [4, 24], [18, 38]], { sw: 3 })]],
  ['icon-arrow-up', 'Arrow up', 'arrow up increase top', [L([[24, 4], [24, 44]], { sw: 3 }), L([[10, 18], [24, 4], [38, 18]], { sw: 3 })]],
  ['icon-arrow-down', 'Arrow down', 'arrow down decrease bottom', [L([[24, 4], [24, 44]], { sw: 3 }), L([[10, 30], [24, 44], [38, 30]], { sw: 3 })]],
  ['icon-play', 'Play', 'play start run media', [L([[10, 4], [42, 24], [10, 44], [10, 4]], { bg: GREEN })]],
  ['icon-pause', 'Pause', 'pause hold media', [R(8, 4, 12, 40, { bg: DARK }), R(28, 4, 12, 40, { bg: DARK })]],
  ['icon-stop', 'Stop', 'stop halt end media', [R(6, 6, 36, 36, { bg: RED })]],
  ['icon-camera', 'Camera', 'camera photo picture capture', [R(2, 12, 44, 32, { round: 1 }), R(16, 6, 16, 6), E(14, 18, 20, 20)]],
  ['icon-image', 'Image', 'image picture photo media', [R(2, 6, 44, 36), E(10, 12, 8, 8), L([[2, 36], [16, 24], [26, 32], [34, 26], [46, 36]])]],
  ['icon-chat', 'Chat', 'chat message conversation comment', [R(2, 4, 44, 30, { round: 1 }), L([[10, 34], [8, 44], [20, 34]])]],
  ['icon-flag', 'Flag', 'flag marker goal milestone', [L([[6, 2], [6, 46]], { sw: 2 }), L([[6, 4], [40, 4], [32, 14], [40, 24], [6, 24]], { bg: RED })]],
  ['icon-pin', 'Pin', 'pin location marker place', [E(10, 2, 28, 28, { bg: RED }), L([[14, 24], [24, 46], [34, 24]]), E(20, 12, 8, 8, { bg: '#ffffff' })]],
  ['icon-bookmark', 'Bookmark', 'bookmark save favourite', [L([[10, 2], [38, 2], [38, 46], [24, 34], [10, 46], [10, 2]])]],
  ['icon-trash', 'Trash', 'trash delete bin remove', [L([[2, 10], [46, 10]], { sw: 2 }), R(18, 2, 12, 8), L([[8, 10], [12, 46], [36, 46], [40, 10]])]],
  ['icon-pencil', 'Pencil', 'pencil edit write draw', [L([[6, 42], [10, 30], [36, 4], [44, 12], [18, 38], [6, 42]])]],
  ['icon-link', 'Link', 'link chain url hyperlink', [R(2, 16, 26, 16, { round: 1 }), R(20, 16, 26, 16, { round: 1 })]],
  ['icon-shield', 'Shield', 'shield security protection safe', [L([[24, 2], [44, 10], [42, 30], [24, 46], [6, 30], [4, 10], [24, 2]], { bg: BLUE })]],
  ['icon-cart', 'Shopping cart', 'cart shopping checkout buy', [L([[0, 4], [8, 4], [14, 32], [40, 32], [46, 12], [10, 12]]), E(14, 38, 8, 8), E(34, 38, 8, 8)]],
  ['icon-credit-card', 'Credit card', 'credit card payment billing', [R(2, 8, 44, 32, { round: 1 }), R(2, 16, 44, 6, { bg: DARK }), L([[8, 32], [20, 32]])]],
  ['icon-chart', 'Chart', 'chart graph analytics statistics', [...axes(46, 46), R(8, 26, 8, 18, { bg: BLUE }), R(20, 14, 8, 30, { bg: BLUE }), R(32, 20, 8, 24, { bg: BLUE })]],
  ['icon-wifi', 'Wi-Fi', 'wifi wireless network signal', [L([[2, 16], [24, 4], [46, 16]], { sw: 3 }), L([[10, 26], [24, 18], [38, 26]], { sw: 3 }), E(20, 34, 8, 8, { bg: DARK })]],
  ['icon-battery', 'Battery', 'battery power charge energy', [R(2, 12, 40, 24, { round: 1 }), R(42, 18, 4, 12, { bg: DARK }), R(6, 16, 24, 16, { bg: GREEN, stroke: 'transparent' })]],
  ['icon-bolt', 'Lightning bolt', 'bolt lightning power fast energy', [L([[28, 2], [8, 28], [22, 28], [18, 46], [40, 18], [26, 18], [28, 2]], { bg: YELLOW })]],
  ['icon-sun', 'Sun', 'sun light day weather', [E(12, 12, 24, 24, { bg: YELLOW }), L([[24, 0], [24, 6]]), L([[24, 42], [24, 48]]), L([[0, 24], [6, 24]]), L([[42, 24], [48, 24]])]],
  ['icon-moon', 'Moon', 'moon night dark mode', [L([[30, 2], [14, 8], [6, 24], [14, 40], [30, 46], [42, 40], [26, 34], [20, 24], [24, 10], [30, 2]], { bg: YELLOW })]],
  ['icon-cpu', 'Processor', 'cpu processor chip compute', [R(10, 10, 28, 28), R(18, 18, 12, 12, { bg: DARK }), ...[16, 24, 32].flatMap((v) => [L([[v, 2], [v, 10]]), L([[v, 38], [v, 46]])])]],
  ['icon-network', 'Network', 'network nodes topology graph', [E(18, 0, 12, 12), E(0, 34, 12, 12), E(36, 34, 12, 12), L([[24, 12], [6, 34]]), L([[24, 12], [42, 34]]), L([[12, 40], [36, 40]])]],
  ['icon-queue', 'Queue', 'queue messages broker kafka', [R(0, 12, 48, 24), ...[12, 24, 36].map((x) => L([[x, 12], [x, 36]]))]],
  ['icon-api', 'API', 'api endpoint interface integration', [R(0, 8, 48, 32, { round: 1 }), T(8, 14, 'API', { size: 16 })]],
  ['icon-container', 'Container', 'container docker box package', [L([[24, 2], [46, 12], [46, 36], [24, 46], [2, 36], [2, 12], [24, 2]]), L([[2, 12], [24, 22], [46, 12]]), L([[24, 22], [24, 46]])]],
  ['icon-function', 'Function', 'function lambda serverless code', [L([[14, 46], [20, 44], [24, 6], [30, 2], [36, 4]], { sw: 2 }), L([[12, 20], [34, 20]], { sw: 2 })]],
  ['icon-bug', 'Bug', 'bug defect error issue', [E(12, 10, 24, 34, { bg: RED }), E(16, 2, 16, 12), ...[18, 28, 38].flatMap((y) => [L([[4, y], [12, y]]), L([[36, y], [44, y]])])]],
  ['icon-robot', 'Robot', 'robot bot ai agent automation', [R(6, 12, 36, 30, { round: 1 }), E(14, 20, 8, 8, { bg: BLUE }), E(26, 20, 8, 8, { bg: BLUE }), L([[24, 12], [24, 4]]), E(21, 0, 6, 6)]],
  ['icon-rocket', 'Rocket', 'rocket launch deploy release', [L([[24, 2], [34, 14], [34, 34], [14, 34], [14, 14], [24, 2]], { bg: '#ffffff' }), L([[14, 26], [6, 36], [14, 36]]), L([[34, 26], [42, 36], [34, 36]]), L([[20, 38], [24, 46], [28, 38]], { stroke: '#e67700' })]],
  ['icon-eye', 'Eye', 'eye view visible watch', [E(0, 12, 48, 24), E(16, 16, 16, 16, { bg: DARK })]],
  ['icon-download', 'Download', 'download save get', [L([[24, 2], [24, 32]], { sw: 3 }), L([[12, 20], [24, 32], [36, 20]], { sw: 3 }), L([[4, 44], [44, 44]], { sw: 3 })]],
  ['icon-upload', 'Upload', 'upload send put', [L([[24, 34], [24, 4]], { sw: 3 }), L([[12, 16], [24, 4], [36, 16]], { sw: 3 }), L([[4, 44], [44, 44]], { sw: 3 })]],
  ['icon-share', 'Share', 'share send network', [E(34, 0, 12, 12), E(0, 18, 12, 12), E(34, 36, 12, 12), L([[12, 22], [34, 8]]), L([[12, 26], [34, 40]])]],
  ['icon-terminal', 'Terminal', 'terminal console shell prompt', [R(0, 4, 48, 40, { round: 1, bg: DARK }), L([[8, 16], [16, 24], [8, 32]], { stroke: '#ffffff', sw: 2 }), L([[20, 34], [32, 34]], { stroke: '#ffffff', sw: 2 })]],
];

const dataViz = [
  ['chart-bar', 'Bar chart', 'bar chart horizontal compare', [L([[0, 0], [0, 200]], { sw: 2 }), ...[140, 220, 90, 180].map((v, i) => R(0, 16 + i * 46, v, 32, { bg: PALETTE[i] }))]],
  ['chart-column', 'Column chart', 'column chart vertical bars compare', [...axes(300, 200), ...bars([120, 170, 80, 150, 100], 300, 200)]],
  ['chart-line', 'Line chart', 'line chart trend time series', [...axes(300, 200), polyline([40, 90, 70, 140, 120, 170], 300, 200, { stroke: '#1971c2' })]],
  ['chart-area', 'Area chart', 'area chart filled trend volume', [...axes(300, 200), L([[0, 200], [0, 150], [60, 110], [120, 130], [180, 70], [240, 90], [300, 40], [300, 200], [0, 200]], { bg: BLUE })]],
  ['chart-pie', 'Pie chart', 'pie chart share proportion', [E(0, 0, 200, 200, { bg: BLUE }), L([[100, 0], [100, 100], [186, 150]], { sw: 2 }), L([[100, 100], [14, 150]], { sw: 2 })]],
  ['chart-scatter', 'Scatter plot', 'scatter plot correlation points', [...axes(300, 200), ...[[30, 150], [60, 120], [90, 130], [130, 90], [160, 100], [200, 60], [240, 50], [270, 30]].map(([x, y]) => E(x, y, 10, 10, { bg: '#1971c2' }))]],
  ['chart-candlestick', 'Candlestick chart', 'candlestick chart stock price finance', [...axes(300, 200), ...[[30, 60, 120], [80, 40, 90], [130, 90, 150], [180, 70, 110], [230, 30, 80]].flatMap(([x, a, b], i) => [L([[x + 10, a - 20], [x + 10, b + 20]], { g: `g${i}` }), R(x, a, 20, b - a, { bg: i % 2 ? RED : GREEN, g: `g${i}` })])]],
  ['chart-gantt', 'Gantt chart', 'gantt chart schedule plan timeline', [...axes(360, 180), ...[[10, 100], [80, 140], [150, 90], [200, 150]].map(([x, w], i) => R(x, 16 + i * 40, w, 26, { bg: PALETTE[i], round: 1 }))]],
  ['chart-donut', 'Donut chart', 'donut chart ring share', [E(0, 0, 200, 200, { bg: BLUE }), E(60, 60, 80, 80, { bg: '#ffffff' }), L([[100, 0], [100, 60]], { sw: 2 }), L([[140, 100], [200, 100]], { sw: 2 })]],
  ['chart-stacked-bar', 'Stacked column chart', 'stacked column chart parts totals', [...axes(300, 200), ...[0, 1, 2, 3].flatMap((i) => [R(20 + i * 70, 200 - 60 - i * 10, 40, 60 + i * 10, { bg: BLUE, g: `g${i}` }), R(20 + i * 70, 200 - 110 - i * 20, 40, 50 + i * 10, { bg: GREEN, g: `g${i}` })])]],
  ['chart-grouped-bar', 'Grouped column chart', 'grouped column chart compare series', [...axes(300, 200), ...[0, 1, 2].flatMap((i) => [R(20 + i * 95, 200 - 100 - i * 20, 30, 100 + i * 20, { bg: BLUE, g: `g${i}` }), R(52 + i * 95, 200 - 140 + i * 15, 30, 140 - i * 15, { bg: YELLOW, g: `g${i}` })])]],
  ['chart-histogram', 'Histogram', 'histogram distribution frequency bins', [...axes(300, 200), ...[30, 70, 130, 170, 120, 60, 25].map((v, i) => R(i * 42, 200 - v, 42, v, { bg: BLUE }))]],
  ['chart-bubble', 'Bubble chart', 'bubble chart three variables size', [...axes(300, 200), E(30, 110, 50, 50, { bg: BLUE }), E(120, 60, 80, 80, { bg: GREEN }), E(220, 100, 40, 40, { bg: YELLOW })]],
  ['chart-radar', 'Radar chart', 'radar spider chart skills profile', [L([[100, 0], [195, 69], [159, 181], [41, 181], [5, 69], [100, 0]]), L([[100, 40], [170, 80], [140, 150], [60, 160], [40, 80], [100, 40]], { bg: BLUE })]],
  ['chart-funnel', 'Funnel chart', 'funnel chart conversion stages pipeline', [0, 1, 2, 3].map((i) => R(i * 25, i * 44, 260 - i * 50, 38, { bg: PALETTE[i] }))],
  ['chart-waterfall', 'Waterfall chart', 'waterfall chart changes bridge', [...axes(300, 200), R(10, 80, 40, 120, { bg: BLUE }), R(60, 40, 40, 40, { bg: GREEN }), R(110, 40, 40, 60, { bg: RED }), R(160, 20, 40, 80, { bg: GREEN }), R(210, 20, 40, 180, { bg: BLUE })]],
  ['chart-heatmap', 'Heatmap', 'heatmap matrix intensity grid', Array.from({ length: 20 }, (_, i) => R((i % 5) * 44, Math.floor(i / 5) * 44, 40, 40, { bg: ['#e7f5ff', '#a5d8ff', '#4dabf7', '#1971c2'][(i * 7) % 4], stroke: 'transparent' }))],
  ['chart-treemap', 'Treemap', 'treemap hierarchy proportion area', [R(0, 0, 180, 200, { bg: BLUE }), R(180, 0, 120, 120, { bg: GREEN }), R(180, 120, 70, 80, { bg: YELLOW }), R(250, 120, 50, 80, { bg: RED })]],
  ['chart-gauge', 'Gauge', 'gauge meter dial speedometer', [L([[0, 100], [15, 50], [50, 15], [100, 0], [150, 15], [185, 50], [200, 100]], { sw: 8, stroke: '#ced4da' }), L([[100, 100], [160, 40]], { sw: 3 }), E(92, 92, 16, 16, { bg: DARK })]],
  ['chart-sparkline', 'Sparkline', 'sparkline mini trend inline', [polyline([4, 12, 8, 20, 14, 24, 18], 120, 28, { stroke: '#1971c2' })]],
  ['chart-smooth-line', 'Smooth line chart', 'smooth line chart curve trend', [...axes(300, 200), polyline([40, 60, 90, 120, 140, 150, 145, 130, 110], 300, 200, { stroke: '#2f9e44' })]],
  ['chart-step-line', 'Step line chart', 'step line chart discrete changes', [...axes(300, 200), L([[0, 160], [60, 160], [60, 120], [140, 120], [140, 60], [220, 60], [220, 90], [300, 90]], { sw: 2, stroke: '#1971c2' })]],
  ['chart-box-plot', 'Box plot', 'box plot quartiles distribution spread', [...axes(300, 200), ...[0, 1, 2].flatMap((i) => [L([[60 + i * 90, 30 + i * 10], [60 + i * 90, 180 - i * 10]], { g: `g${i}` }), R(40 + i * 90, 70 + i * 5, 40, 60, { bg: BLUE, g: `g${i}` }), L([[40 + i * 90, 100], [80 + i * 90, 100]], { sw: 2, g: `g${i}` })])]],
  ['chart-bullet', 'Bullet chart', 'bullet chart target progress goal', [R(0, 0, 300, 40, { bg: GREY }), R(0, 10, 210, 20, { bg: DARK }), L([[240, 2], [240, 38]], { sw: 3, stroke: RED })]],
  ['chart-kpi', 'KPI tile', 'kpi metric tile number trend', [R(0, 0, 220, 110, { round: 1 }), T(16, 14, 'Revenue', { size: 14, stroke: '#868e96' }), T(16, 40, '$48.2k', { size: 28 }), polyline([4, 10, 8, 16, 20], 70, 24, { stroke: '#2f9e44' })].map((e) => (e.k === 'line' ? { ...e, pts: e.pts.map(([x, y]) => [x + 136, y + 56]) } : e))],
  ['chart-progress-ring', 'Progress ring', 'progress ring circle percent completion', [E(0, 0, 120, 120, { sw: 10, stroke: '#dee2e6' }), L([[60, 0], [102, 18], [120, 60], [102, 102]], { sw: 10, stroke: '#1971c2' }), T(38, 48, '72%', { size: 22 })]],
  ['chart-timeline', 'Timeline chart', 'timeline chart events dates history', [L([[0, 60], [400, 60]], { sw: 2 }), ...[0, 1, 2, 3].flatMap((i) => [E(30 + i * 100, 52, 16, 16, { bg: PALETTE[i], g: `g${i}` }), T(10 + i * 100, i % 2 ? 80 : 20, ['Q1', 'Q2', 'Q3', 'Q4'][i], { size: 15, g: `g${i}` })])]],
  ['chart-sankey', 'Sankey diagram', 'sankey flow diagram allocation', [R(0, 0, 20, 200, { bg: BLUE }), R(280, 0, 20, 120, { bg: GREEN }), R(280, 140, 20, 60, { bg: YELLOW }), L([[20, 20], [150, 20], [280, 40]], { sw: 16, stroke: '#a5d8ff' }), L([[20, 160], [150, 160], [280, 170]], { sw: 12, stroke: '#ffec99' })]],
  ['chart-venn', 'Venn diagram', 'venn diagram overlap sets', [E(0, 0, 160, 160, { bg: BLUE, opacity: 60 }), E(100, 0, 160, 160, { bg: YELLOW, opacity: 60 })]],
  ['chart-pyramid', 'Pyramid chart', 'pyramid chart hierarchy levels', [0, 1, 2, 3].map((i) => R(90 - i * 30, i * 40, 60 + i * 60, 36, { bg: PALETTE[i] }))],
  ['chart-dot-plot', 'Dot plot', 'dot plot values categories', [...axes(300, 160), ...[0, 1, 2, 3].flatMap((i) => [L([[0, 20 + i * 36], [300, 20 + i * 36]], { stroke: '#dee2e6' }), E(60 + i * 50, 14 + i * 36, 12, 12, { bg: '#1971c2' })])]],
  ['chart-lollipop', 'Lollipop chart', 'lollipop chart ranking values', [...axes(300, 200), ...[150, 110, 170, 80, 130].flatMap((v, i) => [L([[30 + i * 60, 200], [30 + i * 60, 200 - v]], { g: `g${i}` }), E(24 + i * 60, 194 - v, 12, 12, { bg: RED, g: `g${i}` })])]],
];

const forms = [
  ['form-login', 'Login form', 'login form sign in password email', [R(0, 0, 300, 280, { round: 1 }), T(24, 20, 'Sign in', { size: 22 }), ...field(24, 64, 'Email', 'you@example.com', 252), ...field(24, 134, 'Password', '••••••••', 252), ...button(24, 216, 'Sign in', { w: 252 })]],
  ['form-signup', 'Sign-up form', 'signup register account form create', [R(0, 0, 300, 350, { round: 1 }), T(24, 20, 'Create account', { size: 22 }), ...field(24, 64, 'Name', 'Ada Lovelace', 252), ...field(24, 134, 'Email', 'you@example.com', 252), ...field(24, 204, 'Password', '••••••••', 252), ...button(24, 290, 'Sign up', { w: 252 })]],
  ['form-contact', 'Contact form', 'contact form message support', [...field(0, 0, 'Name', 'Your name', 320), ...field(0, 70, 'Email', 'you@example.com', 320), T(0, 140, 'Message', { size: 14 }), R(0, 162, 320, 100, { round: 1 }), ...button(0, 276, 'Send')]],
  ['form-text-field', 'Text field', 'text field input form', field(0, 0, 'Label', 'Placeholder')],
  ['form-password-field', 'Password field', 'password field secret input', [...field(0, 0, 'Password', '••••••••'), E(208, 32, 20, 14)]],
  ['form-email-field', 'Email field', 'email field address input', field(0, 0, 'Email', 'you@example.com')],
  ['form-textarea', 'Text area', 'textarea multiline text input', [T(0, 0, 'Description', { size: 14 }), R(0, 22, 320, 120, { round: 1 }), L([[306, 136], [314, 128]])]],
  ['form-checkbox', 'Checkbox', 'checkbox tick option form', checkbox(0, 0, 'Remember me', true)],
  ['form-checkbox-group', 'Checkbox group', 'checkbox group options multiple', [T(0, 0, 'Notify me about', { size: 14 }), ...['Comments', 'Mentions', 'Releases'].flatMap((t, i) => checkbox(0, 28 + i * 28, t, i !== 1, `g${i}`))]],
  ['form-radio-group', 'Radio group', 'radio group options single choice', [T(0, 0, 'Plan', { size: 14 }), ...['Free', 'Pro', 'Team'].flatMap((t, i) => radio(0, 28 + i * 28, t, i === 1, `g${i}`))]],
  ['form-toggle', 'Toggle switch', 'toggle switch on off setting', [...toggle(0, 0, true), T(56, 3, 'Dark mode', { size: 15 })]],
  ['form-select', 'Select field', 'select dropdown field choose', [T(0, 0, 'Country', { size: 14 }), R(0, 22, 240, 36, { round: 1 }), T(10, 32, 'Germany', { size: 14 }), L([[212, 36], [220, 44], [228, 36]])]],
  ['form-date-picker', 'Date picker', 'date picker calendar field', [...field(0, 0, 'Date', '14 / 03 / 2026'), R(208, 32, 20, 18)]],
  ['form-time-picker', 'Time picker', 'time picker clock field', [...field(0, 0, 'Time', '09:30'), E(208, 30, 20, 20)]],
  ['form-slider', 'Slider', 'slider range value input', [T(0, 0, 'Volume', { size: 14 }), R(0, 34, 260, 6, { round: 1, bg: GREY }), R(0, 34, 160, 6, { round: 1, bg: BLUE }), E(150, 26, 22, 22, { bg: '#ffffff' })]],
  ['form-range-slider', 'Range slider', 'range slider minimum maximum', [T(0, 0, 'Price', { size: 14 }), R(0, 34, 260, 6, { round: 1, bg: GREY }), R(60, 34, 120, 6, { bg: BLUE }), E(50, 26, 22, 22, { bg: '#ffffff' }), E(170, 26, 22, 22, { bg: '#ffffff' })]],
  ['form-number-stepper', 'Number stepper', 'number stepper quantity increment', [R(0, 0, 140, 36, { round: 1 }), T(60, 8, '3', { size: 16 }), L([[36, 0], [36, 36]]), L([[104, 0], [104, 36]]), T(14, 6, '−', { size: 18 }), T(116, 6, '+', { size: 18 })]],
  ['form-file-input', 'File input', 'file input upload attach', [R(0, 0, 320, 36, { round: 1 }), ...button(0, 0, 'Choose file', { w: 110, bg: GREY }), T(124, 9, 'No file chosen', { size: 14, stroke: '#868e96' })]],
  ['form-search-field', 'Search field', 'search field query filter', [R(0, 0, 260, 36, { round: 1 }), E(10, 9, 16, 16), T(36, 9, 'Filter boards', { size: 14, stroke: '#868e96' })]],
  ['form-submit-row', 'Form buttons', 'submit cancel buttons form actions', [...button(0, 0, 'Cancel', { bg: 'transparent', w: 100, g: 'g0' }), ...button(112, 0, 'Save', { w: 100, g: 'g1' })]],
  ['form-payment', 'Payment form', 'payment card checkout billing form', [R(0, 0, 340, 260, { round: 1 }), ...field(20, 16, 'Card number', '4242 4242 4242 4242', 300), ...field(20, 86, 'Expiry', 'MM / YY', 140), ...field(180, 86, 'CVC', '123', 140), ...button(20, 200, 'Pay $20.00', { w: 300 })]],
  ['form-address', 'Address form', 'address form street city shipping', [...field(0, 0, 'Street', '1 Main St', 320), ...field(0, 70, 'City', 'Berlin', 200), ...field(212, 70, 'Postcode', '10115', 108), ...field(0, 140, 'Country', 'Germany', 320)]],
  ['form-otp', 'One-time code', 'otp code verification pin two factor', [T(0, 0, 'Enter the code', { size: 16 }), ...[0, 1, 2, 3, 4, 5].map((i) => R(i * 46, 32, 38, 46, { round: 1 }))]],
  ['form-newsletter', 'Newsletter sign-up', 'newsletter subscribe email signup', [R(0, 0, 280, 36, { round: 1 }), T(10, 9, 'you@example.com', { size: 14, stroke: '#868e96' }), ...button(290, 0, 'Subscribe', { w: 110 })]],
  ['form-feedback', 'Feedback form', 'feedback form rating comment survey', [T(0, 0, 'How was it?', { size: 18 }), ...[0, 1, 2, 3, 4].map((i) => star(14 + i * 32, 46, 13, { bg: i < 3 ? YELLOW : 'transparent' })), R(0, 72, 300, 80, { round: 1 }), ...button(0, 166, 'Send feedback', { w: 140 })]],
  ['form-settings', 'Settings form', 'settings preferences toggles form', [0, 1, 2].flatMap((i) => [T(0, i * 44 + 3, ['Notifications', 'Auto-save', 'Share with agents'][i], { size: 15, g: `g${i}` }), ...toggle(220, i * 44, i !== 1).map((e) => ({ ...e, g: `g${i}` }))])],
];

const webKit = [
  ['web-hero', 'Hero section', 'hero header landing headline', [R(0, 0, 960, 420, { bg: '#f8f9fa' }), T(80, 110, 'Draw with your agents', { size: 44 }), ...lines(80, 190, 2, 420, 20), ...button(80, 250, 'Get started', { w: 140, h: 44 }), R(560, 60, 340, 300, { round: 1, bg: GREY })]],
  ['web-header', 'Site header', 'header navigation logo site', [R(0, 0, 960, 64), R(24, 18, 100, 28, { bg: DARK }), ...['Product', 'Docs', 'Pricing', 'Blog'].map((t, i) => T(420 + i * 100, 22, t, { size: 16 })), ...button(820, 14, 'Sign up', { w: 116 })]],
  ['web-footer', 'Site footer', 'footer links copyright site', [R(0, 0, 960, 180, { bg: DARK }), ...[0, 1, 2, 3].flatMap((c) => [T(40 + c * 220, 24, ['Product', 'Company', 'Resources', 'Legal'][c], { size: 15, stroke: '#ffffff', g: `g${c}` }), ...lines(40 + c * 220, 60, 3, 120, 24).map((e) => ({ ...e, g: `g${c}` }))]), T(40, 150, '© 2026', { size: 13, stroke: '#adb5bd' })]],
  ['web-pricing', 'Pricing table', 'pricing plans tiers table cards', [0, 1, 2].flatMap((i) => [R(i * 300, i === 1 ? 0 : 20, 280, i === 1 ? 380 : 340, { round: 1, bg: i === 1 ? '#e7f5ff' : 'transparent', g: `g${i}` }), T(i * 300 + 24, 44, ['Free', 'Pro', 'Team'][i], { size: 20, g: `g${i}` }), T(i * 300 + 24, 80, ['$0', '$12', '$30'][i], { size: 34, g: `g${i}` }), ...lines(i * 300 + 24, 150, 4, 220, 26).map((e) => ({ ...e, g: `g${i}` })), ...button(i * 300 + 24, 290, 'Choose', { w: 232, g: `g${i}` })])],
  ['web-features', 'Feature grid', 'features grid benefits section', [0, 1, 2].flatMap((i) => [E(i * 320, 0, 56, 56, { bg: PALETTE[i], g: `g${i}` }), T(i * 320, 76, ['Fast', 'Private', 'Yours'][i], { size: 20, g: `g${i}` }), ...lines(i * 320, 112, 3, 260, 20).map((e) => ({ ...e, g: `g${i}` }))])],
  ['web-testimonial', 'Testimonial', 'testimonial quote review customer', [R(0, 0, 480, 200, { round: 1 }), T(24, 20, '“', { size: 48 }), ...lines(24, 80, 3, 420, 22), ...avatar(24, 140, 40), T(76, 150, 'Jamie, CTO', { size: 15 })]],
  ['web-faq', 'FAQ section', 'faq questions answers help', [T(0, 0, 'Questions', { size: 28 }), ...[0, 1, 2, 3].flatMap((i) => [R(0, 56 + i * 56, 640, 48, { round: 1, g: `g${i}` }), T(16, 70 + i * 56, `Question ${i + 1}?`, { size: 16, g: `g${i}` }), T(612, 68 + i * 56, '+', { size: 18, g: `g${i}` })])]],
  ['web-cta', 'Call to action', 'cta call to action signup banner', [R(0, 0, 960, 160, { round: 1, bg: '#d0bfff' }), T(48, 44, 'Ready to try it?', { size: 30 }), ...lines(48, 100, 1, 300), ...button(760, 58, 'Start free', { w: 150, h: 44 })]],
  ['web-team', 'Team section', 'team people staff about', [0, 1, 2, 3].flatMap((i) => [...avatar(i * 200 + 40, 0, 96, `g${i}`), T(i * 200 + 40, 110, ['Ada', 'Alan', 'Grace', 'Linus'][i], { size: 18, g: `g${i}` }), T(i * 200 + 40, 138, 'Engineer', { size: 14, stroke: '#868e96', g: `g${i}` })])],
];

export const PACKS = [
  ['wireframe', wireframe],
  ['icons', icons],
  ['data-viz', dataViz],
  ['forms', forms],
  ['web-kit', webKit],
];
