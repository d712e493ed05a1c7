// app.pelorin.signin against a local sign-in page, on the suite's display.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { cpSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { helperPath, run, tempDir } from './lib.mjs';

const signin = helperPath('Pelorin (signin).app', 'app.pelorin.signin');
const ocr = helperPath('Pelorin (ocr).app', 'pelorin-ocr');

// Sign-in pages: one that redirects at once, one that sends the page to the
// callback from a script, one that never does, one with a frame of another
// site (localhost against 127.0.0.1) that sends itself to a callback before
// the page does, one that opens the provider in a pop-up on a click, and one
// with a button of its own above a frame of another site whose click sends a
// callback of its own through the top window (`via`: a pop-up, a link to a
// new window, or the top window's location at once, later, on a release or
// from a document written anew; a link or form aimed at the top in a frame
// that runs no script, sandboxed by the page, by its own header or inside a
// frame of another site; the top sent to a page of the frame's site that goes
// on by script, by refresh or on the user's click; or, with no click at all,
// the top sent to the provider on the page's own site, or to a page of that
// site that passes the frame's code on to the callback; a page of that site
// whose link to a forwarding page the user presses, in the frame that chose
// it or with the repeats of a key held since before it came; or a widget that
// the page's own button gives the focus). The page's provider
// (/provider, on the page's site as on the frame's) redirects to the callback
// with the code it is given. The page's own flows through frames: a frame of
// its own that focuses its field at load, a form in a frame of the same site
// (another port of 127.0.0.1, so another origin) that sends the top window
// on, a check box in a frame of another site beside the page's own button
// (or after which the page's own script goes to the provider), and a frame of
// the page's site (of its origin or another) that opens the provider in a
// pop-up. A provider of another site in a pop-up whose "Allow" goes on to the
// page's site: with a frame of another site on the provider's page, or on the
// sign-in page (analytics).
async function startPages(t) {
  const seen = new Set();
  const html = (res, body) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end(body); };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    seen.add(url.pathname);
    const port = server.address().port;
    const sameSite = `http://127.0.0.1:${twin.address().port}`;
    const pageButton = `<button style="position:absolute;left:0;top:0;width:100%;height:130px"
      onclick="location.href = 'pelorin://callback?code=top'">Sign in</button>`;
    const frameAt200 = (src, attributes = '') => `<iframe ${attributes}
      style="position:absolute;left:0;top:200px;width:100%;height:300px;border:0" src="${src}"></iframe>`;
    const pageSite = `http://127.0.0.1:${port}`;
    const pageProvider = `${pageSite}/provider?code=frame-`;
    const full = 'style="display:block;width:100%;height:300px"';
    if (url.pathname === '/redirect') {
      res.writeHead(302, { location: `${url.searchParams.get('scheme') ?? 'pelorin'}://done?code=42&state=x` });
      res.end();
    } else if (url.pathname === '/script') {
      html(res, '<p>signing in</p><script>setTimeout(() => { location.href = "pelorin:/cb?from=script"; }, 100)</script>');
    } else if (url.pathname === '/framed') {
      html(res, `<iframe src="http://localhost:${port}/intruder"></iframe><script>
        const poll = async () => {
          if (await (await fetch('/tried')).text() === 'yes') setTimeout(() => { location.href = 'pelorin://callback?code=top'; }, 1000);
          else setTimeout(poll, 100);
        };
        poll();
      </script>`);
    } else if (url.pathname === '/intruder') {
      html(res, `<script>fetch('/try').then(() => { location.href = 'pelorin://callback?code=intruder'; })</script>`);
    } else if (url.pathname === '/tried') {
      res.end(seen.has('/try') ? 'yes' : 'no');
    } else if (url.pathname === '/popup') {
      html(res, `<button style="position:fixed;inset:0;width:100%;height:100%"
        onclick="window.open('/provider', 'provider', 'width=400,height=500')">Sign in</button>`);
    } else if (url.pathname === '/popup-allow') {
      const frame = url.searchParams.get('frame');
      const open = `window.open('http://localhost:${port}/allow${frame === 'provider' ? '?captcha' : ''}', 'provider')`;
      html(res, `<body style="margin:0">${pageButton.replace(/onclick="[^"]*"/, `onclick="${open}"`)}
        ${frame === 'page' ? frameAt200(`http://localhost:${port}/analytics`) : ''}</body>`);
    } else if (url.pathname === '/analytics') {
      html(res, `<script>new Image().src = '/beacon'</script>`);
    } else if (url.pathname === '/allow') {
      // The provider, of another site than the page: the page's site is another site to it.
      html(res, `<body style="margin:0"><button style="position:absolute;left:0;top:0;width:100%;height:300px"
        onclick="location.href = '${pageSite}/provider?code=popup-allow'">Allow</button>
        ${url.searchParams.has('captcha') ? frameAt200(`${pageSite}/captcha`).replace('200px', '350px') : ''}</body>`);
    } else if (url.pathname === '/pop-continue') {
      html(res, `<body style="margin:0"><button style="position:absolute;left:0;top:0;width:100%;height:300px"
        onclick="new Image().src = '/try'">Continue</button></body>`);
    } else if (url.pathname === '/provider') {
      res.writeHead(302, { location: `pelorin://callback?code=${url.searchParams.get('code') ?? 'popup'}` });
      res.end();
    } else if (['/bounce', '/mbounce', '/rbounce'].includes(url.pathname)) {
      // A page of the page's site that passes the code it is given on to the
      // callback: by script, by meta refresh, or by a Refresh header.
      const callback = `pelorin://callback?code=${encodeURIComponent(url.searchParams.get('code'))}`;
      if (url.pathname === '/rbounce') {
        res.writeHead(200, { 'content-type': 'text/html', refresh: `0;url=${callback}` });
        res.end('<p>returning to the app</p>');
      } else {
        html(res, url.pathname === '/bounce' ? `<script>location.href = '${callback}'</script>`
          : `<meta http-equiv="refresh" content="0;url=${callback}">`);
      }
    } else if (url.pathname === '/fbust') {
      // A forwarding page of the page's origin that escapes frames, and a
      // return page that sends the top window to the callback.
      const code = JSON.stringify(url.searchParams.get('code'));
      html(res, `<script>if (top !== self) top.location = location.href;
        else location.href = 'pelorin://callback?code=' + encodeURIComponent(${code});</script>`);
    } else if (url.pathname === '/return') {
      html(res, `<script>top.location = 'pelorin://callback?code=' + encodeURIComponent(${
        JSON.stringify(url.searchParams.get('code'))});</script>`);
    } else if (['/to-fbust', '/post-fbust'].includes(url.pathname)) {
      // 302 for a GET, 307 for a POST (which the browser sends again as a POST).
      res.writeHead(req.method === 'POST' ? 307 : 302, { location: `/fbust?code=${url.searchParams.get('code')}` });
      res.end();
    } else if (url.pathname === '/loop') {
      const n = Number(url.searchParams.get('n'));
      html(res, n < 4 ? `<meta http-equiv="refresh" content="0;url=/loop?n=${n + 1}">`
        : `<script>location.href = 'pelorin://callback?code=frame-loop'</script>`);
    } else if (url.pathname === '/authorize') {
      res.writeHead(302, { location: `/bounce?code=${encodeURIComponent(url.searchParams.get('code'))}` });
      res.end();
    } else if (url.pathname === '/framed-button') {
      const via = url.searchParams.get('via');
      const src = `http://localhost:${port}/${via === 'header' ? 'header-sandboxed' : 'clicked-frame'}?via=${via}`;
      // Sandboxed by the page: no script runs in the frame.
      const sandbox = via.startsWith('sandboxed-') || via === 'widget-sandboxed'
        ? 'sandbox="allow-forms allow-top-navigation-by-user-activation"' : '';
      // A frame of the page's origin that takes the focus at load, below the other.
      const focused = url.searchParams.has('focused') ? `<iframe src="/focus-field"
        style="position:absolute;left:0;top:520px;width:100%;height:60px;border:0"></iframe>` : '';
      // A one-time-code widget: the page's button gives it the focus, then
      // goes to the provider (or, with `stay`, leaves the rest to the user).
      if (via === 'wait-click') {
        // The page's button does not leave the page: it only says it was clicked.
        html(res, `<body style="margin:0">${pageButton.replace(/onclick="[^"]*"/, `onclick="new Image().src = '/try'"`)}
          ${frameAt200(src)}</body>`);
        return;
      }
      if (via === 'held') {
        // A field of the page's own in place of the button, which says when a key held in it repeats.
        html(res, `<body style="margin:0"><input style="position:absolute;left:0;top:0;width:100%;height:130px"
          onkeydown="if (event.repeat) new Image().src = '/try'">${frameAt200(src)}</body>`);
        return;
      }
      const widget = via.startsWith('widget');
      const button = !widget ? pageButton : pageButton.replace(/onclick="[^"]*"/, `onclick="
        document.getElementById('w').focus();
        ${via === 'widget' ? "setTimeout(() => location.href = '/provider?code=page', 300)" : ''}"`);
      const attributes = `${sandbox}${widget ? ' id="w"' : ''}`;
      // With `widget-held`, the page goes on once the widget says a key held in it repeats.
      const goOn = via !== 'widget-held' ? '' : `<script>addEventListener('message', (event) => {
        if (event.data === 'typed') location.href = '/provider?code=page';
      });</script>`;
      html(res, `<body style="margin:0">${button}${frameAt200(src, attributes)}${focused}${goOn}</body>`);
    } else if (url.pathname === '/header-sandboxed') {
      res.writeHead(200, { 'content-type': 'text/html',
        'content-security-policy': 'sandbox allow-top-navigation-by-user-activation' });
      res.end(`<body style="margin:0"><a href="${pageProvider}header" target="_top" ${full}>Go</a></body>`);
    } else if (url.pathname === '/continue') {
      // A page of the page's site with a big, focused link that sends the top to a forwarding page.
      html(res, `<body style="margin:0"><a id="go" href="/bounce?code=${encodeURIComponent(url.searchParams.get('code'))}"
        target="_top" ${full}>Continue</a><script>document.getElementById('go').focus();
        new Image().src = '/shown';</script></body>`);
    } else if (url.pathname === '/hop') {
      // A page of the frame's own site in the top window, which goes on to the page's provider.
      const then = url.searchParams.get('then');
      const next = '/hop?then=provider';
      html(res, {
        script: `<script>location.href = '${next}'</script>`,
        refresh: `<meta http-equiv="refresh" content="0; url=${next}">`,
        provider: `<script>setTimeout(() => { location.href = '${pageProvider}hop'; }, 300)</script>`,
        click: `<body style="margin:0"><button style="display:block;width:100%;height:600px"
          onclick="location.href = '${pageProvider}hop-click'">Continue</button></body>`,
      }[then]);
    } else if (url.pathname === '/clicked-frame') {
      const provider = `http://localhost:${port}/provider?code=frame-`;
      const via = url.searchParams.get('via');
      const top = `new Image().src = '/tried'; top.location = 'pelorin://callback?code=frame-${via}'`;
      const frame = {
        popup: `<button ${full} onclick="window.open('${provider}popup')">Go</button>`,
        link: `<a href="${provider}link" target="_blank" ${full}>Go</a>`,
        top: `<button ${full} onclick="${top}">Go</button>`,
        // Long after the click, when the click's own permission has lapsed.
        later: `<button ${full} onclick="setTimeout(() => { ${top} }, 1500)">Go</button>`,
        release: `<div ${full} onmouseup="${top}">Drop here</div>`,
        // The frame's document written anew once loaded, which drops the listeners it had.
        rewritten: `<script>onload = () => setTimeout(() => {
          document.open();
          document.write('<body style="margin:0"><button ${full} onclick="${top.replaceAll("'", "\\'")}">Go</button>');
          document.close();
        });</script>`,
        'sandboxed-link': `<a href="${pageProvider}sandboxed-link" target="_top" ${full}>Go</a>`,
        'sandboxed-form': `<form action="http://127.0.0.1:${port}/provider" target="_top">
          <input type="hidden" name="code" value="frame-sandboxed-form"><button ${full}>Go</button></form>`,
        'sandboxed-callback': `<a href="pelorin://callback?code=frame-sandboxed-callback" target="_top" ${full}>Go</a>`,
        nested: `<iframe sandbox="allow-top-navigation-by-user-activation" ${full.replace('block', 'block;border:0')}
          srcdoc="<body style='margin:0'><a href='${pageProvider}nested' target='_top' ${full.replaceAll('"', "'")}>Go</a>">
          </iframe>`,
        ...Object.fromEntries(['script', 'refresh', 'click'].map((then) => [`hop-${then}`,
          `<button ${full} onclick="top.location = 'http://localhost:${port}/hop?then=${then}'">Go</button>`])),
        // No click: the top sent to the provider on the page's own site, which the engine allows.
        auto: `<script>setTimeout(() => { top.location = '${pageProvider}auto'; }, 500)</script>`,
        // No click: the top sent to a page of the page's site (or to one that
        // redirects there, or to another origin of the site) that passes the
        // frame's code on to the callback.
        ...Object.fromEntries([
          ['bounce', `${pageSite}/bounce`], ['mbounce', `${pageSite}/mbounce`], ['rbounce', `${pageSite}/rbounce`],
          ['authorize', `${pageSite}/authorize`], ['twin-bounce', `${sameSite}/bounce`],
        ].map(([name, at]) => [name,
          `<script>setTimeout(() => { top.location = '${at}?code=frame-${name}'; }, 500)</script>`])),
        // Waits for the user's click in the page, then sends the top to a forwarding page.
        'wait-click': `<script>const poll = async () => {
          if (await (await fetch('/tried')).text() === 'yes') top.location = '${pageSite}/bounce?code=frame-wait-click';
          else setTimeout(poll, 50);
        }; poll();</script>`,
        // A chain of refreshes on the page's site, the last to the callback.
        loop: `<script>setTimeout(() => { top.location = '${pageSite}/loop?n=0'; }, 500)</script>`,
        // No click: a page of the page's origin that escapes frames, or that
        // sends the top to the callback, nested in the frame; or the frame
        // navigating itself to the one that escapes frames (at once, through
        // a 302, or by a POST answered with 307).
        ...Object.fromEntries([['nest-fbust', 'fbust'], ['nest-return', 'return']].map(([name, page]) => [name,
          `<iframe src="${pageSite}/${page}?code=frame-${name}"></iframe>`])),
        ...Object.fromEntries([['self-fbust', 'fbust'], ['self-302', 'to-fbust']].map(([name, page]) => [name,
          `<script>setTimeout(() => { location.href = '${pageSite}/${page}?code=frame-${name}'; }, 500)</script>`])),
        'self-307': `<form method="post" action="${pageSite}/post-fbust?code=frame-self-307"></form>
          <script>setTimeout(() => document.forms[0].submit(), 500)</script>`,
        // The top sent back to a page of the page's own, whose button the user then clicks.
        'to-page': `<script>setTimeout(() => { top.location = '${pageSite}/own-frame?frame=none'; }, 500)</script>`,
        'bounce-click': `<button ${full} onclick="top.location = '${pageSite}/bounce?code=frame-bounce-click'">Go</button>`,
        // Waits for the key the user holds in the page's field to repeat, then
        // sends the top to a page of the page's site with a focused link.
        held: `<script>const poll = async () => {
          if (await (await fetch('/tried')).text() === 'yes') top.location = '${pageSite}/continue?code=frame-held';
          else setTimeout(poll, 50);
        }; poll();</script>`,
        // The frame navigates itself to a page of the page's site whose link sends the top on.
        'self-continue': `<script>location.href = '${pageSite}/continue?code=frame-self-continue'</script>`,
        // Opens a page of the page's site in a pop-up, then sends the top to
        // the callback once the user clicked in that pop-up.
        'popup-click': `<button ${full} onclick="window.open('${pageSite}/pop-continue');
          const poll = async () => {
            if (await (await fetch('/tried')).text() === 'yes') top.location = 'pelorin://callback?code=frame-popup-click';
            else setTimeout(poll, 50);
          };
          poll();">Go</button>`,
        // The widget the page's button focuses: a field, or a link to the
        // callback that Tab and Return follow; or a field that tells the page
        // once a key held in it repeats.
        widget: `<input autocomplete="one-time-code">`,
        'widget-held': `<input autocomplete="one-time-code"><script>addEventListener('keydown', (event) => {
          if (event.repeat) parent.postMessage('typed', '*');
        });</script>`,
        'widget-sandboxed': `<a href="pelorin://callback?code=frame-widget" target="_top">Go</a>`,
      }[via];
      html(res, `<body style="margin:0">${frame}</body>`);
    } else if (url.pathname === '/own-frame') {
      const frame = url.searchParams.get('frame');
      const src = {
        captcha: `http://localhost:${port}/captcha`,
        'captcha-then-script': `http://localhost:${port}/captcha`,
        'focus-field': '/focus-field',
        'opener-same-origin': '/opener',
      }[frame] ?? `${sameSite}/${frame}`;
      // The page's own script goes to the provider once the captcha says it was ticked.
      const script = frame !== 'captcha-then-script' ? '' : `<script>addEventListener('message', (event) => {
        if (event.data === 'ticked') location.href = '/provider?code=page-script';
      });</script>`;
      html(res, `<body style="margin:0">${pageButton}${frameAt200(src)}${script}</body>`);
    } else if (url.pathname === '/focus-field') {
      html(res, `<input id="field"><script>
        document.getElementById('field').focus(); new Image().src = '/focused';</script>`);
    } else if (url.pathname === '/form') {
      html(res, `<body style="margin:0"><form action="${sameSite}/provider" target="_top">
        <input type="hidden" name="code" value="form">
        <button style="display:block;width:100%;height:300px">Sign in</button></form></body>`);
    } else if (url.pathname === '/captcha') {
      html(res, `<body style="margin:0"><input type="checkbox" style="display:block;width:100%;height:300px"
        onclick="new Image().src = '/ticked'; parent.postMessage('ticked', '*')"></body>`);
    } else if (url.pathname === '/opener') {
      html(res, `<body style="margin:0"><button style="display:block;width:100%;height:300px"
        onclick="window.open('/provider?code=own-frame-popup', 'p', 'width=400,height=400')">Sign in</button></body>`);
    } else {
      html(res, '<p>waiting for you</p>');
    }
  });
  const twin = createServer((req, res) => server.emit('request', req, res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  await new Promise((resolve) => twin.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.close(); twin.close(); });
  return { base: `http://127.0.0.1:${server.address().port}`, seen };
}

