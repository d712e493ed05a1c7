// The stand-in's side of the shell's tray, pill, card, half and status windows:
// the state the shell polls (/api/pill/tray, /api/pill/card), the menu and pill
// actions it posts, and small pages for each window that drive it through the
// page bridge the way the real pages do. Tests script all of it under
// /__devserver/popups/.

const TRAY_DEFAULT = { state: 'idle', label: 'Not taking notes', warn: false, unlock: false };

const ACTIONS = new Set(['/api/pill/open', '/api/pill/toggle', '/api/pill/pause', '/api/pill/panel',
  '/api/pill/settings', '/api/passwords/unlock/touch-id', '/api/needs-you/half/closed']);

function page(title, style, body, script) {
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title>
<style>html,body{margin:0;background:transparent;font:13px system-ui,sans-serif;overflow:hidden}${style}</style>
</head><body>${body}
<script>
const ipc = window.__PELORIN_IPC__;
// Every load is told, with the launch ticket the page got (if any).
fetch('/__devserver/popups/loaded', { method: 'POST', body: JSON.stringify(
  { page: location.pathname + location.search, ticket: window.__PELORIN_WINDOW__ ?? null }) }).catch(() => {});
async function pageState() { return (await fetch('/__devserver/popups/page-state')).json(); }
${script}
</script></body></html>
`;
}

// The pill shows itself, sits at the bottom centre of its monitor and shows the tray label.
const pillPage = page('Pelorin notes',
  `#pill{box-sizing:border-box;height:40px;border-radius:20px;background:rgba(24,24,27,.92);color:#fff;
   display:flex;align-items:center;gap:8px;padding:0 6px 0 14px}
   #label{flex:1;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
   button{border:0;border-radius:14px;height:28px;padding:0 10px;background:#f43f5e;color:#fff;cursor:pointer}`,
  '<div id="pill" data-pelorin-drag-region><span id="label"></span><button id="toggle">Notes</button></div>',
  `async function place() {
  const m = await ipc.invoke('plugin:window|current_monitor');
  if (m) {
    const s = m.scaleFactor || 1, wa = m.workArea;
    await ipc.invoke('plugin:window|set_position',
      { x: Math.round(wa.position.x / s + (wa.size.width / s - 232) / 2), y: Math.round((wa.position.y + wa.size.height) / s - 40 - 24) });
  }
  await ipc.invoke('plugin:window|show');
}
async function refresh() {
  try {
    const tray = await (await fetch('/api/pill/tray')).json();
    document.getElementById('label').textContent = tray.label;
    document.getElementById('toggle').textContent = tray.state === 'recording' || tray.state === 'paused' ? 'Stop' : 'Notes';
  } catch { /* the server went away */ }
}
document.getElementById('toggle').onclick = () => fetch('/api/pill/toggle', { method: 'POST', body: '{}' }).then(refresh);
// Events the test asks this page to emit, each once and in order (to a target when one is named).
let relayed = 0, relaying = false;
async function relay() {
  if (relaying) return;
  relaying = true;
  try {
    const { pillEmits } = await pageState();
    for (const e of pillEmits.slice(relayed)) {
      await (e.target ? ipc.emitTo(e.target, e.event, e.payload) : ipc.emit(e.event, e.payload));
      relayed++;
    }
  } catch { /* retried */ }
  relaying = false;
}
place(); refresh(); setInterval(refresh, 2000); setInterval(relay, 250);`);

// The card asks to be shown or hidden as the test scripts it (pelorin-card {show, h})
// and tells the stand-in what it emitted.
const cardPage = page('Pelorin',
  `#card{box-sizing:border-box;margin:0;height:100vh;border-radius:16px;background:rgba(250,250,250,.96);
   padding:16px;color:#18181b}h2{margin:0 0 8px;font-size:15px}`,
  '<div id="card"><h2>Meeting detected</h2><p id="text">Take notes on this call?</p></div>',
  `let last = '';
async function tick() {
  try {
    const { card } = await pageState();
    const text = JSON.stringify(card);
    if (text !== last) {
      last = text;
      await ipc.emit('pelorin-card', card);
      await fetch('/__devserver/popups/card-emitted', { method: 'POST', body: text });
    }
  } catch { /* retried */ }
}
tick(); setInterval(tick, 250);`);

