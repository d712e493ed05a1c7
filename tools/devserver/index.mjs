// Stand-in for the Loomhall server, for development and tests only; never
// shipped in a release bundle. It speaks the parts of the server that the
// desktop shell relies on: the start page, the API endpoints the shell calls,
// the private port file, and the environment the shell hands over. Tests
// script its replies and read what the shell sent through /__devserver/.
//
// Entry points: bin/loomhall --no-open (development road) and this file run by
// Resources/node/node in a development bundle (packaged road).

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { createNotify } from './notify.mjs';
import { createPopups } from './popups.mjs';

const NAME = 'Loomhall stand-in (development and tests only)';

function stateDir() {
  return path.join(process.env.HOME || os.homedir(), '.loomhall');
}

// The port file the shell trusts: mode 0600 in a 0700 folder, replaced whole.
function writePortFile(port) {
  const dir = stateDir();
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, 'port');
  const tmp = `${file}.${process.pid}.tmp`;
  fs.rmSync(tmp, { force: true });
  fs.writeFileSync(tmp, JSON.stringify({ port, pid: process.pid }) + '\n', { mode: 0o600, flag: 'wx' });
  fs.renameSync(tmp, file);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

// Each load of these pages is told, with the launch ticket the page got.
const loadReport = `<script>
fetch('/__devserver/popups/loaded', { method: 'POST', body: JSON.stringify(
  { page: location.pathname + location.search, ticket: window.__PELORIN_WINDOW__ ?? null }) }).catch(() => {});
</script>`;

const startPage = `<!doctype html>
<html><head><meta charset="utf-8"><title>Loomhall stand-in</title></head>
<body><h1>${NAME}</h1><p>This page stands in for the Loomhall start page.</p>
${loadReport}</body></html>
`;

const notFoundPage = `<!doctype html>
<html><head><meta charset="utf-8"><title>Not found</title></head>
<body><h1>Not found</h1><p>The stand-in has no such page.</p>
${loadReport}</body></html>
`;

// Page loads that fail, for tests of a server that resets or refuses its first
// requests (LH_DEVSERVER_PAGE_FAILS, JSON {"mode", "status", "times", "forMs",
// "overMs"}): mode "reset" resets the connection, "hold-reset" holds the
// request 1.5 s and then resets it, "status" answers with HTTP `status`, "hang"
// never answers (until the client leaves), "empty" answers 200 with an empty
// page, "stall" sends the page's headers and half its body and then nothing
// (until the client leaves), "trickle" sends the page a piece a second over
// `overMs` ms (40 s when unset); the first `times` loads of each page (path and
// query) fail, or every load in the first `forMs` ms.
function pageFailures() {
  let plan = null;
  try { plan = JSON.parse(process.env.LH_DEVSERVER_PAGE_FAILS || 'null'); } catch { /* none */ }
  if (!plan) return () => false;
  const started = Date.now();
  const seen = new Map();
  return (req, res, url) => {
    const key = url.pathname + url.search;
    const count = (seen.get(key) ?? 0) + 1;
    seen.set(key, count);
    const failing = plan.forMs !== undefined ? Date.now() - started < plan.forMs : count <= (plan.times ?? 1);
    if (!failing) return false;
    if (plan.mode === 'stall' || plan.mode === 'trickle') {
      slowBody(res, plan.mode === 'stall' ? null : (plan.overMs ?? 40000));
      return false;  // served as usual, its body held back
    }
    if (plan.mode === 'status') {
      const body = `failed load ${count} of ${key}`;
      res.writeHead(plan.status ?? 500, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
    } else if (plan.mode === 'empty') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': 0 });
      res.end();
    } else if (plan.mode !== 'hang') {
      setTimeout(() => req.socket.resetAndDestroy(), plan.mode === 'hold-reset' ? 1500 : 0);
    }
    return true;
  };
}

// Holds back the body `res` ends with: half of it and then nothing (`overMs`
// null), or a piece a second over `overMs` ms; the headers go at once. The
// engine sees nothing of a page until its first 512 bytes have come (it sniffs
// their type first), so a page held back is first padded to more than that
// with a comment after its doctype, as the server's own pages are long.
function slowBody(res, overMs) {
  const writeHead = res.writeHead.bind(res);
  const end = res.end.bind(res);
  let head = [200, {}];
  res.writeHead = (status, headers = {}) => { head = [status, headers]; return res; };
  res.end = (chunk) => {
    let text = Buffer.from(chunk ?? '').toString('utf8');
    const doctype = '<!doctype html>';
    if (text.toLowerCase().startsWith(doctype)) {
      text = `${text.slice(0, doctype.length)}<!--${' '.repeat(4096)}-->${text.slice(doctype.length)}`;
    }
    const body = Buffer.from(text);
    const [status, headers] = head;
    const rest = Object.fromEntries(Object.entries(headers).filter(([k]) => k.toLowerCase() !== 'content-length'));
    writeHead(status, { ...rest, 'Content-Length': body.length });
    if (overMs === null) {
      res.write(body.subarray(0, Math.floor(body.length / 2)));
      return res;
    }
    const pieces = Math.max(1, Math.round(overMs / 1000));
    const size = Math.ceil(body.length / pieces);
    let sent = 0;
    res.flushHeaders();
    const timer = setInterval(() => {
      const piece = body.subarray(sent, sent + size);
      sent += piece.length;
      if (sent >= body.length) {
        clearInterval(timer);
        end(piece);
      } else {
        res.write(piece);
      }
    }, 1000);
    res.on('close', () => clearInterval(timer));
    return res;
  };
}

