// Exercises the bridge from inside the hub's window and writes one line per check:
// "PASS <name>" or "FAIL <name>: <detail>", then "PROBE DONE". The end-to-end test
// reads the lines over AT-SPI.
'use strict';

const results = document.getElementById('results');
const lines = [];
function show(text) {
  const line = document.createElement('p');
  line.textContent = text;
  results.appendChild(line);
  lines.push(text);
}
function report(name, ok, detail) {
  show((ok ? 'PASS ' : 'FAIL ') + name + (ok || !detail ? '' : ': ' + detail));
}

// The probe reloads its page once, to see the native side repeat an event's detail to
// the new document; the first run's lines travel in window.name, which a reload keeps.
const kReloaded = 'probe-reloaded:';
const reloaded = window.name.startsWith(kReloaded);
// Added as the document's scripts run, as the hub's page adds its own listeners.
const watchingAgain = new Promise((resolve) => {
  window.addEventListener('tallowby:watching', (event) => resolve(event.detail), { once: true });
});

async function expectRejection(name, call, check) {
  try {
    const value = await call();
    report(name, false, 'resolved with ' + JSON.stringify(value));
  } catch (reason) {
    report(name, typeof reason === 'string' && check(reason), typeof reason + ' ' + String(reason));
  }
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function probe() {
  const invoke = window.tallowby.core.invoke;
  report('bridge present before the first page script', window.bridgeSeenEarly === true);
  report('native handler hidden from the page',
         !(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tallowby));
  report('bridge object cannot be replaced', (() => {
    try { window.tallowby = null; } catch (error) { /* strict mode throws; fine */ }
    return window.tallowby !== null && typeof window.tallowby.core.invoke === 'function';
  })());

  const summary = await invoke('get_summary');
  report('get_summary resolves with the snapshot object',
         summary !== null && typeof summary === 'object' && summary.business_name === 'Acme Tiles',
         JSON.stringify(summary));
  const withExtra = await invoke('get_summary', { extra: [1, 2] });
  report('get_summary ignores extra members', withExtra.business_name === 'Acme Tiles');

  await expectRejection('unknown command', () => invoke('getSummary'),
                        (text) => text === 'Command getSummary not found');
  await expectRejection('argument of the wrong kind', () => invoke('open_tool', { tool: 5 }),
                        (text) => text.startsWith('invalid args `tool` for command `open_tool`: '));
  await expectRejection('missing argument', () => invoke('open_url', {}),
                        (text) => text.startsWith('invalid args `url` for command `open_url`: '));
  await expectRejection('command failure as plain text', () => invoke('open_tool', { tool: 'nope' }),
                        (text) => text === 'unknown tool');

  const cyclic = {};
  cyclic.self = cyclic;
  await expectRejection('cyclic arguments', () => invoke('get_summary', cyclic),
                        (text) => text.includes('cannot be sent as JSON'));
  await expectRejection('BigInt arguments', () => invoke('get_summary', { n: 10n }),
                        (text) => text.includes('cannot be sent as JSON'));
  for (const bad of [5, 'text', [1], true]) {
    await expectRejection('non-object arguments ' + JSON.stringify(bad),
                          () => invoke('get_summary', bad),
                          (text) => text.includes('must be an object'));
  }
  await expectRejection('command name not text', () => invoke(42), (text) => text.length > 0);

  const order = [];
  await Promise.allSettled([
    invoke('get_summary').then(() => order.push('summary')),
    invoke('nope').catch((text) => order.push(text)),
    invoke('open_tool', {}).catch(() => order.push('open_tool')),
    invoke('get_summary', { again: true }).then(() => order.push('summary again')),
  ]);
  report('answers in delivery order, each its own',
         order.join('|') === 'summary|Command nope not found|open_tool|summary again', order.join('|'));

  // An event the native side sends from its command thread arrives here, in the
  // page's world, as a CustomEvent on window with its detail (null without one).
  const changed = new Promise((resolve) => {
    window.addEventListener('tallowby:changed',
                            (event) => resolve(event instanceof CustomEvent && event.detail === null),
                            { once: true });
  });
  await invoke('probe_event', { name: 'changed' });
  report('a native event reaches the page as tallowby:changed',
         await Promise.race([changed, delay(10000).then(() => false)]));
  const watching = new Promise((resolve) => {
    window.addEventListener('tallowby:watching', (event) => resolve(event.detail), { once: true });
  });
  await invoke('probe_event', { name: 'watching', detail: { slower: ['crm'] } });
  const detail = await Promise.race([watching, delay(10000).then(() => null)]);
  report('an event carries its detail', JSON.stringify(detail) === '{"slower":["crm"]}',
         JSON.stringify(detail));

  // Everything from here on is refused by the content policy, which comes with the
  // page as a header (the document has no policy of its own). Each refusal must be
  // the policy's: a violation is reported for it.
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(event.effectiveDirective || event.violatedDirective);
    window.policySeen = event.originalPolicy;
  });
  const refusedBy = async (directive, check) => {
    const before = violations.length;
    const ran = await check();
    await delay(300);
    return !ran && violations.slice(before).some((seen) => seen.startsWith(directive));
  };

  const moduleSaw = await Promise.race([
    (async () => { while (!window.moduleSaw) await delay(50); return window.moduleSaw; })(),
    delay(10000).then(() => null),
  ]);
  report('a module script and its import load from the private scheme', moduleSaw === 'module_part',
         String(moduleSaw));

  report('an injected inline script does not run', await refusedBy('script-src', async () => {
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.body.appendChild(script);
    await delay(200);
    return window.inlineRan === true;
  }), JSON.stringify(violations));
  report('an inline handler does not run', await refusedBy('script-src', async () => {
    const target = document.createElement('div');
    target.setAttribute('onclick', 'window.handlerRan = true;');
    document.body.appendChild(target);
    target.click();
    await delay(200);
    return window.handlerRan === true;
  }), JSON.stringify(violations));
  report('a javascript: address does not run', await refusedBy('script-src', async () => {
    window.location.href = 'javascript:window.addressRan = true; void 0';
    await delay(500);
    const link = document.createElement('a');
    link.href = 'javascript:window.addressRan = true; void 0';
    document.body.appendChild(link);
    link.click();
    await delay(500);
    return window.addressRan === true;
  }), JSON.stringify(violations));
  report('eval does not run', await refusedBy('script-src', async () => {
    try {
      return eval('true');
    } catch (error) {
      return false;
    }
  }), JSON.stringify(violations));
  report('a connection is refused', await refusedBy('connect-src', async () => {
    try {
      await fetch('probe.js');
      return true;
    } catch (error) {
      return false;
    }
  }), JSON.stringify(violations));
  report('an image from elsewhere is refused', await refusedBy('img-src', async () => {
    const image = new Image();
    const loaded = new Promise((resolve) => {
      image.onload = () => resolve(true);
      image.onerror = () => resolve(false);
    });
    image.src = 'http://127.0.0.1:9/probe.png';
    return Promise.race([loaded, delay(3000).then(() => false)]);
  }), JSON.stringify(violations));
  report('a frame is refused', await refusedBy('frame-src', async () => {
    const frame = document.createElement('iframe');
    frame.src = 'frame.html';
    document.body.appendChild(frame);
    await delay(1500);
    return window.frameSaw !== undefined;
  }), JSON.stringify(violations));
  show('POLICY ' + window.policySeen);

  const missing = document.createElement('script');
  const missingFailed = new Promise((resolve) => {
    missing.onerror = () => resolve(true);
    missing.onload = () => resolve(false);
  });
  missing.src = 'nothing-here.js';
  document.head.appendChild(missing);
  report('a path outside the set does not load', await missingFailed);

  // Navigation away must be refused: if it were not, this page (and the final line)
  // would be gone.
  window.location.href = 'file:///etc/hostname';
  await delay(1500);
  report('navigation to file: refused', window.location.protocol === 'tallowby:');
  window.location.href = 'https://store.example.test/elsewhere';
  await delay(1500);
  report('navigation to a web page refused', window.location.protocol === 'tallowby:');

  window.name = kReloaded + JSON.stringify(lines);
  window.location.reload();
}

async function afterReload() {
  for (const line of JSON.parse(window.name.slice(kReloaded.length))) show(line);
  window.name = '';
  const detail = await Promise.race([watchingAgain, delay(10000).then(() => null)]);
  report('a new document gets the last detail again', JSON.stringify(detail) === '{"slower":["crm"]}',
         JSON.stringify(detail));
  report('PROBE DONE', true);
}

(reloaded ? afterReload() : probe())
    .catch((error) => report('probe crashed', false, String(error && error.stack || error)));