// The status page reports ready with its controls; clicks on a control are recorded.
const statusPage = page('Pelorin status',
  `#bar{position:absolute;inset:0;border-radius:16px;background:rgba(24,24,27,.35)}
   .control{position:absolute;background:#2563eb;color:#fff;border-radius:8px;display:flex;align-items:center;
   justify-content:center;cursor:pointer}`,
  '<div id="bar"></div>',
  `let last = '';
function draw(status) {
  const bar = document.getElementById('bar');
  bar.replaceChildren();
  (status.controls || []).forEach(([x, y, w, h], i) => {
    const el = document.createElement('div');
    el.className = 'control';
    Object.assign(el.style, { left: x + 'px', top: y + 'px', width: w + 'px', height: h + 'px' });
    el.textContent = 'Control ' + (i + 1);
    el.onclick = () => fetch('/__devserver/popups/click', { method: 'POST', body: JSON.stringify({ control: i }) });
    bar.appendChild(el);
  });
}
async function tick() {
  try {
    const { status } = await pageState();
    const text = JSON.stringify(status);
    if (text !== last) { last = text; draw(status); await ipc.emit('pelorin-status', { ready: true, ...status }); }
  } catch { /* retried */ }
}
tick(); setInterval(tick, 250);`);

const halfPage = page('Decisions',
  'body{background:#fff;color:#18181b;padding:24px}h1{font-size:18px}',
  '<h1>Decisions</h1><p>An agent asks for a decision.</p>', '');

// The card state and the pages' state start as `start` says (from LH_DEVSERVER_POPUPS, JSON
// {"card": ..., "cardPage": ..., "statusPage": ...}), so that a stand-in started in place
// of another answers its first poll as that one did.
export function createPopups(start = {}) {
  let tray = { ...TRAY_DEFAULT };
  let card = start.card ?? { connected: true, show: false, status: false };
  const pages = { card: start.cardPage ?? { show: false }, status: start.statusPage ?? { through: true, controls: [] },
                  pillEmits: [] };
  const clicks = [];
  const cardEvents = [];  // what the card page has emitted, in order
  const loads = [];       // every page load: page, ticket, at

  function sendJson(res, status, value) {
    const body = JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  }
  function sendHtml(res, html) {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(html) });
    res.end(html);
  }

  // Pages; true when the request was one of them.
  function servePage(req, res, url) {
    if (req.method !== 'GET') return false;
    if (url.pathname === '/' && url.searchParams.get('pop') === 'half') return sendHtml(res, halfPage), true;
    const html = { '/pill.html': pillPage, '/card.html': cardPage, '/status.html': statusPage }[url.pathname];
    if (!html) return false;
    sendHtml(res, html);
    return true;
  }

  // API requests (already recorded by the caller); true when answered.
  function serveApi(req, res, url) {
    if (req.method === 'GET' && url.pathname === '/api/pill/tray') return sendJson(res, 200, tray), true;
    if (req.method === 'GET' && url.pathname === '/api/pill/card') return sendJson(res, 200, card), true;
    if (req.method !== 'POST' || !ACTIONS.has(url.pathname)) return false;
    // A little life for development: the menu's note-taking entries change the state.
    if (url.pathname === '/api/pill/toggle') {
      tray = ['recording', 'paused'].includes(tray.state)
        ? { ...tray, state: 'writing', label: 'Writing up notes' }
        : { ...tray, state: 'recording', label: 'Taking notes' };
    } else if (url.pathname === '/api/pill/pause' && ['recording', 'paused'].includes(tray.state)) {
      tray = { ...tray, state: tray.state === 'paused' ? 'recording' : 'paused',
               label: tray.state === 'paused' ? 'Taking notes' : 'Notes paused' };
    }
    sendJson(res, 200, { ok: true });
    return true;
  }

  // Test routes below /__devserver; true when answered.
  function control(route, input, res) {
    switch (route) {
      case 'GET /popups/page-state': return sendJson(res, 200, pages), true;
      case 'POST /popups/tray': tray = input; return sendJson(res, 200, { ok: true }), true;
      case 'POST /popups/card': card = input; return sendJson(res, 200, { ok: true }), true;
      case 'POST /popups/card-page': pages.card = input; return sendJson(res, 200, { ok: true }), true;
      case 'POST /popups/status-page': pages.status = input; return sendJson(res, 200, { ok: true }), true;
      case 'POST /popups/pill-emit': pages.pillEmits.push(input); return sendJson(res, 200, { ok: true }), true;
      case 'POST /popups/click': clicks.push({ ...input, at: Date.now() }); return sendJson(res, 200, { ok: true }), true;
      case 'GET /popups/clicks': return sendJson(res, 200, clicks), true;
      case 'POST /popups/card-emitted': cardEvents.push(input); return sendJson(res, 200, { ok: true }), true;
      case 'GET /popups/card-events': return sendJson(res, 200, cardEvents), true;
      case 'POST /popups/loaded': loads.push({ ...input, at: Date.now() }); return sendJson(res, 200, { ok: true }), true;
      case 'GET /popups/loads': return sendJson(res, 200, loads), true;
      default: return false;
    }
  }

  return { servePage, serveApi, control };
}