export function createStandIn() {
  const requests = [];          // every /api request: method, path, headers, body, at
  const pages = [];             // every page request: path (with the query), at
  const replies = new Map();    // "METHOD /path" -> { status, body, delayMs }
  const attaches = [];          // held attach requests: { token, res, openedAt, endedAt }
  const notify = createNotify(() => attaches.map((a) => a.token));
  let popupsStart = {};
  try { popupsStart = JSON.parse(process.env.LH_DEVSERVER_POPUPS || '{}'); } catch { /* the defaults */ }
  const popups = createPopups(popupsStart); // tray, pill, card, half and status (popups.mjs)
  const pageFails = pageFailures();

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const body = await readBody(req);

    if (url.pathname.startsWith('/__devserver/')) return control(req, res, url, body);

    const isPage = req.method === 'GET' && !url.pathname.startsWith('/api/');
    if (isPage) pages.push({ path: req.url, at: Date.now() });
    if (isPage && pageFails(req, res, url)) return;
    if (popups.servePage(req, res, url)) return;
    if (isPage) {
      const [status, html] = url.pathname === '/' ? [200, startPage] : [404, notFoundPage];
      res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(html) });
      return res.end(html);
    }
    if (!url.pathname.startsWith('/api/')) return sendJson(res, 404, { error: 'not found' });

    requests.push({ method: req.method, path: req.url, headers: req.headers, rawHeaders: req.rawHeaders, body,
                    at: Date.now() });
    if (req.method === 'POST' && url.pathname === '/api/window/attach') {
      let token = null;
      try { token = JSON.parse(body).token ?? null; } catch { /* recorded as null */ }
      const entry = { token, res, openedAt: Date.now(), endedAt: null };
      attaches.push(entry);
      // Held open: the reply comes only when a test ends it (or the client leaves).
      res.on('close', () => { entry.endedAt ??= Date.now(); });
      return;
    }
    const scripted = replies.get(`${req.method} ${url.pathname}`);
    if (!scripted && notify.handle(req, url, body, res)) return;
    if (!scripted) {
      if (popups.serveApi(req, res, url)) return;
      return sendJson(res, 404, { error: 'no scripted reply' });
    }
    // Replies carry a length, never chunked coding: the shell reads the body as sent.
    const reply = () => {
      const text = typeof scripted.body === 'string' ? scripted.body : JSON.stringify(scripted.body ?? {});
      res.writeHead(scripted.status ?? 200,
        { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    if (scripted.delayMs) setTimeout(reply, scripted.delayMs); else reply();
  }

  function control(req, res, url, body) {
    const route = `${req.method} ${url.pathname.slice('/__devserver'.length)}`;
    let input = {};
    try { input = body ? JSON.parse(body) : {}; } catch { return sendJson(res, 400, { error: 'not JSON' }); }
    switch (route) {
      case 'GET /info':
        return sendJson(res, 200, {
          name: NAME, pid: process.pid, argv: process.argv.slice(2), cwd: process.cwd(),
          env: Object.fromEntries(['LH_PORT', 'LH_BROKER_PORT', 'LH_PACKAGED', 'PELORIN_APP_EXE']
            .map((k) => [k, process.env[k] ?? null])),
        });
      case 'GET /requests':
        return sendJson(res, 200, requests.map(({ method, path: p, rawHeaders, body: b, at }) =>
          ({ method, path: p, rawHeaders, body: b, at })));
      case 'GET /pages':
        return sendJson(res, 200, pages);
      case 'GET /attach':
        return sendJson(res, 200, attaches.map(({ token, openedAt, endedAt }) => ({ token, openedAt, endedAt })));
      case 'POST /attach/end': {
        let ended = 0;
        for (const a of attaches) {
          if (a.endedAt === null) {
            a.endedAt = Date.now();
            a.res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 11 });
            a.res.end('{"ok":true}');
            ended++;
          }
        }
        return sendJson(res, 200, { ended });
      }
      case 'POST /reply':
        replies.set(`${input.method ?? 'GET'} ${input.path}`, input);
        return sendJson(res, 200, { ok: true });
      case 'POST /exit':
        sendJson(res, 200, { ok: true });
        setTimeout(() => process.exit(Number.isInteger(input.code) ? input.code : 0), 20);
        return;
      default:
        if (notify.control(route, input, res)) return;
        if (popups.control(route, input, res)) return;
        return sendJson(res, 404, { error: 'unknown control route' });
    }
  }

  return http.createServer((req, res) => { handle(req, res).catch(() => res.destroy()); });
}

export function main() {
  const port = process.env.LH_PORT ? Number(process.env.LH_PORT) : 4580;
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    console.error(`${NAME}: LH_PORT must be a port number, not ${process.env.LH_PORT}`);
    process.exit(2);
  }
  const server = createStandIn();
  server.on('error', (err) => {
    console.error(`${NAME}: cannot listen on 127.0.0.1:${port}: ${err.message}`);
    process.exit(1);
  });
  server.listen(port, '127.0.0.1', () => {
    writePortFile(port);
    console.log(`${NAME} listening on http://127.0.0.1:${port}/?app=1`);
  });
  process.on('SIGTERM', () => process.exit(143));
  process.on('SIGINT', () => process.exit(130));
}

// Run when started directly (node index.mjs), not when imported by bin/loomhall.
if (process.argv[1] && path.resolve(process.argv[1]) === new URL(import.meta.url).pathname) main();
