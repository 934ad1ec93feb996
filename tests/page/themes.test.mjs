// The page in the light palette, the dark one and under forced colours (a contrast
// theme): every text node against what is really drawn behind it, the chart's marks,
// the chart's two series told apart by shape, and a visible focus ring on every Tab stop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sharedBrowser, fullRecord, demoRecord, fullExtra, contrastRatio as ratio, inkOf, ALL_KEYS,
} from './harness.mjs';

const openPage = sharedBrowser();

const SETTINGS = [
  ['light', { colorScheme: 'light', forcedColors: 'none' }],
  ['dark', { colorScheme: 'dark', forcedColors: 'none' }],
  ['forced colours', { colorScheme: 'light', forcedColors: 'active' }],
  ['forced colours, dark', { colorScheme: 'dark', forcedColors: 'active' }],
];

const RECORDS = [
  ['demo business with a loss, the chart and every chip', {
    summary: demoRecord({ profit_month: -10 }),
    extra: fullExtra(),
  }],
  ['not read and not tracked figures', {
    summary: fullRecord(),
    extra: fullExtra({ absent: ['quotes'] }),
    unread: [{ tool: 'crm', reason: 'its customers table has no next_action column', fields: ['contacts'] },
      { tool: 'expenses', reason: 'the database file is damaged', fields: ['expenses_month', 'months', 'periods'] }],
  }],
  ['first run', { summary: {}, extra: { absent: ALL_KEYS } }],
];

// Runs in the page. window.__behind(el) gives every colour the element's own box
// can show behind its content, composed from the canvas up through each ancestor's
// background colour, gradient stops and opacity; window.__over(colour, el) puts a
// colour (a text's, a mark's) on top of those. Gradients give one candidate per stop.
function installCompositing() {
  const parse = (text) => {
    const n = text.match(/[\d.]+/g).map(Number);
    return [n[0], n[1], n[2], n.length > 3 ? n[3] : 1];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
  const mix = (a, b, p) => [0, 1, 2].map((i) => a[i] * p + b[i] * (1 - p));
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;width:0;height:0;background:Canvas';
  document.body.append(probe);
  const canvas = parse(getComputedStyle(probe).backgroundColor);
  probe.remove();
  const stopsOf = (image) => (image === 'none' ? [] : (image.match(/rgba?\([^)]*\)/g) || []).map(parse));

  // Each ancestor paints its gradient (one candidate per stop), then its colour, over
  // what lies behind it; opacity blends the element's whole drawing with that.
  const layers = (el) => {
    const chain = [];
    for (let node = el; node; node = node.parentElement) chain.unshift(node);
    return chain.map((node) => getComputedStyle(node));
  };
  const paint = (styles, under, top) => {
    if (!styles.length) return top(under);
    const [style, ...rest] = styles;
    const stops = stopsOf(style.backgroundImage);
    const grounds = (stops.length ? stops.map((s) => over(s, under)) : [under])
      .map((g) => over(parse(style.backgroundColor), g));
    const opacity = Number(style.opacity);
    return grounds.flatMap((g) => paint(rest, g, top).map((c) => mix(c, under, opacity)));
  };
  window.__behind = (el) => paint(layers(el), [...canvas.slice(0, 3)], (ground) => [ground]);
  window.__over = (colour, el) =>
    paint(layers(el), [...canvas.slice(0, 3)], (ground) => [over(parse(colour), ground)]);
  window.__canvas = canvas.slice(0, 3);
}

// Every text node a person sees, with its colour and every background it can sit
// on. Screen-reader-only text (clipped to nothing) and pictures drawn as emoji are left out.
function visibleTexts(page) {
  return page.evaluate(() => {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const found = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.data.trim();
      if (!text || /^[\p{Extended_Pictographic}\s]+$/u.test(text)) continue;
      const el = node.parentElement;
      if (el.closest('script, style, .sr-only')) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.width < 1 || box.height < 1) continue;
      const style = getComputedStyle(el);
      if (style.visibility !== 'visible') continue;
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const grounds = window.__behind(el);
      const inks = window.__over(style.color, el);
      found.push({ what: `${el.className || el.tagName}: ${text.slice(0, 40)}`, grounds, inks, need: large ? 3 : 4.5 });
    }
    return found;
  });
}

async function show(options, media) {
  const view = await openPage(options);
  await view.page.emulateMedia(media);
  await view.page.evaluate(installCompositing);
  return view;
}

test('every text node stands out from what is drawn behind it', async (t) => {
  for (const [setting, media] of SETTINGS) {
    for (const [name, options] of RECORDS) {
      await t.test(`${setting}: ${name}`, async () => {
        const view = await show(options, media);
        try {
          // A toast in the top bar, drawn at once.
          await view.page.evaluate(async () => {
            document.getElementById('toast').style.transition = 'none';
            (await import('./notice.js')).showToast('Couldn\'t open CRM: permission denied');
          });
          const texts = await visibleTexts(view.page);
          assert.ok(texts.length > 25, `only ${texts.length} texts found`);
          const poor = texts.map((x) => {
            // The worst pair: text over each ground it can have.
            const worst = Math.min(...x.inks.map((ink, i) => ratio(ink, x.grounds[i])));
            return [x.what, Number(worst.toFixed(2)), x.need];
          }).filter(([, got, need]) => got < need);
          assert.deepEqual(poor, []);
        } finally {
          await view.close();
        }
      });
    }
  }
});