// The sign-in window of the helper `child`, once shown. Asked again until it is
// found: a search can fail while windows come and go.
async function signinWindow(child) {
  for (let i = 0; i < 150; i += 1) {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid), '--name', 'Sign in'],
      { encoding: 'utf8' });
    const window = found.stdout.trim().split('\n')[0];
    if (window) return window;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.fail('the sign-in window is shown');
}

// A window of the helper `child` other than its sign-in window `main`: its pop-up, once shown.
async function popupWindow(child, main) {
  for (let i = 0; i < 150; i += 1) {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid), '--name', 'Sign in'],
      { encoding: 'utf8' });
    const popup = found.stdout.trim().split('\n').find((window) => window && window !== main);
    if (popup) return popup;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.fail('the pop-up is shown');
}

// Clicks at (x, y) in `window` until `done()`, as the page may still be loading;
// with `pressY`, presses at (x, pressY) and releases at (x, y).
async function clickUntil(window, x, y, done, pressY) {
  const press = pressY === undefined ? [] : ['mousemove', '--window', window, String(x), String(pressY), 'mousedown', '1'];
  const release = pressY === undefined ? ['click', '1'] : ['sleep', '0.2', 'mouseup', '1'];
  for (let i = 0; i < 60 && !done(); i += 1) {
    spawnSync('xdotool', [...press, 'mousemove', '--window', window, String(x), String(y), ...release]);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

// Resolves once `done()`, asked every 100 ms for at most 30 s.
async function until(done) {
  for (let i = 0; i < 300 && !done(); i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
}

// The text shown in `window`, read back from its pixels.
async function windowText(t, window) {
  const file = join(tempDir(t), 'window.png');
  // import waits for a window to be picked by hand when the one named is gone.
  spawnSync('import', ['-window', window, file], { timeout: 10000 });
  const r = await run(ocr, [file]);
  return r.status === 0 ? JSON.parse(r.stdout).text.replace(/\s+/g, ' ') : '';
}

// Starts the helper with its standard input held open; `end` resolves with its outcome.
function startSignin(t, args) {
  const home = tempDir(t, 'pelorin-signin-home-');
  const child = spawn(signin, args, { env: { ...process.env, HOME: home }, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const end = new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('sign-in did not end')); }, 60000);
    child.on('close', (status) => { clearTimeout(timer); resolve({ status, stdout, stderr }); });
  });
  t.after(() => child.kill('SIGKILL'));
  return { child, end, home };
}

