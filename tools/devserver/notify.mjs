// Notifications of the Loomhall stand-in: the list of notes the shell polls
// (GET /api/notify/native) and the confirm-then-act exchange of its answers
// (POST /api/confirm, then POST /api/notify/act). Like the server, it checks
// the window ticket of the polls and confirms, binds each one-time act ticket
// to the hash it confirmed, and accepts an act only when the SHA-256 of its
// request line and body matches that hash.
import crypto from 'node:crypto';

const ACT = '/api/notify/act';

function sha256Hex(text) {
  return crypto.createHash('sha256').update(text, 'utf8').digest('hex');
}

// `windowTickets()` gives the launch tickets that the stand-in accepts (those
// of the shell's attach requests).
export function createNotify(windowTickets) {
  let list = { notes: [], fast: false, ask: [] };
  let changedAt = null;
  const polls = [];     // { query, at }
  const confirms = [];  // { hash, ticket, at } or { refused, at }
  const acts = [];      // { body, action, id, at } accepted answers
  const refused = [];   // { path, reason, at }
  const tickets = new Map();  // one-time act ticket -> confirmed hash

  function reply(res, status, value) {
    const text = JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  }

  function refuse(res, path, reason) {
    refused.push({ path, reason, at: Date.now() });
    reply(res, 403, { error: reason });
  }

  function windowTicketOk(req) {
    const ticket = req.headers['x-pelorin-window'];
    return typeof ticket === 'string' && ticket !== '' && windowTickets().includes(ticket);
  }

  // Answers the notification routes; false for any other request.
  function handle(req, url, body, res) {
    const route = `${req.method} ${url.pathname}`;
    if (route === 'GET /api/notify/native') {
      if (!windowTicketOk(req)) return refuse(res, url.pathname, 'unknown window'), true;
      polls.push({ query: Object.fromEntries(url.searchParams), at: Date.now() });
      const { ask, ...rest } = list;
      list = { ...list, ask: [] };  // asked once, like a server that asks when it needs to
      reply(res, 200, { ...rest, ask });
      return true;
    }
    if (route === 'POST /api/confirm') {
      if (!windowTicketOk(req)) return refuse(res, url.pathname, 'unknown window'), true;
      let hash = null;
      try { hash = JSON.parse(body).hash; } catch { /* refused below */ }
      if (typeof hash !== 'string' || !/^[0-9a-f]{64}$/.test(hash)) return refuse(res, url.pathname, 'bad hash'), true;
      const ticket = crypto.randomBytes(16).toString('hex');
      tickets.set(ticket, hash);
      confirms.push({ hash, ticket, at: Date.now() });
      reply(res, 200, { ticket });
      return true;
    }
    if (route === `POST ${ACT}`) {
      const ticket = req.headers['x-pelorin-ticket'];
      const hash = tickets.get(ticket);
      if (hash === undefined) return refuse(res, url.pathname, 'unknown ticket'), true;
      tickets.delete(ticket);  // one use only, also when the hash is wrong
      if (sha256Hex(`POST ${ACT}\n${body}`) !== hash) return refuse(res, url.pathname, 'hash mismatch'), true;
      let answer = {};
      try { answer = JSON.parse(body); } catch { /* kept as sent */ }
      acts.push({ body, action: answer.action, id: answer.id, at: Date.now() });
      reply(res, 200, { ok: true });
      return true;
    }
    return false;
  }

  // Test routes under /__devserver/; false for any other route.
  function control(route, input, res) {
    if (route === 'POST /notify') {
      list = { notes: input.notes ?? [], fast: input.fast ?? false, ask: input.ask ?? [] };
      changedAt = Date.now();
      reply(res, 200, { ok: true, changedAt });
      return true;
    }
    if (route === 'GET /notify') {
      reply(res, 200, { polls, confirms, acts, refused, changedAt });
      return true;
    }
    return false;
  }

  return { handle, control };
}