test('the palette follows the system: light, dark, or the system\'s own colours', async () => {
  const seen = {};
  for (const [setting, media] of SETTINGS) {
    const view = await show(RECORDS[0][1], media);
    try {
      seen[setting] = await view.page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          page: style('body').backgroundColor,
          tile: style('.tile').backgroundColor,
          ink: style('body').color,
          bar: style('.topbar').backgroundColor,
        };
      });
    } finally {
      await view.close();
    }
  }
  assert.deepEqual(seen.light, {
    page: 'rgb(245, 246, 248)', tile: 'rgb(255, 255, 255)', ink: 'rgb(15, 21, 37)', bar: 'rgb(255, 255, 255)',
  });
  assert.deepEqual(seen.dark, {
    page: 'rgb(14, 18, 27)', tile: 'rgb(23, 28, 39)', ink: 'rgb(230, 233, 240)', bar: 'rgb(23, 28, 39)',
  });
  // Forced: the system's Canvas and CanvasText, whatever the palette asked for.
  for (const setting of ['forced colours', 'forced colours, dark']) {
    const { page, tile, ink, bar } = seen[setting];
    assert.equal(tile, page, setting);
    assert.equal(bar, page, setting);
    assert.notEqual(ink, page, setting);
    assert.notEqual(page, seen.light.page, setting);
  }
});

// Read from the rendered pixels, so it holds however the chart is drawn.
test('the chart\'s marks stand out, and money in and spent differ by shape in every setting', async (t) => {
  for (const [setting, media] of SETTINGS) {
    await t.test(setting, async () => {
      const view = await show({ summary: fullRecord(), extra: fullExtra() }, media);
      try {
        const { ground, marks } = await view.page.evaluate(() => {
          const trend = document.querySelector('.trend');
          return {
            ground: window.__behind(trend)[0],
            marks: [...trend.querySelectorAll('.trend__swatch, .trend__bar')].map((el) => {
              const r = el.getBoundingClientRect();
              const series = [...el.classList].some((c) => c.endsWith('--in')) ? 'in' : 'out';
              return { what: `${el.getAttribute('class')} at ${Math.round(r.x)}`, series,
                box: { x: r.x, y: r.y, width: r.width, height: r.height } };
            }).filter((m) => m.box.width >= 8 && m.box.height >= 8),
          };
        });
        // Both keys and all twelve bars of the six months.
        assert.equal(marks.length, 14);
        const wrong = [];
        for (const mark of marks) {
          const look = await inkOf(view.page, mark.box, ground);
          // Money in: solid ink. Spent: drawn (an outline and stripes), about half ink inside.
          const fits = mark.series === 'in' ? look.inside > 0.9
            : look.all > 0.3 && look.inside > 0.2 && look.inside < 0.8;
          if (!fits) wrong.push([mark.what, look]);
        }
        assert.deepEqual(wrong, []);
      } finally {
        await view.close();
      }
    });
  }
});

// Every Tab stop from the top of the page round to the first again: a visible ring of
// at least 2 px at 3:1 against the surface around the control and against the
// control itself, and never a stop where nothing shows the focus.
test('every Tab stop shows a focus ring that stands out, in every setting', async (t) => {
  const records = [
    ['all five installed', { summary: fullRecord(), extra: fullExtra() }],
    ['some installed', { summary: demoRecord(), extra: fullExtra() }],
  ];
  for (const [setting, media] of SETTINGS) {
    for (const [name, options] of records) {
      await t.test(`${setting}: ${name}`, async () => {
        const view = await show(options, media);
        try {
          // Each button, and one stop per group of radio buttons.
          const stops = await view.page.$$eval('button, fieldset.seg', (els) => els.length);
          const seen = [];
          for (let i = 0; i <= stops; i += 1) {
            await view.page.keyboard.press('Tab');
            seen.push(await view.page.evaluate(() => {
              const focus = document.activeElement;
              // A radio button is drawn, ring and all, by its label.
              const el = focus.matches('input[type=radio]') ? focus.labels[0] : focus;
              const style = getComputedStyle(el);
              const contrastOf = (x, y) => {
                const [a, b] = [x, y].map((v) => v.map((n) => n / 255)
                  .map((s) => (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4)))
                  .map(([r, g, bl]) => 0.2126 * r + 0.7152 * g + 0.0722 * bl);
                return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
              };
              // The outer ring against the surface around the control; against the
              // control itself, the outer ring or the inner one (a box shadow) where there is one.
              const surface = window.__behind(el.parentElement);
              const ring = window.__over(style.outlineColor, el.parentElement);
              const control = window.__behind(el);
              const gap = style.boxShadow === 'none' ? null : style.boxShadow.match(/rgba?\([^)]*\)/)[0];
              const inner = gap ? window.__over(gap, el) : null;
              const contrast = Math.min(
                ...ring.map((c, k) => contrastOf(c, surface[k % surface.length])),
                ...control.map((c, k) => Math.max(contrastOf(ring[k % ring.length], c),
                  inner ? contrastOf(inner[k % inner.length], c) : 0)),
              );
              return {
                what: focus === document.body ? 'nothing' : (el.getAttribute('aria-label') || el.textContent).trim(),
                visible: focus.matches(':focus-visible'),
                style: style.outlineStyle,
                width: parseFloat(style.outlineWidth),
                contrast: Number(contrast.toFixed(2)),
              };
            }));
          }
          assert.equal(seen[0].what, 'Refresh');
          assert.equal(seen.at(-1).what, 'Refresh', 'Tab from the last control goes on to the first');
          await view.page.keyboard.press('Shift+Tab');
          assert.equal(await view.page.evaluate(() => document.activeElement === [...document.querySelectorAll('button')].at(-1)),
            true, 'Shift-Tab from the first control goes back to the last');
          const poor = seen.filter((s) => !s.visible || ['none', 'hidden'].includes(s.style) || s.width < 2
            || s.contrast < 3);
          assert.deepEqual(poor, []);
        } finally {
          await view.close();
        }
      });
    }
  }
});