test('a page that redirects to the callback prints it and ends with 0', async (t) => {
  const { base } = await startPages(t);
  const cases = [
    { args: ['--url', `${base}/redirect`], line: 'pelorin://done?code=42&state=x' },
    { args: ['--url', `${base}/script`], line: 'pelorin:/cb?from=script' },
    { args: ['--scheme', 'lh-auth.v2', '--url', `${base}/redirect?scheme=lh-auth.v2`, '--title', 'GitHub'],
      line: 'lh-auth.v2://done?code=42&state=x' },
  ];
  for (const c of cases) {
    const { end, home } = startSignin(t, c.args);
    const r = await end;
    assert.deepEqual(r, { status: 0, stdout: `${c.line}\n`, stderr: '' }, c.args.join(' '));
    // The view's data lives in a folder only this user can read.
    assert.equal(statSync(join(home, '.loomhall/signin')).mode & 0o777, 0o700);
  }
});

test('the starter calls the sign-in off with "close" or the end of input: 3', async (t) => {
  const { base } = await startPages(t);
  for (const input of [' \tclose \t\n', 'CLOSE\nclose now\nclose\n', 'close\r\n', null]) {
    const { child, end } = startSignin(t, ['--url', `${base}/never`]);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    if (input === null) child.stdin.end();
    else child.stdin.write(input);
    assert.deepEqual(await end, { status: 3, stdout: '', stderr: '' }, JSON.stringify(input));
  }
});

test('addresses and schemes that are refused end with 2 before any window', async (t) => {
  const { base } = await startPages(t);
  const cases = [
    [],
    ['--url'],
    ['--url', 'not a url'],
    ['--url', 'http://192.168.1.20/login'],
    ['--url', 'ftp://127.0.0.1/'],
    ['--url', `${base}/redirect`, '--scheme', 'Pelorin'],
    ['--url', `${base}/redirect`, '--scheme', '1x'],
    // Schemes of ordinary pages would let the sign-in page "complete" itself.
    ['--url', `${base}/redirect`, '--scheme', 'http'],
    ['--url', `${base}/redirect`, '--scheme', 'about'],
  ];
  for (const args of cases) {
    const r = await run(signin, args, { env: { ...process.env, DISPLAY: '' }, input: '' });
    assert.deepEqual(r, { status: 2, signal: null, stdout: '', stderr: '' }, args.join(' '));
  }
});

test('without its web process extension the sign-in ends with 2', async (t) => {
  // No report could be told from another view's: nothing is judged blind.
  const { base } = await startPages(t);
  const bundle = join(tempDir(t), 'Pelorin (signin).app');
  cpSync(join(signin, '../../..'), bundle, { recursive: true });
  rmSync(join(bundle, 'Contents/PlugIns'), { recursive: true, force: true });
  const r = await run(join(bundle, 'Contents/MacOS/app.pelorin.signin'), ['--url', `${base}/script`],
    { env: { ...process.env, HOME: tempDir(t) } });
  assert.deepEqual(r, { status: 2, signal: null, stdout: '', stderr: '' });
});

test('only the top frame navigating is the callback: a frame of another site gets nothing', async (t) => {
  const { base, seen } = await startPages(t);
  const { end } = startSignin(t, ['--url', `${base}/framed`]);
  const r = await end;
  assert.ok(seen.has('/try'), 'the frame tried its callback first');
  assert.deepEqual(r, { status: 0, stdout: 'pelorin://callback?code=top\n', stderr: '' });
});

test('a pop-up opened on a click is shown, and its callback ends the sign-in', async (t) => {
  const { base, seen } = await startPages(t);
  const { child, end } = startSignin(t, ['--url', `${base}/popup`]);
  await clickUntil(await signinWindow(child), 260, 400, () => seen.has('/provider'));
  assert.ok(seen.has('/provider'), 'the pop-up was opened');
  assert.deepEqual(await end, { status: 0, stdout: 'pelorin://callback?code=popup\n', stderr: '' });
});

test("a pop-up's reports are its own: a provider's Allow ends the sign-in beside frames of another site", async (t) => {
  const { base, seen } = await startPages(t);
  // The page's button (clicked at 110) opens the provider, of another site,
  // whose Allow (at 150 in the pop-up) goes on to the page's site, which
  // forwards to the callback: with a frame of another site on the provider's
  // page, or on the sign-in page. And a click in a pop-up that a frame of
  // another site opened (a page of the page's site) is input in that pop-up,
  // not in the page: the frame that had the user's click stays refused.
  const cases = [
    { url: '/popup-allow?frame=provider', opened: '/allow', at: 110, line: 'pelorin://callback?code=popup-allow\n' },
    { url: '/popup-allow?frame=page', opened: '/allow', at: 110, line: 'pelorin://callback?code=popup-allow\n' },
    { url: '/framed-button?via=popup-click', opened: '/pop-continue', at: 450, clicked: '/try', notice: true },
  ];
  for (const c of cases) {
    seen.clear();
    const { child, end } = startSignin(t, ['--url', `${base}${c.url}`]);
    const window = await signinWindow(child);
    let ended = false;
    end.then(() => { ended = true; }, () => {});
    await clickUntil(window, 260, c.at, () => ended || seen.has(c.opened));
    assert.ok(seen.has(c.opened), `the pop-up was opened (${c.url})`);
    const popup = await popupWindow(child, window);
    await clickUntil(popup, 260, 150, () => ended || seen.has(c.clicked ?? '/provider'));
    // Time for the callback, and for anything a refusal would end.
    for (let i = 0; i < 50 && !ended; i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    if (c.notice) {
      if (ended) assert.fail(`${c.url} ended the sign-in: ${JSON.stringify(await end)}`);
      let text = '';
      for (let i = 0; i < 10 && !/did not finish/.test(text); i += 1) text = await windowText(t, window);
      assert.match(text, /did not finish this sign-in/, c.url);
    }
    if (!ended) child.stdin.write('close\n');
    assert.deepEqual(await end, c.line ? { status: 0, stdout: c.line, stderr: '' } : { status: 3, stdout: '', stderr: '' },
      c.url);
  }
});

test('a frame of another site never ends the sign-in; a click on the page itself does', async (t) => {
  const { base, seen } = await startPages(t);
  // The page's button lies in the window's top 130 page pixels below the
  // explanation line, the frame from 200 to 500. `tried` is what the server
  // sees once the frame (or the page it sent the top to) tried; `then` is a
  // second click once the frame's first one took the top away.
  const cases = [
    { via: 'popup', at: 450, tried: '/provider' },
    { via: 'link', at: 450, tried: '/provider' },
    { via: 'top', at: 450, tried: '/tried', notice: true },
    { via: 'later', at: 450, tried: '/tried' },
    // Pressed on the page's button, released in the frame: the frame gets the release alone.
    { via: 'release', press: 110, at: 450, tried: '/tried' },
    { via: 'rewritten', at: 450, tried: '/tried' },
    // Frames that run no script, whose click the window learns only from the focus moving into them.
    { via: 'sandboxed-link', at: 450, tried: '/provider', notice: true },
    { via: 'sandboxed-form', at: 450, tried: '/provider', notice: true },
    { via: 'sandboxed-callback', at: 450, notice: true },
    // The same after a frame of the page took the focus: the focus moves from frame to frame.
    { via: 'sandboxed-callback', focused: true, at: 450, notice: true },
    { via: 'header', at: 450, tried: '/provider', notice: true },
    { via: 'nested', at: 450, tried: '/provider', notice: true },
    // The top sent to a page of the frame's site, which then goes on to the
    // provider: by script, by refresh, or on the user's click in it.
    { via: 'hop-script', at: 450, tried: '/provider', notice: 'elsewhere' },
    { via: 'hop-refresh', at: 450, tried: '/provider', notice: 'elsewhere' },
    { via: 'hop-click', at: 450, hop: '/hop', then: 450, tried: '/provider', notice: 'elsewhere' },
    // No click at all.
    { via: 'auto', tried: '/provider', notice: true },
    // No click at all: the top sent to a page of the page's own site that
    // passes the frame's code on to the callback, and the same after the
    // frame's own click.
    { via: 'bounce', tried: '/bounce', notice: true },
    { via: 'mbounce', tried: '/mbounce', notice: true },
    { via: 'rbounce', tried: '/rbounce', notice: true },
    { via: 'authorize', tried: '/bounce', notice: true },
    { via: 'twin-bounce', tried: '/bounce', notice: true },
    { via: 'bounce-click', at: 450, tried: '/bounce', notice: true },
    // The same once the user clicked in the page, and through a chain of refreshes.
    { via: 'wait-click', at: 110, tried: '/bounce', notice: true },
    { via: 'loop', tried: '/loop', notice: true },
    // No click: a page of the page's origin that the frame brings into a
    // frame of its own, or into itself, moves the top.
    { via: 'nest-fbust', tried: '/fbust', notice: true },
    { via: 'nest-return', tried: '/return', notice: true },
    { via: 'self-fbust', tried: '/fbust', notice: true },
    { via: 'self-302', tried: '/fbust', notice: true },
    { via: 'self-307', tried: '/fbust', notice: true },
    // The frame navigates itself to a page of the page's site, whose link to
    // the top the user clicks in the frame: the frame's input, not the page's.
    { via: 'self-continue', first: '/shown', at: 450, tried: '/bounce', notice: true },
    // The user holds Return in the page's field while the frame sends the
    // top to a page of the page's site with a focused link: the key's repeats
    // press the link.
    { via: 'held', at: 110, hold: 'Return', tried: '/bounce', notice: true },
    // The page's button gives the focus to a widget of another site that
    // runs no script; the user's Tab and Return in it follow its link.
    { via: 'widget-sandboxed', at: 110, keys: ['Tab', 'Return'], notice: true },
    { via: 'top', at: 110, line: 'pelorin://callback?code=top\n' },
    // The top sent to a page of the page's site: the user's click on its own button there ends it.
    { via: 'to-page', first: '/own-frame', at: 110, line: 'pelorin://callback?code=top\n' },
    // The page's button gives the focus to a widget of another site, then goes to the provider:
    // clicked, or reached with Tab and pressed with Return (whose release lands in the widget).
    { via: 'widget', at: 110, line: 'pelorin://callback?code=page\n' },
    { via: 'widget', at: 235, keys: ['Tab', 'Return'], line: 'pelorin://callback?code=page\n' },
    // Return held on the button: the key repeats in the widget, and the page then goes on.
    { via: 'widget-held', at: 235, keys: ['Tab'], hold: 'Return', line: 'pelorin://callback?code=page\n' },
  ];
  for (const c of cases) {
    seen.clear();
    const { child, end } = startSignin(t, ['--url', `${base}/framed-button?via=${c.via}${c.focused ? '&focused' : ''}`]);
    const window = await signinWindow(child);
    let ended = false;
    end.then(() => { ended = true; }, () => {});
    let text = '';
    if (c.focused) await until(() => seen.has('/focused'));
    if (c.first) await until(() => seen.has(c.first));
    if (c.hop) {
      await clickUntil(window, 260, c.at, () => ended || seen.has(c.hop));
      assert.ok(seen.has(c.hop), `the frame sent the top to its site (${c.via})`);
      await clickUntil(window, 260, c.then, () => ended || seen.has(c.tried));
    } else if (c.hold) {
      // Once: a click puts the keyboard in the page, then the keys, then the
      // key held (the X server repeats it) until the sign-in ends or the
      // frame's page has gone on.
      await until(() => seen.has('/clicked-frame'));
      spawnSync('xdotool', ['mousemove', '--window', window, '260', String(c.at), 'click', '1', 'sleep', '0.5',
        ...(c.keys ? ['key', '--delay', '200', ...c.keys] : []), 'keydown', c.hold]);
      try {
        await until(() => ended || seen.has(c.tried));
      } finally {
        spawnSync('xdotool', ['keyup', c.hold]);
      }
      if (c.line && !ended) child.stdin.write('close\n');
    } else if (c.at && c.tried) {
      await clickUntil(window, 260, c.at, () => ended || seen.has(c.tried), c.press);
    } else if (c.keys && c.line) {
      // Once: a click between the button and the frame puts the keyboard in the page, then the keys.
      await until(() => seen.has('/clicked-frame'));
      spawnSync('xdotool', ['mousemove', '--window', window, '260', String(c.at), 'click', '1', 'sleep', '0.5',
        'key', '--delay', '200', ...c.keys]);
      await until(() => ended);
      if (!ended) child.stdin.write('close\n');
    } else if (c.keys) {
      // Nothing reaches the server: clicked, then typed, until the window says it refused.
      await until(() => seen.has('/clicked-frame'));
      for (let i = 0; i < 20 && !ended && !/did not finish/.test(text); i += 1) {
        spawnSync('xdotool', ['mousemove', '--window', window, '260', String(c.at), 'click', '1', 'sleep', '0.5',
          'key', '--delay', '200', ...c.keys]);
        await new Promise((resolve) => setTimeout(resolve, 1000));
        text = await windowText(t, window);
      }
    } else if (c.at && !c.line) {
      // Nothing reaches the server: clicked until the window says it refused.
      await until(() => seen.has('/clicked-frame'));
      for (let i = 0; i < 20 && !ended && !/did not finish/.test(text); i += 1) {
        spawnSync('xdotool', ['mousemove', '--window', window, '260', String(c.at), 'click', '1']);
        await new Promise((resolve) => setTimeout(resolve, 1000));
        text = await windowText(t, window);
      }
    } else if (c.tried) {
      await until(() => ended || seen.has(c.tried));
    } else {
      await clickUntil(window, 260, c.at, () => ended);
    }
    if (c.line) {
      assert.deepEqual(await end, { status: 0, stdout: c.line, stderr: '' }, `${c.via} at ${c.at}`);
      continue;
    }
    if (c.tried) assert.ok(seen.has(c.tried), `the frame tried (${c.via})`);
    // Time for a pop-up's redirect and anything it would end, then the starter calls it off.
    if (!text) await new Promise((resolve) => setTimeout(resolve, 2000));
    if (ended) assert.fail(`${c.via} ended the sign-in: ${JSON.stringify(await end)}`);
    if (c.notice) {
      // The window says that it refused the callback; once it shows a page
      // of another site, it does not send the user to that page's button.
      text = text || await windowText(t, window);
      assert.match(text, /did not finish this sign-in/, c.via);
      if (c.notice === 'elsewhere') assert.match(text, /start the sign-in/, c.via);
      else assert.match(text, /own sign-in button/, c.via);
    }
    child.stdin.write('close\n');
    // Nothing on standard error: the notice is the only word.
    assert.deepEqual(await end, { status: 3, stdout: '', stderr: '' }, `${c.via} at ${c.at}`);
  }
});

test("the page's own flows through frames end the sign-in", async (t) => {
  const { base, seen } = await startPages(t);
  // The page's button and the frame lie as in the test above.
  const cases = [
    // A frame of the page's site takes the focus at load: no input, and the page's button ends it.
    { frame: 'focus-field', first: '/focused', at: 110, line: 'pelorin://callback?code=top\n' },
    // The page's own form in a frame of its site, sent by a click on its button.
    { frame: 'form', at: 450, line: 'pelorin://callback?code=form\n' },
    // A check box ticked in a frame of another site, then the page's own button.
    { frame: 'captcha', tick: 450, first: '/ticked', at: 110, line: 'pelorin://callback?code=top\n' },
    // A check box ticked in a frame of another site, after which the page's
    // own script goes to the provider: refused and said, and the page's own
    // button then ends it.
    { frame: 'captcha-then-script', tick: 450, first: '/provider', notice: true, at: 110,
      line: 'pelorin://callback?code=top\n' },
    // A frame of the page's site (its origin, or another port) opens the provider in a pop-up.
    { frame: 'opener-same-origin', at: 450, line: 'pelorin://callback?code=own-frame-popup\n' },
    { frame: 'opener', at: 450, line: 'pelorin://callback?code=own-frame-popup\n' },
  ];
  for (const c of cases) {
    seen.clear();
    const { child, end } = startSignin(t, ['--url', `${base}/own-frame?frame=${c.frame}`]);
    const window = await signinWindow(child);
    let ended = false;
    end.then(() => { ended = true; }, () => {});
    if (c.tick) await clickUntil(window, 260, c.tick, () => seen.has(c.first));
    await until(() => !c.first || seen.has(c.first));
    assert.ok(!c.first || seen.has(c.first), `${c.frame}: ${c.first}`);
    if (c.notice) {
      let text = '';
      for (let i = 0; i < 10 && !/did not finish/.test(text); i += 1) text = await windowText(t, window);
      assert.match(text, /did not finish this sign-in/, c.frame);
    }
    await clickUntil(window, 260, c.at, () => ended);
    if (!ended) child.stdin.write('close\n');
    assert.deepEqual(await end, { status: 0, stdout: c.line, stderr: '' }, c.frame);
  }
});
